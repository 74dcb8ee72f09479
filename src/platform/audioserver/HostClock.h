#pragma once

#include "platform/corefoundation/CFBase.h"

#include <functional>

namespace qm {

// The host clock as the server reads it: the time in host ticks and how many ticks make a second.
struct HostClock {
    std::function<UInt64()> now;
    std::function<Float64()> ticksPerSecond;

    Float64 ticksPerFrame(Float64 sampleRate) const { return sampleRate > 0 ? ticksPerSecond() / sampleRate : 1; }
};

} // namespace qm
