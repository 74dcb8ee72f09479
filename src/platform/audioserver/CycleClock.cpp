/*
 * Maps between a device's sample times and host time with a straight line: one anchor pair plus a
 * slope in ticks per frame. start sets the line and the first cycle, update moves the anchor and
 * measures the slope again, and advance hands out a cycle and steps to the next. start must come
 * first, since the conversions depend on the anchor it sets.
 */
#include "platform/audioserver/CycleClock.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// How far (in buffers) the cycles may run ahead of the device's clock before they start over.
constexpr Float64 kMaxLeadBuffers = 4;
} // namespace

void CycleClock::start(Float64 zeroSampleTime, UInt64 zeroHostTime, Float64 nominalTicksPerFrame, UInt64 now,
                       Float64 sampleRate, UInt32 gridFrames)
{
    sampleRate_ = sampleRate > 0 ? sampleRate : 48000;
    zeroSample_ = zeroSampleTime;
    zeroHost_ = zeroHostTime;
    // sampleTimeAt divides by this, so it must stay above zero.
    ticksPerFrame_ = nominalTicksPerFrame > 0 ? nominalTicksPerFrame : 1;
    next_ = std::floor(sampleTimeAt(now));
    // Rounds up to the grid: frame 1000 with a grid of 512 becomes 1024, and 1024 stays as it is.
    if (gridFrames > 0)
        next_ = std::ceil(next_ / gridFrames) * gridFrames;
}

void CycleClock::update(Float64 zeroSampleTime, UInt64 zeroHostTime)
{
    if (zeroSampleTime == zeroSample_ && zeroHostTime == zeroHost_)
        return;
    // Both times must have moved forward, or the unsigned difference would wrap or the division
    // hit zero. For example, 48000 frames over 96000000 ticks give 2000 ticks per frame. Otherwise
    // the old slope is kept and only the anchor moves.
    if (zeroSampleTime > zeroSample_ && zeroHostTime > zeroHost_) {
        ticksPerFrame_ = static_cast<Float64>(zeroHostTime - zeroHost_) / (zeroSampleTime - zeroSample_);
    }
    zeroSample_ = zeroSampleTime;
    zeroHost_ = zeroHostTime;
}

Float64 CycleClock::sampleTimeAt(UInt64 hostTime) const
{
    // Subtracts the smaller from the larger, as a host time before the anchor would wrap around in
    // unsigned arithmetic.
    const Float64 dt = hostTime >= zeroHost_ ? static_cast<Float64>(hostTime - zeroHost_)
                                             : -static_cast<Float64>(zeroHost_ - hostTime);
    return zeroSample_ + dt / ticksPerFrame_;
}

UInt64 CycleClock::hostTimeAt(Float64 sampleTime) const
{
    const Float64 t = static_cast<Float64>(zeroHost_) + (sampleTime - zeroSample_) * ticksPerFrame_;
    return t <= 0 ? 0 : static_cast<UInt64>(std::ceil(t));
}

UInt64 CycleClock::nextHostTime() const
{
    return hostTimeAt(next_);
}

CycleTimes CycleClock::advance(UInt64 now, UInt32 frames, UInt32 inputOffset, UInt32 outputOffset)
{
    const Float64 present = sampleTimeAt(now);
    Float64 skipped = 0;
    if (next_ - present > kMaxLeadBuffers * frames) {
        next_ = std::floor(present);
    } else if (present - next_ > kMaxCatchUpSeconds * sampleRate_) {
        // Must be taken before next_ moves. At 48000 Hz the limit is 720000 frames: with next_ at
        // 1000 and the present at 800000.4, skipped is 799000 and the cycle restarts at 800000.
        skipped = std::floor(present) - next_;
        next_ = std::floor(present);
    }
    CycleTimes t;
    t.skipped = skipped;
    t.late = std::max<Float64>(0, present - next_);
    t.current = next_;
    // With next_ at 4096, 512 frames and both offsets 32, input is 3552 and output 4640.
    t.input = next_ - frames - inputOffset;
    t.output = next_ + frames + outputOffset;
    t.hostTime = hostTimeAt(next_);
    t.ticksPerFrame = ticksPerFrame_;
    next_ += frames;
    return t;
}

} // namespace qm
