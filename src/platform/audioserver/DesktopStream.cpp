#include "platform/audioserver/DesktopStream.h"

#include "platform/audioserver/DriftBuffer.h"
#include "platform/audioserver/IOScheduler.h"
#include "platform/audioserver/PulseLibrary.h"
#include "platform/audioserver/ThreadPriority.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qm {
namespace {
// A stream needs a connected `DesktopSound`, which loaded the library.
const PulseLibrary& pulse()
{
    return *PulseLibrary::get();
}

// libpulse's thread delivers the desktop's audio that the IO cycle waits for: it asks once for the
// priority of the audio threads.
void raiseThisThread()
{
    thread_local bool raised = false;
    if (!raised) {
        raised = true;
        ThreadPriority::raise(ThreadPriority::Level::Desktop);
    }
}
} // namespace

DesktopStream::DesktopStream(std::shared_ptr<DesktopSound> sound, Endpoint endpoint, Float64 sampleRate,
                             UInt32 channels, DriftBuffer& buffer)
    : sound_(std::move(sound)), endpoint_(endpoint), rate_(sampleRate), channels_(channels), buffer_(buffer)
{
    DesktopSound::Lock lock(*sound_);
    listener_ = sound_->addDefaultsListener([this](bool sinkChanged, bool sourceChanged) {
        if (endpoint_ == Endpoint::Source ? sourceChanged : sinkChanged) {
            close();
            open();
        }
    });
    open();
}

DesktopStream::~DesktopStream()
{
    DesktopSound::Lock lock(*sound_);
    sound_->removeDefaultsListener(listener_);
    close();
}

void DesktopStream::open()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = static_cast<uint32_t>(rate_);
    spec.channels = static_cast<uint8_t>(channels_);
    const char* name = endpoint_ == Endpoint::Sink ? "Quillmate output" : "Quillmate input";
    stream_ = pulse().pa_stream_new(sound_->context(), name, &spec, nullptr);
    if (!stream_)
        return; // the connection is gone: the buffer stays empty, which is silence
    const auto bytes = [&](double seconds) {
        return static_cast<uint32_t>(seconds * rate_) * channels_ * static_cast<uint32_t>(sizeof(Float32));
    };
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1); // as deep as the sound server allows
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.fragsize = bytes(kRecordChunkSeconds);
    attr.minreq = bytes(kPlaybackRequestSeconds);
    attr.tlength = bytes(kPlaybackSeconds);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY);
    int result = 0;
    if (endpoint_ == Endpoint::Sink) {
        pulse().pa_stream_set_write_callback(stream_, &DesktopStream::onWrite, this);
        result = pulse().pa_stream_connect_playback(stream_, "@DEFAULT_SINK@", &attr, flags, nullptr, nullptr);
    } else {
        pulse().pa_stream_set_read_callback(stream_, &DesktopStream::onRead, this);
        result = pulse().pa_stream_connect_record(
            stream_, endpoint_ == Endpoint::Source ? "@DEFAULT_SOURCE@" : "@DEFAULT_MONITOR@", &attr, flags);
    }
    if (result < 0)
        close();
}

void DesktopStream::close()
{
    if (!stream_)
        return;
    pa_stream* s = std::exchange(stream_, nullptr);
    pulse().pa_stream_set_read_callback(s, nullptr, nullptr);
    pulse().pa_stream_set_write_callback(s, nullptr, nullptr);
    // A stream the sound server has not answered yet cannot be disconnected ("bad state"): left
    // so, it would open once the answer comes and record until the application quits. It is
    // disconnected as soon as it is ready instead. The connection holds it until it has ended, so
    // nobody waits for that here (this may be the sound server's own thread).
    if (pulse().pa_stream_get_state(s) == PA_STREAM_CREATING)
        pulse().pa_stream_set_state_callback(s, &DesktopStream::onClosedStreamState, nullptr);
    else
        pulse().pa_stream_disconnect(s);
    pulse().pa_stream_unref(s);
}

void DesktopStream::onClosedStreamState(pa_stream* s, void*)
{
    switch (pulse().pa_stream_get_state(s)) {
    case PA_STREAM_READY:
        pulse().pa_stream_set_state_callback(s, nullptr, nullptr);
        pulse().pa_stream_disconnect(s);
        break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
        pulse().pa_stream_set_state_callback(s, nullptr, nullptr);
        break;
    default:
        break;
    }
}

void DesktopStream::onRead(pa_stream* s, size_t readable, void* self)
{
    raiseThisThread();
    auto* d = static_cast<DesktopStream*>(self);
    const std::size_t frameBytes = d->channels_ * sizeof(Float32);
    std::vector<Float32> silence;
    // Only what was readable when called: what comes meanwhile calls again. Every call into the
    // sound server's library costs a system call of its own (it checks for a fork), so none is
    // made only to learn that nothing is left.
    while (readable > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pulse().pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
            break;
        readable -= std::min(readable, bytes);
        const auto frames = static_cast<UInt32>(bytes / frameBytes);
        if (data) {
            d->buffer_.push(static_cast<const Float32*>(data), frames);
        } else {
            // A hole in the recording: as long as it is, silent.
            silence.assign(static_cast<std::size_t>(frames) * d->channels_, 0.0f);
            d->buffer_.push(silence.data(), frames);
        }
        pulse().pa_stream_drop(s);
    }
    IOScheduler::inputArrived();
}

void DesktopStream::onWrite(pa_stream* s, size_t bytes, void* self)
{
    raiseThisThread();
    auto* d = static_cast<DesktopStream*>(self);
    const std::size_t frameBytes = d->channels_ * sizeof(Float32);
    const auto frames = static_cast<UInt32>(bytes / frameBytes);
    if (frames == 0)
        return;
    std::vector<Float32> out(static_cast<std::size_t>(frames) * d->channels_);
    d->buffer_.pull(out.data(), frames);
    pulse().pa_stream_write(s, out.data(), out.size() * sizeof(Float32), nullptr, 0, PA_SEEK_RELATIVE);
}

} // namespace qm
