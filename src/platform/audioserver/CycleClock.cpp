#include "platform/audioserver/CycleClock.h"

#include <cmath>

namespace qm {

namespace {
// How far (in buffers) the cycles may run from the device's clock before they start over.
constexpr Float64 kMaxDriftBuffers = 4;
} // namespace

void CycleClock::start(Float64 zeroSampleTime, UInt64 zeroHostTime, Float64 nominalTicksPerFrame, UInt64 now)
{
    zeroSample_ = zeroSampleTime;
    zeroHost_ = zeroHostTime;
    ticksPerFrame_ = nominalTicksPerFrame > 0 ? nominalTicksPerFrame : 1;
    next_ = std::floor(sampleTimeAt(now));
}

void CycleClock::update(Float64 zeroSampleTime, UInt64 zeroHostTime)
{
    if (zeroSampleTime == zeroSample_ && zeroHostTime == zeroHost_)
        return;
    if (zeroSampleTime > zeroSample_ && zeroHostTime > zeroHost_) {
        ticksPerFrame_ = static_cast<Float64>(zeroHostTime - zeroHost_) / (zeroSampleTime - zeroSample_);
    }
    zeroSample_ = zeroSampleTime;
    zeroHost_ = zeroHostTime;
}

Float64 CycleClock::sampleTimeAt(UInt64 hostTime) const
{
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
    if (std::fabs(present - next_) > kMaxDriftBuffers * frames)
        next_ = std::floor(present);
    CycleTimes t;
    t.current = next_;
    t.input = next_ - frames - inputOffset;
    t.output = next_ + frames + outputOffset;
    t.hostTime = hostTimeAt(next_);
    t.ticksPerFrame = ticksPerFrame_;
    next_ += frames;
    return t;
}

} // namespace qm
