#pragma once

#include "platform/corefoundation/CFBase.h"

#include <QString>

namespace qm {

// A device the server itself provides (not a plug-in's): the built-in microphone and output, and
// the synthetic devices of the tests. It only moves samples; the server gives it its object ID,
// streams, properties and clock. Buffers are interleaved Float32 with the device's channel count.
class HardwareDevice {
public:
    struct Info {
        QString name;
        QString uid;
        QString manufacturer;
        UInt32 inputChannels = 0;  // 0: no input stream
        UInt32 outputChannels = 0; // 0: no output stream
        Float64 sampleRate = 48000;
        UInt32 transportType = 0;  // a four-character code; 0 lets the server choose
    };

    explicit HardwareDevice(Info info) : info_(std::move(info)) {}
    virtual ~HardwareDevice() = default;
    HardwareDevice(const HardwareDevice&) = delete;
    HardwareDevice& operator=(const HardwareDevice&) = delete;

    const Info& info() const { return info_; }

    // IO starts and stops (the server counts its clients and calls these once each way).
    virtual void start() {}
    virtual void stop() {}
    // Fills `frames` frames of input for the given sample time (IO thread).
    virtual void read(Float64 sampleTime, UInt32 frames, Float32* out) = 0;
    // As `read`, from a cycle that runs `lateFrames` behind the device's clock (catching up).
    virtual void readLate(Float64 sampleTime, UInt32 frames, Float64 lateFrames, Float32* out)
    {
        (void)lateFrames;
        read(sampleTime, frames, out);
    }
    // Takes `frames` frames of output for the given sample time (IO thread).
    virtual void write(Float64 sampleTime, UInt32 frames, const Float32* in) = 0;
    // True while the next `frames` frames of input are late (see ServerDevice::inputPending).
    virtual bool inputPending(UInt32 frames) const
    {
        (void)frames;
        return false;
    }

private:
    Info info_;
};

} // namespace qm
