#pragma once

#include "platform/corefoundation/CFBase.h"

namespace qm {

// Sample times of one IO cycle: now, where the input read ends and where the output write starts.
struct CycleTimes {
    Float64 current = 0;
    Float64 input = 0;
    Float64 output = 0;
    UInt64 hostTime = 0;
    Float64 ticksPerFrame = 0; // host ticks per frame of the device's clock
};

// Follows one device's clock through its zero time stamps and hands out the times of its IO
// cycles. Cycles are contiguous (each starts where the last one ended) as long as they come on
// time; when the device's clock and the cycles drift apart by more than a few buffers (a stall,
// a rate change) the next cycle starts again at the device's present sample time.
class CycleClock {
public:
    // `nominalTicksPerFrame` serves until two zero time stamps give the device's real rate.
    void start(Float64 zeroSampleTime, UInt64 zeroHostTime, Float64 nominalTicksPerFrame, UInt64 now);
    // A new zero time stamp from the device.
    void update(Float64 zeroSampleTime, UInt64 zeroHostTime);

    // Host time at which the next cycle is due.
    UInt64 nextHostTime() const;
    // The times of the cycle that runs now, `frames` long; moves on to the next one.
    CycleTimes advance(UInt64 now, UInt32 frames, UInt32 inputOffset, UInt32 outputOffset);

    Float64 sampleTimeAt(UInt64 hostTime) const;
    UInt64 hostTimeAt(Float64 sampleTime) const;
    Float64 ticksPerFrame() const { return ticksPerFrame_; }

private:
    Float64 zeroSample_ = 0;
    UInt64 zeroHost_ = 0;
    Float64 ticksPerFrame_ = 1;
    Float64 next_ = 0;
};

} // namespace qm
