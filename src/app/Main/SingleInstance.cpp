#include "app/Main/SingleInstance.h"

#include "platform/log/Log.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {
constexpr QByteArrayView kReopen = "reopen";
// A request is one short line; anything longer is not ours.
constexpr qsizetype kMaxRequestBytes = 64;
} // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent) : QObject(parent), name_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultName()
{
    // One instance per user and configuration: a run with another configuration folder (a test,
    // a second profile) is an application of its own.
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QByteArray tag = QCryptographicHash::hash(config.toUtf8(), QCryptographicHash::Sha1).toHex().left(12);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString file = QStringLiteral("quillmate-%1.sock").arg(QString::fromLatin1(tag));
    return folder.isEmpty() ? file : folder + QLatin1Char('/') + file;
}

bool SingleInstance::handOver(int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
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
    // A live instance answers on the name; a socket file without a listener is what an instance
    // that died left behind, and is replaced. (Listening itself would replace even a live one.)
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(500)) {
            probe.disconnectFromServer();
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
