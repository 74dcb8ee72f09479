#include "app/Main/SingleInstance.h"

#include "platform/log/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr QByteArrayView kReopen = "reopen";
// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequestBytes = 64;

// Whether `folder` is a folder (not a link to one) of this user that nobody else may enter.
// A folder of this user's that others may enter is closed first.
bool isPrivateFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// A folder of the user's own for the socket: the desktop's runtime folder when it is private,
// otherwise one made for it in the user's cache folder. Never a shared folder such as the temp
// folder, where another user could listen on the name first. Empty when neither can be had.
QString socketFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime))
        return runtime;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache))
        return {};
    const QString folder = cache + QStringLiteral("/quillmate-run");
    ::mkdir(QFile::encodeName(folder).constData(), 0700); // an existing one is checked below
    return isPrivateFolder(folder) ? folder : QString();
}

// Whether the process at the other end of `socket` runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    const auto fd = int(socket.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && size == sizeof peer
        && peer.uid == ::geteuid();
}
} // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), name_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    // One instance per user and configuration: a run with another configuration folder (a test,
    // a second profile) is an application of its own.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QByteArray tag = QCryptographicHash::hash(config.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    const QString folder = socketFolder();
    if (folder.isEmpty()) {
        qm::Log::line(QStringLiteral("❌ 没有可用的私有运行目录，无法保证只运行一个实例"));
        return {};
    }
    return folder + QStringLiteral("/quillmate-%1.sock").arg(QString::fromLatin1(tag));
}

bool SingleInstance::handOver(int timeoutMs)
{
    if (name_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Only this user's own instance is handed the launch: anyone else's listener on the name
    // would otherwise make every launch end without a window.
    if (!peerIsThisUser(socket)) {
        qm::Log::line(QStringLiteral("⚠️ 本地套接字被其他用户占用，已忽略"));
        socket.abort();
        return false;
    }
    socket.write(kReopen.toByteArray() + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen(std::function<void()> onReopen)
{
    if (server_)
        return true;
    if (name_.isEmpty())
        return false;
    // A live instance of this user answers on the name; a socket file without a listener is what
    // an instance that died left behind, and is replaced, as is one another user listens on.
    // (Listening itself would replace even a live one.)
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(500)) {
            const bool ours = peerIsThisUser(probe);
            probe.abort();
            if (ours)
                return false;
        }
    }
    QLocalServer::removeServer(name_);
    auto* server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name_)) {
        qm::Log::line(QStringLiteral("❌ 无法监听本地套接字：") + server->errorString());
        delete server;
        return false;
    }
    server_ = server;
    onReopen_ = std::move(onReopen);
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

bool SingleInstance::isListening() const
{
    return server_ && server_->isListening();
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray pending = socket->peek(kMaxRequestBytes + 1);
            const qsizetype end = pending.indexOf('\n');
            if (end < 0) {
                if (pending.size() > kMaxRequestBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->read(end + 1).chopped(1);
            socket->disconnectFromServer();
            if (line == kReopen && onReopen_)
                onReopen_();
        });
    }
}
