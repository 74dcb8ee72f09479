#pragma once

#include "platform/audioserver/DesktopStream.h"
#include "platform/audioserver/DriftBuffer.h"
#include "platform/audioserver/HardwareDevice.h"

#include <memory>
#include <mutex>

namespace qm {

// A device of the desktop's sound server behind the server's hardware-device interface: the
// default source (an input), the default sink (an output) or the default sink's monitor (an
// input: what the desktop plays). While its IO runs it has a stream to that endpoint, following
// the desktop's default; a `DriftBuffer` between the stream and the server's IO cycle absorbs the
// difference between the two clocks.
//
// Lives as long as the server holds it; start and stop come from the server under its lock,
// read and write from the IO thread.
class DesktopDevice final : public HardwareDevice {
public:
    // `ioFrames`: the server's IO cycle, which sizes the buffer.
    DesktopDevice(Info info, std::shared_ptr<DesktopSound> sound, DesktopStream::Endpoint endpoint, UInt32 ioFrames);
    ~DesktopDevice() override;

    // "Built-in Microphone" and "Built-in Output" over the desktop's default source and sink, and
    // the desktop's playback (the default sink's monitor).
    static std::shared_ptr<DesktopDevice> builtInMicrophone(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames);
    static std::shared_ptr<DesktopDevice> builtInOutput(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames);
    static std::shared_ptr<DesktopDevice> playback(std::shared_ptr<DesktopSound> sound, UInt32 ioFrames,
                                                   Float64 sampleRate = 48000);

    void start() override;
    void stop() override;
    void read(Float64 sampleTime, UInt32 frames, Float32* out) override;
    void write(Float64 sampleTime, UInt32 frames, const Float32* in) override;

    // Whether a stream is open now (the monitor is read only while it is).
    bool isStreaming() const;
    DriftBuffer::Stats bufferStats() const { return buffer_.stats(); }

    // Two IO cycles wait in the buffer: one to read now, one for the jitter of the desktop's
    // delivery. Beyond sixteen, the oldest frames go.
    static constexpr UInt32 targetFrames(UInt32 ioFrames) { return 2 * ioFrames; }
    static constexpr UInt32 capacityFrames(UInt32 ioFrames) { return 16 * ioFrames; }

private:
    UInt32 channels() const { return info().inputChannels ? info().inputChannels : info().outputChannels; }

    std::shared_ptr<DesktopSound> sound_;
    DesktopStream::Endpoint endpoint_;
    DriftBuffer buffer_;
    mutable std::mutex mutex_;
    std::unique_ptr<DesktopStream> stream_;
};

} // namespace qm
