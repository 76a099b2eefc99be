// PhotoList: every photo known since start-up, one row per photo id (row n shows photo
// n; a deleted photo's row is hidden, never removed), with the per-photo actions as its
// context menu. It acts only through the controller's slots. Main thread.
#pragma once

#include <QAction>
#include <QListWidget>

#include "velk/camera/camera_protocol.h"

namespace velk::fennick {

class Logic;

class PhotoList final : public QListWidget {
    Q_OBJECT

  public:
    explicit PhotoList(Logic& logic, QWidget* parent = nullptr);

    QAction* actionDownload = nullptr;
    QAction* actionReshoot = nullptr;
    QAction* actionView = nullptr;
    QAction* actionRename = nullptr;
    QAction* actionDelete = nullptr;
    QAction* actionEdit = nullptr;
    QAction* actionBrowse = nullptr;
    QAction* actionDownloadAll = nullptr;
    QAction* actionRollback = nullptr;

  public slots:
    void handlePhotoUpdated(const velk::photo_t& photo);
    void handlePhotoSelected(int row);
    void handlePhotoActivated(QListWidgetItem* item);
    void handlePhotoRenamed(QListWidgetItem* item);
    void handleRename();
    // Asks whether to delete the selected photo and every later one, then has the
    // controller roll back to before it.
    void handleRollback();
    void updateControls();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QAction* AddAction(const char* icon, const QString& text);
    // The photo a row stands for; the default (invalid) record for anything else.
    const photo_t& PhotoOf(const QListWidgetItem* item) const;

    Logic& m_logic;
};

} // namespace velk::fennick
