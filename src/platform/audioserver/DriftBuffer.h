#pragma once

#include "platform/corefoundation/CFBase.h"

#include <mutex>
#include <vector>

namespace qm {

// A small bounded buffer between two audio clocks that do not quite agree: one side pushes frames
// as its clock delivers them, the other pulls as its clock needs them. The puller reads at a ratio
// slightly off 1 (linear interpolation between frames, at most ±0.5 %), steered by how full the
// buffer is, so that a clock running faster or slower by a little keeps the buffer near its target
// instead of overflowing or running dry: no frames are dropped or repeated, so no clicks, and the
// delay stays near `targetFrames`. Only when the producer stops (or runs far off) does the puller
// get silence, and it waits for the target again before it plays on; beyond `capacityFrames` the
// oldest frames are dropped.
//
// Thread-safe: one producer thread and one consumer thread; each call holds a short lock.
class DriftBuffer {
public:
    DriftBuffer(UInt32 channels, UInt32 targetFrames, UInt32 capacityFrames);

    UInt32 channels() const { return channels_; }

    // Interleaved frames in.
    void push(const Float32* frames, UInt32 count);
    // `count` interleaved frames out (silence where there is nothing to give).
    void pull(Float32* out, UInt32 count);
    // Empties the buffer; the next pull waits for the target again.
    void reset();

    struct Stats {
        double fill = 0;      // frames waiting, counting the fraction the puller is between
        double ratio = 1;     // frames read per frame given, in the last pull
        UInt64 underruns = 0; // pulls that ran dry
        UInt64 dropped = 0;   // frames dropped at the capacity
    };
    Stats stats() const;

private:
    Float32 at(std::size_t frame, UInt32 channel) const;
    void drop(std::size_t frames);

    const UInt32 channels_;
    const UInt32 target_;
    const UInt32 capacity_;
    mutable std::mutex mutex_;
    std::vector<Float32> ring_; // capacity_ + 1 frames
    std::size_t head_ = 0;      // first frame waiting
    std::size_t size_ = 0;      // frames waiting
    double phase_ = 0;          // how far past the first frame the puller is, in [0, 1)
    double smoothedFill_ = 0;
    double ratio_ = 1;
    bool primed_ = false;
    UInt64 underruns_ = 0;
    UInt64 dropped_ = 0;
};

} // namespace qm
