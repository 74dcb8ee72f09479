#include "platform/audioserver/DriftBuffer.h"

#include <algorithm>
#include <cmath>

namespace qm {

namespace {
// The furthest the read ratio goes from 1; a clock further off than this ends in drops or
// silence, as it would without the buffer.
constexpr double kMaxCorrection = 0.005;
// The correction at a fill one target away from the target. The target is only two IO cycles, so
// the fill must settle close to it: 0.1 % of drift settles a thirtieth of the target away, and the
// loop stays damped with the smoothing below.
constexpr double kGain = 0.03;
// How quickly the fill the correction follows moves towards the fill now (per pull): smooths the
// steps that chunked pushes and pulls make.
constexpr double kSmoothing = 0.05;
} // namespace

DriftBuffer::DriftBuffer(UInt32 channels, UInt32 targetFrames, UInt32 capacityFrames)
    : channels_(std::max<UInt32>(channels, 1)), target_(std::max<UInt32>(targetFrames, 1)),
      capacity_(std::max(capacityFrames, target_ * 2)),
      ring_(static_cast<std::size_t>(capacity_ + 1) * channels_, 0.0f)
{
}

Float32 DriftBuffer::at(std::size_t frame, UInt32 channel) const
{
    return ring_[((head_ + frame) % (capacity_ + 1)) * channels_ + channel];
}

void DriftBuffer::drop(std::size_t frames)
{
    frames = std::min(frames, size_);
    head_ = (head_ + frames) % (capacity_ + 1);
    size_ -= frames;
}

void DriftBuffer::push(const Float32* frames, UInt32 count)
{
    std::lock_guard lock(mutex_);
    const std::size_t slots = capacity_ + 1;
    for (UInt32 f = 0; f < count; ++f) {
        if (size_ == capacity_) {
            drop(1);
            ++dropped_;
        }
        const std::size_t at = (head_ + size_) % slots;
        std::copy(frames + static_cast<std::size_t>(f) * channels_, frames + static_cast<std::size_t>(f + 1) * channels_,
                  ring_.begin() + static_cast<std::ptrdiff_t>(at * channels_));
        ++size_;
    }
}

void DriftBuffer::pull(Float32* out, UInt32 count)
{
    std::lock_guard lock(mutex_);
    const std::size_t samples = static_cast<std::size_t>(count) * channels_;
    if (!primed_) {
        // Starts (again) only with the target in hand, so that ordinary jitter never runs it dry.
        if (size_ < target_ + count) {
            std::fill(out, out + samples, 0.0f);
            return;
        }
        primed_ = true;
        phase_ = 0;
        smoothedFill_ = static_cast<double>(size_);
    }
    smoothedFill_ += kSmoothing * (static_cast<double>(size_) - smoothedFill_);
    const double error = (smoothedFill_ - target_) / target_;
    ratio_ = 1 + std::clamp(kGain * error, -kMaxCorrection, kMaxCorrection);

    UInt32 f = 0;
    double pos = phase_;
    for (; f < count; ++f) {
        const auto i = static_cast<std::size_t>(pos);
        if (i + 1 >= size_)
            break; // ran dry
        const auto t = static_cast<Float32>(pos - static_cast<double>(i));
        for (UInt32 c = 0; c < channels_; ++c) {
            const Float32 a = at(i, c);
            out[static_cast<std::size_t>(f) * channels_ + c] = a + t * (at(i + 1, c) - a);
        }
        pos += ratio_;
    }
    const auto consumed = static_cast<std::size_t>(pos);
    drop(consumed);
    phase_ = pos - static_cast<double>(consumed);
    if (f < count) {
        std::fill(out + static_cast<std::size_t>(f) * channels_, out + samples, 0.0f);
        ++underruns_;
        primed_ = false;
    }
}

void DriftBuffer::reset()
{
    std::lock_guard lock(mutex_);
    head_ = 0;
    size_ = 0;
    phase_ = 0;
    ratio_ = 1;
    primed_ = false;
}

DriftBuffer::Stats DriftBuffer::stats() const
{
    std::lock_guard lock(mutex_);
    Stats s;
    s.fill = static_cast<double>(size_) - phase_;
    s.ratio = ratio_;
    s.underruns = underruns_;
    s.dropped = dropped_;
    return s;
}

} // namespace qm
