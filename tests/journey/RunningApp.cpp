/*
 * Starts the application under test as a child process and reads its state as JSON over a local
 * socket. The constructor prepares the environment and log file before the start, and the
 * destructor kills the child if it still runs. state() fetches one snapshot, waitFor() repeats
 * that until a condition holds, and the static helpers search a snapshot without touching the
 * process. A snapshot is a copy, so places read from it can be out of date when the test acts on
 * them.
 */
#include "journey/RunningApp.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRect>
#include <QThread>

#include <csignal>

namespace qm::test {

RunningApp::RunningApp(const QString& program, const QStringList& environment, const QString& probeSocket)
    : probe_(probeSocket)
{
    QStringList env = QProcess::systemEnvironment();
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const QString& v) {
                                 // Nothing of the host's desktop session: its display, buses,
                                 // accessibility bus, keyring or session manager.
                                 for (const char* prefix : {"DISPLAY=", "HOME=", "XDG_", "PULSE_", "QT_QPA_PLATFORM=",
                                                            "WAYLAND_", "DBUS_", "AT_SPI_", "GNOME_KEYRING_",
                                                            "SESSION_MANAGER=", "SSH_AUTH_SOCK="}) {
                                     // A prefix with "=" drops one variable, one without drops a
                                     // family: "XDG_" takes XDG_RUNTIME_DIR and XDG_CONFIG_HOME
                                     // alike.
                                     if (v.startsWith(QLatin1String(prefix)))
                                         return true;
                                 }
                                 return false;
                             }),
              env.end());
    // Added after the filter, which would otherwise remove the test's own HOME= or DISPLAY= too.
    env << environment << QStringLiteral("QM_JOURNEY_PROBE=") + probeSocket;
    process_ = std::make_unique<QProcess>();
    process_->setEnvironment(env);
    // Into a file: a pipe that nobody reads while the test waits would stall the application.
    logFile_ = probeSocket + QStringLiteral(".log");
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(logFile_);
    process_->start(program, {});
    process_->waitForStarted(10000);
}

RunningApp::~RunningApp()
{
    // Kills outright, so no question or close sequence can hold up the test; for an orderly end,
    // call signal() and waitForExit() first.
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool RunningApp::isRunning() const
{
    return process_->state() == QProcess::Running;
}

QString RunningApp::log()
{
    QFile file(logFile_);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::optional<int> RunningApp::waitForExit(int timeoutMs)
{
    // The state is checked first because waitForFinished() also returns false for a process that
    // has already ended.
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs))
        return std::nullopt;
    // A crash gives -1, which no normal exit code (0 to 255) can be mistaken for.
    if (process_->exitStatus() != QProcess::NormalExit)
        return -1;
    return process_->exitCode();
}

void RunningApp::signal(int number)
{
    ::kill(pid_t(process_->processId()), number);
}

qint64 RunningApp::pid() const
{
    return process_->processId();
}

QJsonObject RunningApp::state()
{
    QLocalSocket socket;
    socket.connectToServer(probe_);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("state\n");
    socket.waitForBytesWritten(2000);
    QByteArray reply;
    QElapsedTimer waited;
    waited.start();
    // The reply is one line that may arrive in pieces, so only the newline ends it.
    while (!reply.endsWith('\n') && waited.elapsed() < 5000) {
        if (!socket.waitForReadyRead(5000))
            break;
        reply += socket.readAll();
    }
    // A reply cut short does not parse and becomes an empty object, the same as no answer.
    return QJsonDocument::fromJson(reply).object();
}

bool RunningApp::waitFor(const std::function<bool(const QJsonObject&)>& condition, int timeoutMs, QJsonObject* last)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QJsonObject now = state();
        if (last)
            *last = now;
        // An empty state never reaches the condition, so "the window is gone" cannot come true
        // just because the probe was silent.
        if (!now.isEmpty() && condition(now))
            return true;
        // Checked after asking, so even a timeout of 0 gets one look.
        if (waited.elapsed() > timeoutMs || !isRunning())
            return false;
        QThread::msleep(50);
    }
}

std::optional<QJsonObject> RunningApp::window(const QJsonObject& state, const QString& title)
{
    for (const QJsonValue& w : state.value(QStringLiteral("windows")).toArray()) {
        if (w.toObject().value(QStringLiteral("title")).toString() == title)
            return w.toObject();
    }
    return std::nullopt;
}

std::optional<QJsonObject> RunningApp::text(const QJsonObject& window, const QString& text, bool contains)
{
    for (const QJsonValue& t : window.value(QStringLiteral("texts")).toArray()) {
        const QString shown = t.toObject().value(QStringLiteral("text")).toString();
        if (contains ? shown.contains(text) : shown == text)
            return t.toObject();
    }
    return std::nullopt;
}

QRect RunningApp::rect(const QJsonValue& value)
{
    const QJsonArray a = value.toArray();
    // [10, 20, 300, 200] is x, y, width, height; a missing or misshapen value gives a null
    // rectangle.
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

} // namespace qm::test
