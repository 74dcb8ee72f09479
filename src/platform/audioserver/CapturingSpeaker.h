#pragma once

#include "platform/audioserver/HardwareDevice.h"

#include <mutex>
#include <vector>

namespace qm {

// A speaker for tests: keeps every sample it is given, in order, with the sample time of the
// first one.
class CapturingSpeaker final : public HardwareDevice {
public:
    explicit CapturingSpeaker(Info info);

    void read(Float64, UInt32 frames, Float32* out) override;
    void write(Float64 sampleTime, UInt32 frames, const Float32* in) override;

    // Interleaved samples written so far.
    std::vector<Float32> captured() const;
    UInt64 framesCaptured() const;
    // Sample time of the first frame captured since the last clear (-1 when none).
    Float64 firstSampleTime() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Float32> samples_;
    Float64 firstSampleTime_ = -1;
};

} // namespace qm
