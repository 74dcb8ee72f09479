#include "platform/audioserver/DriftBuffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qm {

namespace {
// The furthest the read ratio goes from 1; a clock further off than this ends in waits or drops.
constexpr double kMaxCorrection = 0.005;
// The correction at a fill one band beyond the band around the baseline.
constexpr double kGain = 0.002;
// The span over which the highest fill is taken as the level, in pulls (or targets' worth of
// pulled frames, whichever is longer): half a second with the server's cycle.
constexpr double kLevelSpan = 50;
// The level the correction follows moves towards the level now with a time constant of this many
// of the same pulls: seconds, so that the loop stays damped.
constexpr double kSmoothingSpan = 500;
// How many levels the baseline is the mean of, after a start.
constexpr int kSettlingLevels = 4;
} // namespace

DriftBuffer::DriftBuffer(UInt32 channels, UInt32 targetFrames, UInt32 capacityFrames)
    : channels_(std::max<UInt32>(channels, 1)), target_(std::max<UInt32>(targetFrames, 1)),
      capacity_(std::max(capacityFrames, target_ * 2))
{
}

Float32 DriftBuffer::at(std::size_t frame, UInt32 channel) const
{
    // `frame` is below the fill, so the ring wraps at most once: no division per sample.
    std::size_t i = head_ + frame;
    if (i >= ringFrames())
        i -= ringFrames();
    return ring_[i * channels_ + channel];
}

void DriftBuffer::drop(std::size_t frames)
{
    frames = std::min(frames, size_);
    if (frames == 0)
        return;
    head_ = (head_ + frames) % ringFrames();
    size_ -= frames;
}

void DriftBuffer::push(const Float32* frames, UInt32 count)
{
    std::lock_guard lock(mutex_);
    if (ring_.empty())
        ring_.assign(ringFrames() * channels_, 0.0f);
    largestPush_ = std::max(largestPush_, std::min(count, capacity_ / 4));
    if (size_ + count > capacity_) {
        const std::size_t over = std::min<std::size_t>(size_ + count - capacity_, size_);
        drop(over);
        dropped_ += over;
        open_.dropped += over;
        if (count > capacity_) { // more than the whole buffer at once: only its end is kept
            const UInt32 skip = count - capacity_;
            frames += static_cast<std::size_t>(skip) * channels_;
            count = capacity_;
            dropped_ += skip;
            open_.dropped += skip;
        }
    } else if (open_.dropped) {
        finished_.dropped += open_.dropped;
        open_.dropped = 0;
    }
    std::size_t at = (head_ + size_) % ringFrames();
    UInt32 left = count;
    while (left > 0) {
        const auto n = static_cast<UInt32>(std::min<std::size_t>(left, ringFrames() - at));
        std::copy(frames, frames + static_cast<std::size_t>(n) * channels_,
                  ring_.begin() + static_cast<std::ptrdiff_t>(at * channels_));
        frames += static_cast<std::size_t>(n) * channels_;
        left -= n;
        size_ += n;
        at = (at + n) % ringFrames();
    }
}

bool DriftBuffer::pending(UInt32 count) const
{
    std::lock_guard lock(mutex_);
    if (!primed_)
        return false;
    // The frames the next pull reads, and (unless it reads exactly on the frames) the one after
    // them it interpolates towards.
    const bool exact = ratio_ == 1 && phase_ == 0;
    const auto needed = static_cast<std::size_t>(std::ceil(phase_ + count * ratio_)) + (exact ? 0 : 1);
    return size_ < needed;
}

