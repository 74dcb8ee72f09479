#pragma once

#include "platform/audioserver/HardwareDevice.h"

#include <atomic>
#include <functional>

namespace qm {

// A microphone for tests: its input is a function of the sample time and the channel.
class GeneratorMicrophone final : public HardwareDevice {
public:
    using Generator = std::function<Float32(Float64 sampleTime, UInt32 channel)>;

    GeneratorMicrophone(Info info, Generator generator);
    // A sine of `frequency` Hz and `amplitude` on every channel.
    static Generator sine(Float64 frequency, Float32 amplitude, Float64 sampleRate);

    void read(Float64 sampleTime, UInt32 frames, Float32* out) override;
    void write(Float64, UInt32, const Float32*) override {}

    UInt64 framesRead() const { return framesRead_.load(); }

private:
    Generator generator_;
    std::atomic<UInt64> framesRead_{0};
};

} // namespace qm
