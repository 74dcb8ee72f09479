/*
 * Runs a private dbus-daemon and learns its address from its standard output. The constructor
 * writes the configuration, starts the daemon as a direct child and polls until a full line has
 * arrived. address_ is set only then, so isRunning() tells whether the start succeeded; on failure
 * error_ holds the reason. The destructor ends the daemon, so the object must outlive the clients
 * that use its address.
 */
#include "journey/SessionBus.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

namespace qm::test {

namespace {

QString daemonProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
}

// A session bus that anyone of this user may use and that starts nothing on demand.
QByteArray configuration(const QString& socketFolder)
{
    // With "unix:dir=" the daemon picks the socket's name inside the folder itself, so the address
    // is known only once it is printed.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir="
        + socketFolder.toUtf8()
        + "</listen>\n"
          "  <auth>EXTERNAL</auth>\n"
          "  <policy context=\"default\">\n"
          "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
          "    <allow eavesdrop=\"true\"/>\n"
          "    <allow own=\"*\"/>\n"
          "  </policy>\n"
          "</busconfig>\n";
}

} // namespace

bool SessionBus::available()
{
    return !daemonProgram().isEmpty();
}

SessionBus::SessionBus(const QString& folder)
{
    const QString socketFolder = folder + QStringLiteral("/bus");
    QDir().mkpath(socketFolder);
    QFile::setPermissions(socketFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString config = folder + QStringLiteral("/session-bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(configuration(socketFolder)) < 0) {
        error_ = QStringLiteral("cannot write ") + config;
        return;
    }
    // Closing flushes the text to disk, which must happen before the daemon reads it.
    file.close();

    daemon_ = std::make_unique<QProcess>();
    // Nothing of the test's own session reaches the daemon.
    daemon_->setEnvironment({QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + folder});
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon the very process QProcess started, so terminate() and kill() reach
    // it.
    daemon_->start(daemonProgram(), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Waits in slices of 200 ms, so a daemon that exits at once ends the loop long before the 20
    // seconds are over.
    while (!out.contains('\n') && waited.elapsed() < 20000 && daemon_->state() != QProcess::NotRunning) {
        daemon_->waitForReadyRead(200);
        out += daemon_->readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        error_ = QStringLiteral("dbus-daemon did not start: ") + QString::fromLocal8Bit(daemon_->readAllStandardError());
        return;
    }
    address_ = QString::fromUtf8(out.left(out.indexOf('\n')).trimmed());
}

SessionBus::~SessionBus()
{
    // daemon_ is null when the configuration could not be written.
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
    }
}

} // namespace qm::test