void DriftBuffer::pull(Float32* out, UInt32 count, double lateFrames)
{
    std::lock_guard lock(mutex_);
    const std::size_t samples = static_cast<std::size_t>(count) * channels_;
    if (!primed_) {
        // Starts (again) only with the target in hand, so that ordinary jitter never runs it dry;
        // what is beyond it came while silence was given in its place and would only add delay.
        if (size_ < target_ + count) {
            std::fill(out, out + samples, 0.0f);
            if (playedBefore_) {
                silenced_ += count;
                open_.silenced += count;
            }
            return;
        }
        const std::size_t excess = size_ - (target_ + count);
        drop(excess);
        if (playedBefore_) {
            late_ += excess;
            open_.late += excess;
        }
        if (open_.silenced || open_.late) {
            finished_.silenced += open_.silenced;
            finished_.late += open_.late;
            open_.silenced = open_.late = 0;
        }
        primed_ = true;
        playedBefore_ = true;
        phase_ = 0;
        settledLevels_ = 0;
        settled_ = false;
        levelFrames_ = 0;
        hasLevel_ = false;
        ratio_ = 1;
    }
    // The fill after this pull, as it would be had the puller come on time. Where it settles
    // depends on how the chunks of the pushes and pulls fall against each other, and on how late
    // the producer's pieces come (its own delay), which is no drift: the first seconds after a
    // start only find that level (the baseline), read at exactly 1. From then on the ratio steers
    // only where the level strays from the baseline by more than the band, wide enough for the
    // swing of the chunks; within it the ratio stays exactly 1, so what passes keeps its timing to
    // the sample. Real drift is slow, and the band only lets the delay move by its width first.
    const double sample = static_cast<double>(size_) - count - std::max(0.0, lateFrames);
    const double span = std::max<double>(target_, count);
    const double band = 2 * std::max<double>(span, largestPush_);
    // A producer is only ever late, never early, so the highest fill over half a second is its
    // level on time; a busy machine makes most pieces late, by amounts that change from one second
    // to the next, and only that highest fill stays put. So the level, not the fill of each pull,
    // is what the baseline and the steering follow. Drift moves the level by a few frames a
    // second; when it moves by more than the band from one half second to the next, the delay
    // itself changed (the producer's, for seconds at a time) and the baseline is looked for again
    // instead of squeezing or stretching what passes to get back to the old one.
    levelPeak_ = levelFrames_ > 0 ? std::max(levelPeak_, sample) : sample;
    levelFrames_ += count;
    if (levelFrames_ >= kLevelSpan * span) {
        const double level = levelPeak_;
        levelFrames_ = 0;
        if (hasLevel_ && std::fabs(level - level_) > band) {
            settledLevels_ = 0;
            settled_ = false;
            ratio_ = 1;
        }
        level_ = level;
        hasLevel_ = true;
        if (!settled_) {
            ++settledLevels_;
            smoothedFill_ += (level - smoothedFill_) / settledLevels_; // the mean so far
            baseline_ = smoothedFill_;
            settled_ = settledLevels_ >= kSettlingLevels;
        } else {
            const double alpha = std::min(1.0, kLevelSpan / kSmoothingSpan);
            smoothedFill_ += alpha * (std::clamp(level, baseline_ - 4 * band, baseline_ + 4 * band) - smoothedFill_);
            const double error = smoothedFill_ - baseline_;
            const double beyond = error > band ? error - band : (error < -band ? error + band : 0.0);
            ratio_ = 1 + std::clamp(kGain * beyond / band, -kMaxCorrection, kMaxCorrection);
        }
    }

    UInt32 f = 0;
    double pos = phase_;
    if (ratio_ == 1 && phase_ == 0) {
        // Read at exactly 1 (nearly always): the frames as they came, in at most two pieces of
        // the ring.
        f = static_cast<UInt32>(std::min<std::size_t>(count, size_));
        const std::size_t first = std::min<std::size_t>(f, ringFrames() - head_);
        const auto begin = ring_.begin() + static_cast<std::ptrdiff_t>(head_ * channels_);
        std::copy(begin, begin + static_cast<std::ptrdiff_t>(first * channels_), out);
        std::copy(ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>((f - first) * channels_),
                  out + first * channels_);
        pos = f;
    }
    for (; f < count; ++f) {
        const auto i = static_cast<std::size_t>(pos);
        const auto t = static_cast<Float32>(pos - static_cast<double>(i));
        if (i >= size_ || (t != 0 && i + 1 >= size_))
            break; // ran dry
        for (UInt32 c = 0; c < channels_; ++c) {
            const Float32 a = at(i, c);
            out[static_cast<std::size_t>(f) * channels_ + c] = t == 0 ? a : a + t * (at(i + 1, c) - a);
        }
        pos += ratio_;
    }
    const auto consumed = static_cast<std::size_t>(pos);
    drop(consumed);
    phase_ = pos - static_cast<double>(consumed);
    if (f < count) {
        std::fill(out + static_cast<std::size_t>(f) * channels_, out + samples, 0.0f);
        ++underruns_;
        silenced_ += count - f;
        open_.silenced += count - f;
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
    playedBefore_ = false;
    largestPush_ = 0;
    open_ = {};
}

void DriftBuffer::release()
{
    reset();
    std::lock_guard lock(mutex_);
    std::vector<Float32>().swap(ring_);
}

DriftBuffer::Stats DriftBuffer::stats() const
{
    std::lock_guard lock(mutex_);
    Stats s;
    s.fill = static_cast<double>(size_) - phase_;
    s.ratio = ratio_;
    s.underruns = underruns_;
    s.dropped = dropped_;
    s.silenced = silenced_;
    s.late = late_;
    return s;
}

DriftBuffer::Losses DriftBuffer::takeLosses()
{
    std::lock_guard lock(mutex_);
    return std::exchange(finished_, Losses{});
}

} // namespace qm
