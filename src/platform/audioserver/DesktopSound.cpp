/*
 * Opens one connection to the PulseAudio server and keeps the names of its default sink and source
 * up to date. `connect` runs on the caller's thread and sleeps on the main loop's condition until
 * callbacks on libpulse's thread signal that the connection is ready and the defaults have been
 * answered. Later server events make `askDefaults` query again, and its reply compares the names
 * and tells the listeners. The names, flags and listener list have no mutex of their own: the main
 * loop's lock guards them, so callers of the listener methods and getters must hold a `Lock`.
 */
#include "platform/audioserver/DesktopSound.h"

#include "platform/audioserver/PulseLibrary.h"
#include "platform/log/Log.h"

namespace qm {
namespace {
// Reached only once `DesktopSound::connect` has loaded the library.
const PulseLibrary& pulse()
{
    return *PulseLibrary::get();
}
} // namespace

std::shared_ptr<DesktopSound> DesktopSound::connect(const QString& server, QString* why)
{
    std::shared_ptr<DesktopSound> s(new DesktopSound);
    // Each failure drops `s`, and the destructor releases just what had been made by then, so the
    // members must be set as soon as their objects exist.
    auto fail = [&](const QString& reason) {
        if (why)
            *why = reason;
        return nullptr;
    };
    if (!PulseLibrary::get())
        return fail(QStringLiteral("the desktop's sound library (libpulse.so.0) could not be loaded"));
    s->mainloop_ = pulse().pa_threaded_mainloop_new();
    if (!s->mainloop_)
        return fail(QStringLiteral("no main loop"));
    s->context_ = pulse().pa_context_new(pulse().pa_threaded_mainloop_get_api(s->mainloop_), "Quillmate");
    if (!s->context_)
        return fail(QStringLiteral("no context"));
    // Set before connecting, so that no state change is missed.
    pulse().pa_context_set_state_callback(s->context_, &DesktopSound::onState, s.get());
    const QByteArray address = server.toLocal8Bit();
    if (pulse().pa_context_connect(s->context_, address.isEmpty() ? nullptr : address.constData(),
                                   PA_CONTEXT_NOAUTOSPAWN, nullptr)
        < 0)
        return fail(QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(s->context_))));
    pulse().pa_threaded_mainloop_set_name(s->mainloop_, "qm.desktop");
    if (pulse().pa_threaded_mainloop_start(s->mainloop_) < 0)
        return fail(QStringLiteral("the main loop did not start"));
    s->started_ = true;

    // Declared after `s`, so an early return unlocks before the destructor stops the loop;
    // stopping joins the thread and must not happen with the lock held.
    Lock lock(*s);
    for (;;) {
        const pa_context_state_t state = pulse().pa_context_get_state(s->context_);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state))
            return fail(QString::fromUtf8(pulse().pa_strerror(pulse().pa_context_errno(s->context_))));
        // Waiting gives up the lock while asleep; `onState` signals, and the loop looks at the
        // state again.
        pulse().pa_threaded_mainloop_wait(s->mainloop_);
    }
    DesktopSound* raw = s.get();
    pulse().pa_context_set_subscribe_callback(
        s->context_,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* self) {
            // The type also carries the kind of event in higher bits: a changed server arrives as
            // 0x17, and the mask 0x0F leaves 0x07, the server facility.
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
                static_cast<DesktopSound*>(self)->askDefaults();
        },
        raw);
    // Subscribed before the first query, so a default that changes in between still brings an
    // event. Dropping the operation's reference does not cancel the request.
    if (pa_operation* op = pulse().pa_context_subscribe(s->context_, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr))
        pulse().pa_operation_unref(op);
    raw->askDefaults();
    // A failed query also sets `haveDefaults_`, and a lost connection ends the wait through its
    // state, so neither leaves the caller asleep.
    while (!raw->haveDefaults_ && PA_CONTEXT_IS_GOOD(pulse().pa_context_get_state(s->context_)))
        pulse().pa_threaded_mainloop_wait(s->mainloop_);
    return s;
}

DesktopSound::~DesktopSound()
{
    // Once the thread has stopped no callback can run, so the calls below need no lock.
    if (started_)
        pulse().pa_threaded_mainloop_stop(mainloop_);
    if (context_) {
        // Disconnecting is itself a state change; with the callbacks cleared it does not call back
        // into an object being destroyed.
        pulse().pa_context_set_state_callback(context_, nullptr, nullptr);
        pulse().pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pulse().pa_context_disconnect(context_);
        pulse().pa_context_unref(context_);
    }
    if (mainloop_)
        pulse().pa_threaded_mainloop_free(mainloop_);
}

// For threads other than the loop's own, where libpulse forbids taking it. Listeners run with it
// already held and call libpulse directly.
DesktopSound::Lock::Lock(DesktopSound& sound) : s_(sound)
{
    pulse().pa_threaded_mainloop_lock(s_.mainloop_);
}

DesktopSound::Lock::~Lock()
{
    pulse().pa_threaded_mainloop_unlock(s_.mainloop_);
}

void DesktopSound::onState(pa_context* c, void* self)
{
    auto* s = static_cast<DesktopSound*>(self);
    const pa_context_state_t state = pulse().pa_context_get_state(c);
    // Before the first answer a failure belongs to `connect`, which deals with it itself; later
    // losses are logged once.
    if (state == PA_CONTEXT_FAILED && !s->lostLogged_ && s->haveDefaults_) {
        s->lostLogged_ = true;
        Log::line(QStringLiteral("audio server: the desktop's sound server went away; its devices are silent"));
    }
    pulse().pa_threaded_mainloop_signal(s->mainloop_, 0);
}

// Needs the lock. Returns at once; the reply runs later on libpulse's thread.
void DesktopSound::askDefaults()
{
    pa_operation* op = pulse().pa_context_get_server_info(
        context_,
        [](pa_context*, const pa_server_info* info, void* self) {
            auto* s = static_cast<DesktopSound*>(self);
            // Signalling first is fine: the waiter cannot go on until this callback ends and the
            // lock is released.
            pulse().pa_threaded_mainloop_signal(s->mainloop_, 0);
            if (!info) {
                s->haveDefaults_ = true;
                return;
            }
            const QString sink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
            const QString source = QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
            // The first answer only fills in the names. After that, going from sink "a", source
            // "m" to sink "b", source "m" calls the listeners with (true, false), and an event
            // that changes neither name calls nobody.
            const bool first = !s->haveDefaults_;
            s->haveDefaults_ = true;
            const bool sinkChanged = !first && sink != s->defaultSink_;
            const bool sourceChanged = !first && source != s->defaultSource_;
            s->defaultSink_ = sink;
            s->defaultSource_ = source;
            if (sinkChanged || sourceChanged) {
                const auto listeners = s->listeners_; // a listener may remove itself
                for (const auto& [id, fn] : listeners)
                    fn(sinkChanged, sourceChanged);
            }
        },
        this);
    if (op)
        pulse().pa_operation_unref(op);
}

int DesktopSound::addDefaultsListener(DefaultsListener listener)
{
    const int id = nextListener_++;
    listeners_.emplace_back(id, std::move(listener));
    return id;
}

void DesktopSound::removeDefaultsListener(int id)
{
    std::erase_if(listeners_, [&](const auto& l) { return l.first == id; });
}

QString DesktopSound::defaultSink() const
{
    return defaultSink_;
}

QString DesktopSound::defaultSource() const
{
    return defaultSource_;
}

} // namespace qm
