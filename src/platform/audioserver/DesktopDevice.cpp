#include "platform/audioserver/DesktopDevice.h"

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

DesktopDevice::DesktopDevice(Info info, std::shared_ptr<DesktopSound> sound, DesktopStream::Endpoint endpoint,
                             UInt32 ioFrames)
    : HardwareDevice(std::move(info)), sound_(std::move(sound)), endpoint_(endpoint),
      buffer_(channels(), targetFrames(ioFrames), capacityFrames(ioFrames))
{
}

DesktopDevice::~DesktopDevice()
{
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
    auto info = builtIn("Desktop Playback", "DesktopPlaybackDevice", 2, 0);
    info.sampleRate = sampleRate;
    info.transportType = 0x76697274; // 'virt'
    return std::make_shared<DesktopDevice>(info, std::move(sound), DesktopStream::Endpoint::SinkMonitor, ioFrames);
}

void DesktopDevice::start()
{
    std::lock_guard lock(mutex_);
    if (stream_ || !sound_)
        return;
    buffer_.reset();
    stream_ = std::make_unique<DesktopStream>(sound_, endpoint_, info().sampleRate, channels(), buffer_);
}

void DesktopDevice::stop()
{
    std::unique_ptr<DesktopStream> gone;
    {
        std::lock_guard lock(mutex_);
        gone = std::move(stream_);
    }
    gone.reset(); // no callback of the stream runs after this
    buffer_.reset();
}

bool DesktopDevice::isStreaming() const
{
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

void DesktopDevice::read(Float64, UInt32 frames, Float32* out)
{
    buffer_.pull(out, frames);
}

void DesktopDevice::write(Float64, UInt32 frames, const Float32* in)
{
    buffer_.push(in, frames);
}

} // namespace qm
