#include "platform/audioserver/DriftBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace qm;

namespace {

constexpr UInt32 kCycle = 480;
constexpr UInt32 kChunk = 480;

// A producer of a mono ramp (sample n is n), and the puller's record of what it got.
struct Chain {
    DriftBuffer buffer{1, kCycle, 48000 * 4};
    Float32 produced = 0;
    std::vector<Float32> got;
    double worstRatio = 1; // the ratio furthest from 1 that a pull read at

    void push(UInt32 frames)
    {
        std::vector<Float32> chunk(frames);
        for (auto& v : chunk)
            v = produced++;
        buffer.push(chunk.data(), frames);
    }
    void pull(double lateFrames = 0)
    {
        std::vector<Float32> out(kCycle);
        buffer.pull(out.data(), kCycle, lateFrames);
        got.insert(got.end(), out.begin(), out.end());
        worstRatio = std::max(worstRatio, std::fabs(buffer.stats().ratio - 1) + 1);
    }
    // Once the ramp started: every sample follows the one before (none lost, none made up).
    bool continuous() const
    {
        std::size_t i = 0;
        while (i < got.size() && got[i] == 0)
            ++i;
        for (++i; i < got.size(); ++i)
            if (got[i] != got[i - 1] + 1)
                return false;
        return true;
    }
    // What passed was neither squeezed nor stretched, nor broken by a run dry or a drop.
    void expectPassedUntouched() const
    {
        const auto s = buffer.stats();
        EXPECT_EQ(worstRatio, 1.0) << "read at exactly 1 throughout";
        EXPECT_EQ(s.underruns, 0u);
        EXPECT_EQ(s.dropped, 0u);
        EXPECT_TRUE(continuous());
    }
};

} // namespace

// The producer comes late by up to a second (a busy machine); the puller, asked before each cycle,
// waits for it instead of taking silence, and then catches up: every sample passes, unchanged.
TEST(DriftBuffer, ALateProducerIsWaitedForAndNothingIsLostOrMadeUp)
{
    for (const UInt32 lateChunks : {1u, 5u, 20u, 100u}) {
        SCOPED_TRACE(lateChunks);
        Chain c;
        int waits = 0;
        const int period = 100 + static_cast<int>(lateChunks);
        for (int step = 0; step < 3 * period; ++step) {
            // Once a period the producer stalls, then delivers all it owes at once.
            const int phase = step % period;
            if (phase < 50 || phase >= 50 + static_cast<int>(lateChunks)) {
                const int chunks = phase == 50 + static_cast<int>(lateChunks) ? static_cast<int>(lateChunks) + 1 : 1;
                for (int k = 0; k < chunks; ++k)
                    c.push(kChunk);
            }
            // The IO cycles that fell due meanwhile run back to back, each once its input is in.
            const std::size_t due = (static_cast<std::size_t>(step) + 1) * kCycle;
            while (c.got.size() < due) {
                if (c.buffer.pending(kCycle)) {
                    ++waits;
                    break;
                }
                c.pull(static_cast<double>(due - c.got.size() - kCycle));
            }
        }
        const auto s = c.buffer.stats();
        if (lateChunks > 1)
            EXPECT_GT(waits, 0) << "more than the target's worth late is waited for";
        EXPECT_EQ(s.underruns, 0u);
        EXPECT_EQ(s.dropped, 0u);
        EXPECT_EQ(s.silenced, 0u);
        EXPECT_EQ(s.ratio, 1.0) << "the same clock on both sides is read at exactly 1";
        EXPECT_TRUE(c.continuous());
        EXPECT_LE(s.fill, 3.0 * kCycle) << "the delay comes back down once caught up";
    }
}

// On a busy machine the producer's own delay changes and stays changed for seconds (here: it
// delivers 0.3 s late from the start, then on time again). That is no clock drift, which moves the
// fill only a little each second: the buffer keeps reading at exactly 1, so nothing is squeezed
// or stretched.
TEST(DriftBuffer, AProducerWhoseDelayChangesForSecondsIsNoDrift)
{
    for (const bool lateFirst : {true, false}) {
        SCOPED_TRACE(lateFirst ? "late, then on time" : "on time, then late");
        Chain c;
        const int cyclesPerSecond = 48000 / static_cast<int>(kCycle);
        const int lateCycles = 3 * cyclesPerSecond / 10;
        std::size_t delivered = 0; // cycles' worth the producer has delivered
        for (int step = 0; step < 10 * cyclesPerSecond; ++step) {
            const bool late = (step < 3 * cyclesPerSecond) == lateFirst;
            const std::size_t owed = static_cast<std::size_t>(std::max(0, step + 1 - (late ? lateCycles : 0)));
            for (; delivered < owed; ++delivered)
                c.push(kChunk);
            const std::size_t due = (static_cast<std::size_t>(step) + 1) * kCycle;
            while (c.got.size() < due && !c.buffer.pending(kCycle))
                c.pull(static_cast<double>(due - c.got.size() - kCycle));
        }
        c.expectPassedUntouched();
    }
}

