#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace qm::test {

// A PulseAudio daemon of the test's own: started on a temporary runtime folder with only the
// modules a test names (null sinks and the native protocol on a socket there; nothing that
// touches sound hardware, no default script, no autospawn, no module loading afterwards), and
// stopped with the object. Works as root too (a warning only). `available()` says whether the
// pulseaudio program is installed; tests skip without it.
class PrivatePulseAudio {
public:
    // `sinks`: null sinks to create, the first one the default sink (its monitor is the default
    // source unless a test sets another).
    explicit PrivatePulseAudio(const QStringList& sinks = {QStringLiteral("desk")});
    ~PrivatePulseAudio();
    PrivatePulseAudio(const PrivatePulseAudio&) = delete;
    PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

    static bool available();
    // True once the daemon answers on its socket.
    bool isRunning() const { return running_; }
    // The daemon's log so far (for failure messages).
    QString log() const;
    // The libpulse server string ("unix:<folder>/native").
    QString server() const { return server_; }
    // The environment its clients (pactl, pacat) need.
    QStringList environment() const;

    // Runs pactl with `args`; returns its standard output (empty on failure).
    QString pactl(const QStringList& args) const;
    // Starts pacat playing a sine of `frequency` Hz at `amplitude` (0..1), 48 kHz stereo float,
    // for `seconds` (then silence until stopped) into `sink` (empty: the default sink).
    // The player runs until `stopPlaying` or the object ends.
    void play(double frequency, double amplitude, double seconds, const QString& sink = {});
    void stopPlaying();
    // Waits until the player has played everything (true) or ten seconds passed.
    bool waitPlayed();
    // Stops the daemon in its tracks for `seconds` (as a starved one stalls), then lets it go on;
    // returns when it goes on. False when it could not be stopped.
    bool stall(double seconds);
    // How many record streams read `source` (a source name) now.
    int recordStreamsOn(const QString& source) const;

private:
    QTemporaryDir dir_;
    QString server_;
    std::unique_ptr<QProcess> daemon_;
    std::unique_ptr<QProcess> player_;
    bool running_ = false;
};

} // namespace qm::test
