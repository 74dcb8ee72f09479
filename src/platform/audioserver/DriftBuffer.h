#pragma once

#include "platform/corefoundation/CFBase.h"

#include <mutex>
#include <vector>

namespace qm {

// A buffer between two audio clocks that do not quite agree: one side pushes frames as its clock
// delivers them, the other pulls as its clock needs them. It is deep (`capacityFrames`, seconds)
// so that a side that comes late loses nothing, but its delay is set by how full it is kept, near
// `targetFrames`, not by how deep it is.
//
// The puller reads at a ratio slightly off 1 (linear interpolation between frames, at most
// ±0.5 %) while the fill on time (the highest over half a second: a late producer only lowers it)
// stays away from where it settled by more than the jitter of the pushes, so that a clock that runs
// faster or slower by a little keeps the fill near the target; within that band
// it reads at exactly 1, so what passes keeps its timing to the sample. A level that moves faster
// than any clock drifts (the producer's own delay changed) is looked for again, not steered back
// to. A producer that comes late is waited for (`pending`), not replaced: only when the puller
// gives up waiting (the producer stopped) does it get silence, and it starts again at the target
// once the producer is back, dropping what came too late to keep the delay. Beyond
// `capacityFrames` the oldest frames go.
// Every frame dropped or made up is counted (`stats`), and each such event is handed out once
// (`takeLosses`) for the owner to report.
//
// Thread-safe: one producer thread and one consumer thread; each call holds a short lock. The
// memory is taken at the first push and given back by `release`.
class DriftBuffer {
public:
    DriftBuffer(UInt32 channels, UInt32 targetFrames, UInt32 capacityFrames);

    UInt32 channels() const { return channels_; }
    UInt32 targetFrames() const { return target_; }

    // Interleaved frames in.
    void push(const Float32* frames, UInt32 count);
    // `count` interleaved frames out (silence where there is nothing to give). `lateFrames`: how far
    // behind its own clock the puller is (it waited for late input and now catches up); what it
    // would hold on time is what steers the ratio.
    void pull(Float32* out, UInt32 count, double lateFrames = 0);
    // True while the puller is playing and the next `count` frames have not all arrived: they are
    // late, and a pull now would have to make them up with silence.
    bool pending(UInt32 count) const;
    // Empties the buffer; the next pull waits for the target again.
    void reset();
    // As `reset`, and gives the memory back.
    void release();

    struct Stats {
        double fill = 0;      // frames waiting, counting the fraction the puller is between
        double ratio = 1;     // frames read per frame given, in the last pull
        UInt64 underruns = 0; // pulls that ran dry while playing
        UInt64 dropped = 0;   // frames dropped at the capacity
        UInt64 silenced = 0;  // frames of silence given after running dry, until playing again
        UInt64 late = 0;      // frames dropped when playing again, having come too late
    };
    Stats stats() const;

    // A finished loss event: frames dropped at the capacity (reported once the pushes fit again),
    // or frames the puller made up with silence and the late frames it dropped (reported once it
    // plays again). Empty (all zero) when nothing happened since the last call.
    struct Losses {
        UInt64 dropped = 0;
        UInt64 silenced = 0;
        UInt64 late = 0;
        bool any() const { return dropped || silenced || late; }
    };
    Losses takeLosses();

private:
    Float32 at(std::size_t frame, UInt32 channel) const;
    void drop(std::size_t frames);
    std::size_t ringFrames() const { return static_cast<std::size_t>(capacity_) + 1; }

    const UInt32 channels_;
    const UInt32 target_;
    const UInt32 capacity_;
    mutable std::mutex mutex_;
    std::vector<Float32> ring_; // capacity_ + 1 frames once used
    std::size_t head_ = 0;      // first frame waiting
    std::size_t size_ = 0;      // frames waiting
    double phase_ = 0;          // how far past the first frame the puller is, in [0, 1)
    double smoothedFill_ = 0;
    double baseline_ = 0;       // where the level settled after the start
    int settledLevels_ = 0;     // levels taken since the start, while the baseline is looked for
    bool settled_ = false;
    double levelPeak_ = 0;      // the highest fill in the half second so far
    double levelFrames_ = 0;    // pulled in that half second
    double level_ = 0;          // the highest fill in the half second before
    bool hasLevel_ = false;
    double ratio_ = 1;
    UInt32 largestPush_ = 0;
    bool primed_ = false;
    bool playedBefore_ = false;
    UInt64 underruns_ = 0;
    UInt64 dropped_ = 0;
    UInt64 silenced_ = 0;
    UInt64 late_ = 0;
    Losses open_;     // the event in progress
    Losses finished_; // events finished since `takeLosses`
};

} // namespace qm
