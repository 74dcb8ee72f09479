/*
 * Stores written audio in one growing interleaved buffer behind a mutex, so that one thread can
 * write while another inspects the result; reading from it gives silence.
 */
#include "platform/audioserver/CapturingSpeaker.h"

#include <cstring>

namespace qm {

CapturingSpeaker::CapturingSpeaker(Info info) : HardwareDevice(std::move(info)) {}

void CapturingSpeaker::read(Float64, UInt32 frames, Float32* out)
{
    std::memset(out, 0, sizeof(Float32) * frames * info().inputChannels);
}

void CapturingSpeaker::write(Float64 sampleTime, UInt32 frames, const Float32* in)
{
    std::lock_guard lock(mutex_);
    // A negative value marks that nothing was written since the last clear, so later writes leave
    // the first time alone.
    if (firstSampleTime_ < 0)
        firstSampleTime_ = sampleTime;
    // Widened before multiplying so the count can't wrap at 32 bits; 512 frames of 2 channels
    // append 1024 samples.
    samples_.insert(samples_.end(), in, in + static_cast<std::size_t>(frames) * info().outputChannels);
}

std::vector<Float32> CapturingSpeaker::captured() const
{
    std::lock_guard lock(mutex_);
    return samples_;
}

UInt64 CapturingSpeaker::framesCaptured() const
{
    std::lock_guard lock(mutex_);
    // A device without output channels reports 0 instead of dividing by zero.
    return info().outputChannels ? samples_.size() / info().outputChannels : 0;
}

Float64 CapturingSpeaker::firstSampleTime() const
{
    std::lock_guard lock(mutex_);
    return firstSampleTime_;
}

void CapturingSpeaker::clear()
{
    std::lock_guard lock(mutex_);
    samples_.clear();
    firstSampleTime_ = -1;
}

} // namespace qm
