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
    void readLate(Float64 sampleTime, UInt32 frames, Float64 lateFrames, Float32* out) override;
    void write(Float64 sampleTime, UInt32 frames, const Float32* in) override;

    // True while the desktop's part of the next `frames` frames of input is late (IO thread).
    bool inputPending(UInt32 frames) const override;

    // Whether a stream is open now (the monitor is read only while it is).
    bool isStreaming() const;
    DriftBuffer::Stats bufferStats() const { return buffer_.stats(); }

    // What the buffer of an input keeps ready for the IO cycle beyond the cycle itself: nothing.
    // The delivery that completes a cycle runs it, and one that comes late is waited for, so a
    // reserve against the jitter of the deliveries would only add its length to the delay.
    static constexpr UInt32 targetFrames(UInt32) { return 0; }
    // An output keeps one of the desktop's requests and one cycle.
    static UInt32 outputTargetFrames(UInt32 ioFrames, Float64 sampleRate);
    // Deep enough for the desktop's stream to catch up after seconds of stall without a loss.
    static constexpr Float64 kBufferSeconds = 4;
    static constexpr UInt32 capacityFrames(Float64 sampleRate)
    {
        return static_cast<UInt32>(kBufferSeconds * sampleRate);
    }

private:
    UInt32 channels() const { return info().inputChannels ? info().inputChannels : info().outputChannels; }
    // Says once, when each finishes, what the buffer dropped or made up.
    void reportLosses();

    std::shared_ptr<DesktopSound> sound_;
    DesktopStream::Endpoint endpoint_;
    DriftBuffer buffer_;
    mutable std::mutex mutex_;
    std::unique_ptr<DesktopStream> stream_;
};

} // namespace qm
