#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace qm {

// The desktop's sound server, PulseAudio or PipeWire through its PulseAudio interface, reached
// through libpulse: one connection with a thread of libpulse's own, over which `DesktopStream`s
// move the samples of the default source, the default sink and the default sink's monitor. It
// follows the desktop's default source and sink and tells its streams when one changes.
//
// Thread-safe. Its callbacks run on libpulse's thread with the connection's lock held (see `Lock`).
// Shared by the streams that use it; the last one to let go disconnects and ends the thread.
class DesktopSound {
public:
    // The sound server at `server` (a libpulse server string; empty: the desktop's own, wherever
    // libpulse finds it). NULL (with the reason in `why`) when none answers; never starts one.
    static std::shared_ptr<DesktopSound> connect(const QString& server, QString* why = nullptr);
    ~DesktopSound();
    DesktopSound(const DesktopSound&) = delete;
    DesktopSound& operator=(const DesktopSound&) = delete;

    // Holds the connection's lock (libpulse's calls need it; its callbacks already have it).
    class Lock {
    public:
        explicit Lock(DesktopSound& sound);
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        DesktopSound& s_;
    };

    // With the lock held.
    pa_context* context() const { return context_; }
    // Called with the lock held when the default sink or source changes; returns an ID for
    // `removeDefaultsListener`.
    using DefaultsListener = std::function<void(bool sinkChanged, bool sourceChanged)>;
    int addDefaultsListener(DefaultsListener listener);
    void removeDefaultsListener(int id);
    QString defaultSink() const;
    QString defaultSource() const;

private:
    DesktopSound() = default;
    static void onState(pa_context* c, void* self);
    void askDefaults();

    pa_threaded_mainloop* mainloop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool lostLogged_ = false;
    bool haveDefaults_ = false;
    QString defaultSink_;
    QString defaultSource_;
    int nextListener_ = 1;
    std::vector<std::pair<int, DefaultsListener>> listeners_;
};

} // namespace qm
