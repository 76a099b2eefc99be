// One desktop program per data folder: a lock file and a local socket.
#include "desktop/instance_lock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace velk::fennick {

namespace {

constexpr int AnswerMilliseconds = 2000;
constexpr char ComeForward[] = "forward\n";

} // namespace

InstanceLock::InstanceLock(QObject* parent) : QObject(parent) {}

InstanceLock::~InstanceLock() {
    delete m_server;
    m_server = nullptr;
    if (m_fd >= 0)
        ::close(m_fd); // lets go of the lock
    m_fd = -1;
}

bool InstanceLock::Acquire(const QString& folder) {
    m_folder = QDir(folder).absolutePath();
    const QByteArray path = QDir(m_folder).filePath(QStringLiteral("fennick.lock")).toLocal8Bit();
    // flock rather than a file that merely exists: a program killed with -9, or a machine
    // that lost power, leaves no stale lock behind.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path),
                                               QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char pid[32] = {};
        const ssize_t length = ::pread(m_fd, pid, sizeof(pid) - 1, 0);
        if (length > 0)
            m_heldBy = QString::fromLatin1(pid, int(length)).trimmed();
        ::close(m_fd);
        m_fd = -1;
        if (error != EWOULDBLOCK)
            m_error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(path),
                                                   QString::fromLocal8Bit(strerror(error)));
        return false;
    }
    // The holder's process id, for the message a later start gives.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(m_fd, 0) != 0 || ::pwrite(m_fd, pid.constData(), size_t(pid.size()), 0) < 0) {
        // Only the message loses the number; the lock holds.
    }
    return true;
}

QString InstanceLock::ServerName() const {
    // A socket name is short (sockaddr_un): the folder is hashed, and the user's id keeps
    // two users' programs apart in the shared temporary folder.
    const QByteArray hash =
        QCryptographicHash::hash(m_folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QStringLiteral("fennick-%1-%2").arg(uint(::getuid())).arg(QString::fromLatin1(hash));
}

void InstanceLock::Listen() {
    if (m_fd < 0 || m_server != nullptr)
        return;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a program that was killed would refuse the name; the lock says that
    // program is gone.
    QLocalServer::removeServer(ServerName());
    if (!m_server->listen(ServerName()))
        return;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                const QByteArray request = socket->readAll();
                if (request.startsWith(QByteArray(ComeForward, int(sizeof(ComeForward) - 1)))) {
                    socket->write("ok\n");
                    socket->flush();
                    emit comeForward();
                }
            });
        }
    });
}

bool InstanceLock::AskToComeForward() const {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(AnswerMilliseconds))
        return false;
    socket.write(ComeForward, qint64(sizeof(ComeForward) - 1));
    if (!socket.waitForBytesWritten(AnswerMilliseconds) ||
        !socket.waitForReadyRead(AnswerMilliseconds))
        return false;
    return socket.readAll().startsWith("ok");
}

} // namespace velk::fennick
