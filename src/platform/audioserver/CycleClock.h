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
    // Frames the cycles jumped over before this one, after a stall longer than they catch up on.
    Float64 skipped = 0;
    // How far behind the device's clock this cycle runs, in frames (0 when on time).
    Float64 late = 0;
};

// Follows one device's clock through its zero time stamps and hands out the times of its IO
// cycles. Cycles are contiguous (each starts where the last one ended): a cycle that comes late
// keeps its place, and the ones after it catch up, so nothing the device delivers meanwhile is
// passed over. Only a stall longer than `kMaxCatchUpSeconds` is jumped over (the next cycle starts
// at the device's present sample time and says how much it skipped); cycles that run ahead of the
// device's clock by more than a few buffers (a rate change) start again at the present as well.
class CycleClock {
public:
    static constexpr Float64 kMaxCatchUpSeconds = 15;

    // `nominalTicksPerFrame` serves until two zero time stamps give the device's real rate. With
    // `gridFrames` the first cycle starts at the next multiple of it on the device's timeline, so
    // that devices on one clock with one cycle length fall due together.
    void start(Float64 zeroSampleTime, UInt64 zeroHostTime, Float64 nominalTicksPerFrame, UInt64 now,
               Float64 sampleRate = 48000, UInt32 gridFrames = 0);
    // A new zero time stamp from the device.
    void update(Float64 zeroSampleTime, UInt64 zeroHostTime);

    // Host time at which the next cycle is due, and its sample time.
    UInt64 nextHostTime() const;
    Float64 nextSampleTime() const { return next_; }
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
    Float64 sampleRate_ = 48000;
};

} // namespace qm
