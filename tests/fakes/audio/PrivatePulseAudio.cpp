/*
 * Runs a pulseaudio process in a temporary folder and drives it through the command line clients
 * pactl and pacat. The constructor builds the folder, starts the daemon and polls it with pactl
 * until it answers; running_ is set only then, and an early return leaves it false. The child
 * processes get an environment that points into the folder, which keeps the user's own sound setup
 * out of the test. One player runs at a time, and the destructor stops it before the daemon.
 */
#include "PrivatePulseAudio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>
#include <cmath>
#include <csignal>
#include <sys/types.h>
#include <vector>

namespace qm::test {

namespace {
// Inherited PULSE_, XDG_ and HOME settings are removed first, since they could lead a process to
// the user's own daemon or configuration. The daemon is started with an empty server, its clients
// with the socket's address.
QStringList clientEnvironment(const QString& folder, const QString& server)
{
    QStringList env = QProcess::systemEnvironment();
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const QString& v) {
                                 return v.startsWith(QLatin1String("PULSE_")) || v.startsWith(QLatin1String("HOME="))
                                     || v.startsWith(QLatin1String("XDG_"));
                             }),
              env.end());
    env << QStringLiteral("HOME=") + folder << QStringLiteral("XDG_RUNTIME_DIR=") + folder + QStringLiteral("/xdg")
        << QStringLiteral("XDG_CONFIG_HOME=") + folder + QStringLiteral("/config")
        << QStringLiteral("PULSE_RUNTIME_PATH=") + folder + QStringLiteral("/run")
        << QStringLiteral("PULSE_STATE_PATH=") + folder + QStringLiteral("/state");
    if (!server.isEmpty())
        env << QStringLiteral("PULSE_SERVER=") + server;
    return env;
}
} // namespace

bool PrivatePulseAudio::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("pacat")).isEmpty();
}

PrivatePulseAudio::PrivatePulseAudio(const QStringList& sinks)
{
    if (!available() || !dir_.isValid())
        return;
    const QString folder = dir_.path();
    for (const char* sub : {"xdg", "config", "run", "state"})
        QDir(folder).mkpath(QString::fromUtf8(sub));
    const QString socket = folder + QStringLiteral("/run/native");
    server_ = QStringLiteral("unix:") + socket;

    // With --daemonize=no the process started here is the daemon itself, so its process id serves
    // for the signals of stall() and the destructor.
    QStringList args{QStringLiteral("-n"),
                     QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--realtime=no"),
                     QStringLiteral("--high-priority=no"),
                     QStringLiteral("--log-target=stderr"),
                     QStringLiteral("--disallow-module-loading=yes")};
    for (const QString& sink : sinks)
        args << QStringLiteral("-L")
             << QStringLiteral("module-null-sink sink_name=%1 rate=48000 channels=2").arg(sink);
    args << QStringLiteral("-L") << QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1").arg(socket);

    daemon_ = std::make_unique<QProcess>();
    daemon_->setEnvironment(clientEnvironment(folder, {}));
    daemon_->setStandardOutputFile(dir_.filePath(QStringLiteral("daemon.log")));
    daemon_->setStandardErrorFile(dir_.filePath(QStringLiteral("daemon.log")), QIODevice::Append);
    daemon_->start(QStringLiteral("pulseaudio"), args);
    if (!daemon_->waitForStarted(5000))
        return;
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 10000 && daemon_->state() == QProcess::Running) {
        // pactl() returns an empty string only on failure, so any text means the daemon has
        // answered.
        if (!pactl({QStringLiteral("info")}).isEmpty()) {
            running_ = true;
            break;
        }
        QThread::msleep(20);
    }
    if (running_ && !sinks.isEmpty())
        pactl({QStringLiteral("set-default-sink"), sinks.front()});
}

PrivatePulseAudio::~PrivatePulseAudio()
{
    stopPlaying();
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(5000)) {
            daemon_->kill();
            daemon_->waitForFinished(5000);
        }
    }
}

bool PrivatePulseAudio::stall(double seconds)
{
    // The state check matters: a process that is not running has id 0, and kill() with 0 would
    // stop the test's own process group.
    if (!running_ || daemon_->state() != QProcess::Running)
        return false;
    const auto pid = static_cast<pid_t>(daemon_->processId());
    if (::kill(pid, SIGSTOP) != 0)
        return false;
    // Sleeps the calling thread, so its event loop stands still too; 0.25 gives 250000
    // microseconds.
    QThread::usleep(static_cast<unsigned long>(seconds * 1e6));
    return ::kill(pid, SIGCONT) == 0;
}

QString PrivatePulseAudio::log() const
{
    QFile f(dir_.filePath(QStringLiteral("daemon.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

QStringList PrivatePulseAudio::environment() const
{
    return clientEnvironment(dir_.path(), server_);
}

// Blocks the caller for up to ten seconds once the program runs. A failed start, a timeout, a
// crash and a nonzero exit code all give the empty string.
QString PrivatePulseAudio::pactl(const QStringList& args) const
{
    QProcess p;
    p.setEnvironment(environment());
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    // Some commands, such as set-default-sink, print nothing when they succeed; the newline keeps
    // that apart from failure.
    return out.isEmpty() ? QStringLiteral("\n") : out;
}

void PrivatePulseAudio::play(double frequency, double amplitude, double seconds, const QString& sink)
{
    // The old player must be gone first, as it may still be reading the tone.raw that is rewritten
    // below.
    stopPlaying();
    const int rate = 48000;
    // Half a second is 24000 frames, or 48000 floats with the same value in both channels.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    const QString file = dir_.filePath(QStringLiteral("tone.raw"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return;
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<qint64>(samples.size() * sizeof(float)));
    out.close();
    QStringList args{QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                     QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=20")};
    if (!sink.isEmpty())
        args << QStringLiteral("--device=") + sink;
    args << file;
    player_ = std::make_unique<QProcess>();
    player_->setEnvironment(environment());
    player_->start(QStringLiteral("pacat"), args);
    player_->waitForStarted(5000);
}

bool PrivatePulseAudio::waitPlayed()
{
    // A finished process must be recognised by its state, because waitForFinished() returns false
    // when nothing is running any more. No player counts as played.
    return !player_ || player_->state() == QProcess::NotRunning || player_->waitForFinished(10000);
}

// Does nothing without a player, so play() and the destructor can call it at any time.
void PrivatePulseAudio::stopPlaying()
{
    if (!player_)
        return;
    if (player_->state() != QProcess::NotRunning) {
        player_->terminate();
        if (!player_->waitForFinished(5000))
            player_->kill();
        player_->waitForFinished(5000);
    }
    player_.reset();
}

int PrivatePulseAudio::recordStreamsOn(const QString& source) const
{
    // "pactl list short source-outputs": index, source index, client, driver, spec; the source is
    // named by index, so its index comes first.
    int sourceIndex = -1;
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // If no name matches, the index stays -1, which no listed stream carries, and the result
        // is 0.
        if (f.size() > 1 && f[1] == source)
            sourceIndex = f[0].toInt();
    }
    int n = 0;
    for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")})
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        // A line that starts with 7 and 1 is stream 7 reading source 1, and counts when 1 is the
        // index found above.
        if (f.size() > 1 && f[1].toInt() == sourceIndex)
            ++n;
    }
    return n;
}

} // namespace qm::test