// On a busy machine each piece comes late by its own amount: here up to 5 ms for two seconds, then
// up to 100 ms for twelve (in order, as a stream delivers). The pieces are mostly late, so the
// average fill drops by a whole band when the load comes, yet some piece in every half second still
// comes nearly on time. That is no clock drift: the buffer keeps reading at exactly 1, and what passes
// is neither squeezed nor stretched.
TEST(DriftBuffer, PiecesEachLateByTheirOwnAmountAreNoDrift)
{
    Chain c;
    std::mt19937 random(7);
    const double framesPerMs = 48;
    double arrival = 0;        // when the last piece arrived, in frames of the timeline
    std::vector<double> comes; // when each piece arrives
    for (int k = 0; k < 1400; ++k) {
        const double mostLate = (k < 200 ? 5 : 100) * framesPerMs;
        const double late = std::uniform_real_distribution<double>(0, mostLate)(random);
        arrival = std::max(arrival, (k + 1.0) * kChunk + late);
        comes.push_back(arrival);
    }
    std::size_t delivered = 0;
    for (double now = 0; delivered < comes.size(); now += framesPerMs) {
        for (; delivered < comes.size() && comes[delivered] <= now; ++delivered)
            c.push(kChunk);
        // The cycles due by now run once their input is in, as late as they run.
        for (double due = (c.got.size() / kCycle + 1.0) * kCycle; due <= now && !c.buffer.pending(kCycle);
             due += kCycle)
            c.pull(now - due);
    }
    c.expectPassedUntouched();
}

// The producer stops for longer than the puller waits: the puller gives silence as long as the
// outage lasts (the recording keeps its timeline), and when the producer is back it starts again at
// its target, dropping what came too late. The loss is handed out once, with its size.
TEST(DriftBuffer, AnOutageIsFilledWithSilenceOfItsLengthAndReportedOnce)
{
    Chain c;
    for (int i = 0; i < 10; ++i) {
        c.push(kChunk);
        c.pull();
    }
    EXPECT_FALSE(c.buffer.takeLosses().any()) << "starting up is no loss";
    const std::size_t before = c.got.size();
    for (int i = 0; i < 20; ++i)
        c.pull(); // the puller gave up waiting: silence
    const Float32 next = c.produced;
    for (int i = 0; i < 30; ++i) {
        c.push(kChunk);
        c.pull();
    }
    EXPECT_EQ(c.got.size(), before + 50 * kCycle) << "one frame out for every frame of the timeline";
    const auto lost = c.buffer.takeLosses();
    EXPECT_GE(lost.silenced, 20u * kCycle);
    EXPECT_FALSE(c.buffer.takeLosses().any()) << "each event once";
    // After the outage the ramp goes on from what the producer sent after it, without a jump inside.
    std::size_t resumed = before;
    while (resumed < c.got.size() && c.got[resumed] < next)
        ++resumed;
    ASSERT_LT(resumed, c.got.size());
    for (std::size_t i = resumed + 1; i < c.got.size(); ++i)
        ASSERT_EQ(c.got[i], c.got[i - 1] + 1) << "at " << i;

    // Pushes beyond the capacity drop the oldest frames, and that is said once the pushes fit again.
    DriftBuffer small(1, kCycle, 4 * kCycle);
    std::vector<Float32> chunk(kCycle, 0.5f);
    for (int i = 0; i < 6; ++i)
        small.push(chunk.data(), kCycle);
    EXPECT_FALSE(small.takeLosses().any());
    std::vector<Float32> out(kCycle);
    small.pull(out.data(), kCycle);
    small.push(chunk.data(), kCycle / 2);
    EXPECT_EQ(small.takeLosses().dropped, 2u * kCycle);
}

// A producer whose clock runs 0.4 % slow, delivering small pieces as a desktop stream does: the
// puller comes to read below 1, interpolating between frames, so each pull needs one frame past
// the ones it reads. Asked before every cycle, the buffer must count that frame as still to come,
// or a pull it called ready runs dry. Over minutes of its clock, in millisecond steps, not one does.
TEST(DriftBuffer, AReadBelowOneWaitsForTheFrameItInterpolatesTowards)
{
    for (const UInt32 target : {0u, kCycle}) {
        SCOPED_TRACE(target);
        DriftBuffer buffer(1, target, 48000 * 4);
        const double producerRate = 0.996;
        const double framesPerStep = 48; // one millisecond of the puller's clock
        double produced = 0;
        std::uint64_t pushed = 0;
        std::uint64_t pulled = 0; // cycles run
        std::vector<Float32> piece;
        std::vector<Float32> out(kCycle);
        double lowestRatio = 1;
        const int steps = 5 * 60 * 1000; // five minutes
        for (int step = 1; step <= steps; ++step) {
            produced += framesPerStep * producerRate;
            const auto frames = static_cast<UInt32>(produced - static_cast<double>(pushed));
            if (frames > 0) {
                piece.assign(frames, 0.25f);
                buffer.push(piece.data(), frames);
                pushed += frames;
            }
            // The cycles due by now, each once its input is in, late by what fell due after it.
            const double now = step * framesPerStep;
            while (static_cast<double>(pulled + 1) * kCycle <= now && !buffer.pending(kCycle)) {
                buffer.pull(out.data(), kCycle, now - static_cast<double>(pulled + 1) * kCycle);
                ++pulled;
                lowestRatio = std::min(lowestRatio, buffer.stats().ratio);
            }
        }
        const auto s = buffer.stats();
        EXPECT_LT(lowestRatio, 1.0) << "the slow producer made the puller read below 1";
        EXPECT_EQ(s.underruns, 0u);
        EXPECT_EQ(s.silenced, 0u);
        EXPECT_EQ(s.dropped, 0u);
    }
}
