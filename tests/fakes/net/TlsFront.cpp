/*
 * Ends TLS for a plain local server. The constructor has openssl write a self-signed certificate
 * and its key, loads both, and starts a QSslServer on a thread of its own; each accepted
 * connection goes to pipe(), which opens a plain connection and copies bytes both ways. The
 * sockets live on that thread and are driven by its event loop. A failure leaves `error_` set and
 * `port_` at 0.
 */
#include "fakes/net/TlsFront.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThread>

namespace qm::test {

namespace {

// Joins one TLS connection to one plain connection; each side's close closes the other once what
// it still has to write is written (a client that sends a request and ends at once, as a quitting
// application does, still has its request delivered).
void pipe(QSslSocket* secure, quint16 plainPort)
{
    auto* plain = new QTcpSocket;
    plain->connectToHost(QHostAddress::LocalHost, plainPort);
    // Bytes that arrive while the plain socket is still connecting are buffered by it and sent
    // once it is connected.
    QObject::connect(secure, &QIODevice::readyRead, plain, [secure, plain] { plain->write(secure->readAll()); });
    QObject::connect(plain, &QIODevice::readyRead, secure, [secure, plain] { secure->write(plain->readAll()); });
    QObject::connect(plain, &QAbstractSocket::disconnected, secure, [secure, plain] {
        secure->write(plain->readAll());
        secure->disconnectFromHost();
    });
    QObject::connect(secure, &QAbstractSocket::disconnected, secure, &QObject::deleteLater);
    QObject::connect(secure, &QAbstractSocket::disconnected, plain, [secure, plain] {
        plain->write(secure->readAll());
        // An unconnected socket will emit no further `disconnected`, so it is deleted here; in the
        // other states disconnectFromHost leads to that signal and to the deletion connected to it
        // below.
        if (plain->state() == QAbstractSocket::UnconnectedState)
            plain->deleteLater();
        else
            plain->disconnectFromHost(); // after connecting and writing what is pending
    });
    QObject::connect(plain, &QAbstractSocket::disconnected, plain, &QObject::deleteLater, Qt::QueuedConnection);
    // A connection attempt that fails emits an error but no `disconnected`, so this is where such
    // a socket is freed.
    QObject::connect(plain, &QAbstractSocket::errorOccurred, plain, [plain] {
        if (plain->state() == QAbstractSocket::UnconnectedState)
            plain->deleteLater();
    });
    QObject::connect(secure, &QSslSocket::encrypted, plain, [secure, plain] { plain->write(secure->readAll()); });
}

} // namespace

TlsFront::TlsFront(quint16 plainPort, const QString& folder)
{
    certificate_ = QDir(folder).filePath(QStringLiteral("front-cert.pem"));
    const QString key = QDir(folder).filePath(QStringLiteral("front-key.pem"));
    QProcess openssl;
    // -nodes leaves the key without a passphrase, so QSslKey can read it unattended. The address
    // stands in subjectAltName because clients match the host against it, and CA:TRUE lets the
    // client take the certificate as its own trust anchor.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate_,
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("basicConstraints=critical,CA:TRUE")});
    // An openssl that cannot be started also ends up here, as waitForFinished then returns false.
    // No thread exists yet, which the destructor allows for.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        error_ = QStringLiteral("openssl could not make a certificate: ") + QString::fromLocal8Bit(openssl.readAllStandardError());
        return;
    }
    QFile certFile(certificate_);
    QFile keyFile(key);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        error_ = QStringLiteral("the certificate cannot be read");
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certFile.readAll()));
    // The algorithm must agree with the `ec` key requested above, or the key would load as null.
    config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);

    thread_ = std::make_unique<QThread>();
    thread_->start();
    // Made without a parent, since an object with a parent cannot be moved to another thread.
    auto* server = new QSslServer();
    server->moveToThread(thread_.get());
    QObject::connect(thread_.get(), &QThread::finished, server, &QObject::deleteLater);
    // Listening has to happen on the server's own thread, where its socket events are handled. The
    // blocking call makes the constructor wait, so `port_` or `error_` is set before the caller
    // can read it.
    QMetaObject::invokeMethod(
        server,
        [this, server, config, plainPort] {
            server->setSslConfiguration(config);
            server->setHandshakeTimeout(10000);
            QObject::connect(server, &QSslServer::pendingConnectionAvailable, server, [server, plainPort] {
                // One signal may stand for several waiting connections, so the queue is emptied
                // each time.
                while (QTcpSocket* socket = server->nextPendingConnection())
                    pipe(static_cast<QSslSocket*>(socket), plainPort);
            });
            if (server->listen(QHostAddress::LocalHost, 0))
                port_ = server->serverPort();
            else
                error_ = server->errorString();
        },
        Qt::BlockingQueuedConnection);
}

TlsFront::~TlsFront()
{
    // The thread is missing when the constructor gave up early. Otherwise its loop must end and be
    // waited for, because destroying a running QThread aborts the program.
    if (thread_) {
        thread_->quit();
        thread_->wait();
    }
}

} // namespace qm::test
