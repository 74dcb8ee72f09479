/*
 * Joins a desktop audio stream to the server's IO cycle through one DriftBuffer. start opens the
 * stream on that buffer and stop closes it; in between, read and readLate pull from the buffer and
 * write pushes into it, whatever sample time they are given. Losses the buffer has counted are
 * collected after each transfer and once more on stop. The mutex guards the stream pointer, not
 * the buffer.
 */
#include "platform/audioserver/DesktopDevice.h"

#include "platform/log/Log.h"

namespace qm {

namespace {
constexpr Float64 kRate = 48000;

HardwareDevice::Info builtIn(const char* name, const char* uid, UInt32 inputChannels, UInt32 outputChannels)
{
    HardwareDevice::Info info;
    info.name = QString::fromUtf8(name);
    info.uid = QString::fromUtf8(uid);
    info.manufacturer = QStringLiteral("Quillmate");
    info.inputChannels = inputChannels;
    info.outputChannels = outputChannels;
    info.sampleRate = kRate;
    info.transportType = 0x626c746e; // 'bltn'
    return info;
}
} // namespace

// The base class takes over `info` first, so the buffer is sized from this->info() and channels(),
// not from the parameter that was moved from. Only a sink gets a fill target above zero; the
// capacity is 4 seconds in each case, 192000 frames at 48000 Hz.
DesktopDevice::DesktopDevice(Info info, std::shared_ptr<DesktopSound> sound, DesktopStream::Endpoint endpoint,
                             UInt32 ioFrames)
    : HardwareDevice(std::move(info)), sound_(std::move(sound)), endpoint_(endpoint),
      buffer_(channels(),
              endpoint == DesktopStream::Endpoint::Sink ? outputTargetFrames(ioFrames, this->info().sampleRate)
                                                        : targetFrames(ioFrames),
              capacityFrames(this->info().sampleRate))
{
}

UInt32 DesktopDevice::outputTargetFrames(UInt32 ioFrames, Float64 sampleRate)
{
    // The request length is cut to whole frames before the cycle is added.
    return static_cast<UInt32>(DesktopStream::kPlaybackRequestSeconds * sampleRate) + ioFrames;
}

DesktopDevice::~DesktopDevice()
{
    // The class is final, so this virtual call can't miss an override further down.
    stop();
}

std::shared_ptr<DesktopDevice> DesktopDevice::builtInMicrophone(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames)
{
    return std::make_shared<DesktopDevice>(builtIn("Built-in Microphone", "BuiltInMicrophoneDevice", 1, 0),
                                           std::move(sound), DesktopStream::Endpoint::Source, ioFrames);
}

std::shared_ptr<DesktopDevice> DesktopDevice::builtInOutput(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames)
{
    return std::make_shared<DesktopDevice>(builtIn("Built-in Output", "BuiltInSpeakerDevice", 0, 2), std::move(sound),
                                           DesktopStream::Endpoint::Sink, ioFrames);
}

std::shared_ptr<DesktopDevice> DesktopDevice::playback(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames, Float64 sampleRate)
{
    // Two input channels and no outputs: the server sees what the desktop plays as something to
    // record from.
    auto info = builtIn("Desktop Playback", "DesktopPlaybackDevice", 2, 0);
    info.sampleRate = sampleRate;
    info.transportType = 0x76697274; // 'virt'
    return std::make_shared<DesktopDevice>(info, std::move(sound), DesktopStream::Endpoint::SinkMonitor, ioFrames);
}

void DesktopDevice::start()
{
    std::lock_guard lock(mutex_);
    // A second start keeps the running stream, and without a desktop sound object no stream is
    // opened.
    if (stream_ || !sound_)
        return;
    // Reset while no stream exists, so no stream callback can be using the buffer at the same
    // time.
    buffer_.reset();
    stream_ = std::make_unique<DesktopStream>(sound_, endpoint_, info().sampleRate, channels(), buffer_);
}

void DesktopDevice::stop()
{
    std::unique_ptr<DesktopStream> gone;
    {
        std::lock_guard lock(mutex_);
        // Only the pointer is moved under the lock. The stream itself is destroyed after the lock
        // is given up, so isStreaming doesn't have to wait for that.
        gone = std::move(stream_);
    }
    gone.reset(); // no callback of the stream runs after this
    // Comes after the stream is gone, so its last losses are included, and before the buffer is
    // released.
    reportLosses();
    buffer_.release();
}

void DesktopDevice::reportLosses()
{
    const DriftBuffer::Losses lost = buffer_.takeLosses();
    if (!lost.any())
        return;
    const Float64 rate = info().sampleRate;
    // Frames become seconds with three decimals: 24000 frames at 48000 Hz read as 0.500.
    const auto seconds = [rate](UInt64 frames) { return QString::number(static_cast<double>(frames) / rate, 'f', 3); };
    if (lost.dropped)
        Log::line(QStringLiteral("audio server: \"%1\" dropped %2 s of audio: its buffer was full")
                      .arg(info().name, seconds(lost.dropped)));
    if (lost.silenced || lost.late)
        Log::line(QStringLiteral("audio server: \"%1\" got no audio for %2 s and gave silence in its place; "
                                 "%3 s that came too late was dropped")
                      .arg(info().name, seconds(lost.silenced), seconds(lost.late)));
}

bool DesktopDevice::inputPending(UInt32 frames) const
{
    // A device without inputs is never pending, so an output can't hold up a cycle here.
    return info().inputChannels && buffer_.pending(frames);
}

bool DesktopDevice::isStreaming() const
{
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

void DesktopDevice::read(Float64 sampleTime, UInt32 frames, Float32* out)
{
    readLate(sampleTime, frames, 0, out);
}

void DesktopDevice::readLate(Float64, UInt32 frames, Float64 lateFrames, Float32* out)
{
    // lateFrames tells the buffer how far behind the cycle runs; a plain read passes 0.
    buffer_.pull(out, frames, lateFrames);
    reportLosses();
}

void DesktopDevice::write(Float64, UInt32 frames, const Float32* in)
{
    buffer_.push(in, frames);
    reportLosses();
}

} // namespace qm
