// InstanceLock: one desktop program per data folder. The first start holds a lock on a
// file in the data folder for as long as it runs (the kernel lets go of it when the
// process ends, however it ends) and listens for later starts, which ask it to come
// forward and then end instead of sharing its log, options and photo numbering. Main
// thread.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace velk::fennick {

class InstanceLock final : public QObject {
    Q_OBJECT

  public:
    explicit InstanceLock(QObject* parent = nullptr);
    // Lets go of the lock and stops listening.
    ~InstanceLock() override;

    // Takes the lock on "fennick.lock" in `folder` (which must exist). True when this
    // process is now the only one; false when another holds it (HeldBy() then names it if
    // it can be told) or the lock file cannot be made (Error() says why: the program then
    // runs without the guard rather than not at all, so the caller decides).
    bool Acquire(const QString& folder);
    // Listens for later starts; after a successful Acquire.
    void Listen();
    // Asks the program that holds the lock to come forward. True when it answered.
    bool AskToComeForward() const;

    QString HeldBy() const { return m_heldBy; }
    QString Error() const { return m_error; }

  signals:
    // A later start asked this program to come forward.
    void comeForward();

  private:
    QString ServerName() const;

    int m_fd = -1;
    QString m_folder;
    QString m_heldBy;
    QString m_error;
    QLocalServer* m_server = nullptr;
};

} // namespace velk::fennick
