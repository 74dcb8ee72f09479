#pragma once

#include "platform/corefoundation/CFBase.h"

#include <cmath>
#include <functional>

namespace qm {

// The host clock as the server reads it: the time in host ticks and how many ticks make a second.
struct HostClock {
    std::function<UInt64()> now;
    std::function<Float64()> ticksPerSecond;

    Float64 ticksPerFrame(Float64 sampleRate) const { return sampleRate > 0 ? ticksPerSecond() / sampleRate : 1; }

    // The latest zero time stamp of a clock that started at `anchor` and runs at `sampleRate`,
    // publishing one every `period` frames.
    void zeroTimeStamp(UInt64 anchor, Float64 sampleRate, UInt32 period, Float64& sampleTime, UInt64& hostTime) const
    {
        const Float64 ticks = ticksPerFrame(sampleRate) * period;
        const UInt64 t = now();
        const Float64 periods = t > anchor ? std::floor(static_cast<Float64>(t - anchor) / ticks) : 0;
        sampleTime = periods * period;
        hostTime = anchor + static_cast<UInt64>(periods * ticks);
    }
};

} // namespace qm
