// What is written to either device's output comes back as either device's input, through the ring.

#include "DriverHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qmtest {
namespace {

// Drives DoIOOperation directly with chosen sample times and compares what is read with what was
// written. Both devices share a ring of 65536 stereo frames, which exists while at least one of
// them is started, so most tests call StartIO first. A sample time modulo 65536 gives the ring
// frame, and the time of the last write decides whether a span is still fresh. Reads without fresh
// data return silence and success, whereas writes that cannot be stored are refused.
constexpr UInt32 kRead = QM_4CC('r', 'e', 'a', 'd');
constexpr UInt32 kWrite = QM_4CC('r', 'i', 't', 'e');

class LoopbackTest : public DriverTest {
protected:

    // Samples are interleaved left and right, so the frame count is half the vector's size. With
    // the default current time of 0, a span that ends after time 0 is not in the past.
    OSStatus write(AudioObjectID device, Float64 outputTime, std::vector<Float32>& frames, Float64 currentTime = 0)
    {
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mOutputTime.mSampleTime = outputTime;
        cycle.mCurrentTime.mSampleTime = currentTime;
        return h().fn().DoIOOperation(h().driver(), device, 7, 0, kWrite, static_cast<UInt32>(frames.size() / 2), &cycle,
                                      frames.data(), nullptr);
    }
    // The buffer starts at 123 in every sample, so silence has to be written by the driver and
    // cannot be left over. The contents are returned even when the call is expected to fail.
    std::vector<Float32> read(AudioObjectID device, Float64 inputTime, UInt32 frames, OSStatus expected = 0)
    {
        AudioServerPlugInIOCycleInfo cycle{};
        cycle.mInputTime.mSampleTime = inputTime;
        std::vector<Float32> buffer(frames * 2, 123.0f);
        EXPECT_EQ(h().fn().DoIOOperation(h().driver(), device, 4, 0, kRead, frames, &cycle, buffer.data(), nullptr),
                  expected);
        return buffer;
    }
    // Left rises from `base`, right falls from -`base`: every sample and channel is distinct.
    static std::vector<Float32> ramps(UInt32 frames, Float32 base)
    {
        std::vector<Float32> v(frames * 2);
        for (UInt32 i = 0; i < frames; ++i) {
            // With base 1000 the first frames are 1000, -1000.5 and 1001, -1001.5. The extra half
            // makes the channels differ in size as well as in sign, so swapped channels or a shift
            // by one frame cannot compare equal.
            v[2 * i] = base + static_cast<Float32>(i);
            v[2 * i + 1] = -base - static_cast<Float32>(i) - 0.5f;
        }
        return v;
    }
    static std::vector<Float32> scaled(std::vector<Float32> v, Float32 k)
    {
        for (auto& x : v)
            x *= k;
        return v;
    }
    static std::vector<Float32> zeros(UInt32 frames) { return std::vector<Float32>(frames * 2, 0.0f); }
};

TEST_F(LoopbackTest, WriteComesBackAcrossTheRingsWrapOnEitherDevice)
{
    ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    auto data = ramps(512, 1000);
    // 65280 is 256 frames before the ring's end, so the 512 frames are split into two equal parts
    // at the wrap.
    ASSERT_EQ(write(3, 65280, data), 0);
    EXPECT_EQ(read(3, 65280, 512), data);
    EXPECT_EQ(read(12, 65280, 512), data);
    // The second half went to the start of the ring: sample time 65536 is ring frame 0.
    const std::vector<Float32> secondHalf(data.begin() + 512, data.end());
    EXPECT_EQ(read(12, 65536, 256), secondHalf);
    // An offset of 100 frames is 200 samples into the vector, and the remaining 412 frames end
    // exactly where the write ended.
    EXPECT_EQ(read(3, 65280 + 100, 412), std::vector<Float32>(data.begin() + 200, data.end()));
    EXPECT_EQ(h().fn().StopIO(h().driver(), 3, 0), 0);
}

TEST_F(LoopbackTest, VolumeScalesWhatIsReadAndMuteSilencesAndWipes)
{
    ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    auto data = ramps(256, 3);
    ASSERT_EQ(write(3, 0, data), 0);
    ASSERT_EQ(h().set(8, fourcc("lcsv"), 0.5f), 0); // 10^(-1.6)
    // About 0.0251, so the first left sample, 3, is read as roughly 0.0754. The comparison allows
    // for rounding, as the driver may compute the factor in another way.
    const Float32 amplitude = std::pow(10.0f, -1.6f);
    const auto got = read(12, 0, 256);
    const auto want = scaled(data, amplitude);
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_FLOAT_EQ(got[i], want[i]) << i;
    // 0 dB is a factor of 1. Getting the original samples back shows that the volume is applied
    // when reading, not when writing.
    ASSERT_EQ(h().set(5, fourcc("lcdv"), 0.0f), 0);
    EXPECT_EQ(read(3, 0, 256), data) << "the ring keeps the level that was written";

    // Muting does more than silence the read: it clears the span in the ring, so unmuting later
    // does not bring back old audio.
    ASSERT_EQ(h().set(9, fourcc("bcvl"), UInt32{1}), 0);
    EXPECT_EQ(read(3, 0, 256), zeros(256));
    ASSERT_EQ(h().set(9, fourcc("bcvl"), UInt32{0}), 0);
    EXPECT_EQ(read(3, 0, 256), zeros(256)) << "the muted read wiped the ring";
}

TEST_F(LoopbackTest, ReadsWithoutFreshDataAreSilence)
{
    ASSERT_EQ(h().fn().StartIO(h().driver(), 12, 0), 0);
    EXPECT_EQ(read(12, 0, 64), zeros(64)) << "nothing written yet";

    auto first = ramps(512, 7);
    ASSERT_EQ(write(3, 0, first), 0);
    // The read covers frames 1 to 512 while the write ended with 511. A single missing frame makes
    // the whole span silent instead of returning the part that is there.
    EXPECT_EQ(read(3, 1, 512), zeros(512)) << "the span's end is not written yet";
    EXPECT_EQ(read(3, 0, 512), zeros(512)) << "the read without fresh data wiped the ring";

    ASSERT_EQ(write(3, 0, first), 0);
    auto later = ramps(512, 90000);
    // This write ends at 70512, so the oldest time still valid is 70512 - 65536 = 4976. It lands
    // at ring frame 4464 and does not overwrite frames 0 to 511. Just the time check keeps the
    // first block from being heard again.
    ASSERT_EQ(write(3, 70000, later), 0); // more than a ring ahead of the first write
    EXPECT_EQ(read(3, 0, 512), zeros(512)) << "older than the ring: stale audio must not come back";

    ASSERT_EQ(write(3, 80000, later), 0);
    const std::vector<Float32> lastFrame(later.end() - 2, later.end());
    EXPECT_EQ(read(3, 80511, 1), lastFrame);
    // 80511 and 14975 share ring frame 14975. The last write ended at 80512, which makes 14976 the
    // oldest valid time, so this read is too old by a single frame.
    EXPECT_EQ(read(3, 80511 - 65536, 1), zeros(1)) << "the same ring frame, a lap earlier: stale";
}

TEST_F(LoopbackTest, AWriteWhoseSpanIsPastIsRefusedAndChangesNothing)
{
    ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    auto data = ramps(512, 5);
    ASSERT_EQ(write(3, 400, data), 0);
    auto other = ramps(512, 50000);
    // The span runs from 400 to 912 and the current time is 1000, so the data would arrive too
    // late to be played.
    EXPECT_EQ(write(3, 400, other, 1000), kAudioHardwareUnspecifiedError);
    EXPECT_EQ(write(3, 400, other, 912), 0) << "the span ends exactly now: still in time";
    EXPECT_EQ(write(3, 400, data, 911.5), 0);
    EXPECT_EQ(read(3, 400, 512), data);
}

TEST_F(LoopbackTest, SampleTimesOfEveryKind)
{
    ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    // The first cycle after StartIO reads before time 0.
    EXPECT_EQ(read(3, -512, 512), zeros(512));
    auto data = ramps(512, 11);
    // Time -256 maps to ring frame 65280. A plain remainder in C++ would be negative here, so
    // negative times need care when the ring position is worked out.
    ASSERT_EQ(write(3, -256, data), 0); // the end of the ring, then its start
    EXPECT_EQ(read(12, -256, 512), data);
    EXPECT_EQ(read(12, 0, 256), std::vector<Float32>(data.begin() + 512, data.end()));
    // A fractional time maps to the frame it falls in.
    ASSERT_EQ(write(3, 1000.75, data), 0);
    // 1000.75 and 1000.25 both lie in frame 1000, so the write and the read meet although their
    // times differ.
    EXPECT_EQ(read(3, 1000.25, 512), data);

    const Float64 nan = std::numeric_limits<Float64>::quiet_NaN();
    const Float64 inf = std::numeric_limits<Float64>::infinity();
    // Converting NaN or an infinity to an integer is undefined in C++, so these times must be
    // sorted out before a ring position is derived. The same holds for 1e300 below, which is
    // finite but does not fit in 64 bits.
    for (Float64 t : {nan, inf, -inf}) {
        EXPECT_EQ(read(3, t, 512), zeros(512));
        EXPECT_EQ(write(3, t, data), kAudioHardwareIllegalOperationError);
    }
    EXPECT_EQ(read(3, 1e300, 512), zeros(512));
    EXPECT_EQ(read(3, -1e300, 16), zeros(16));
    // 1e15 is below 2^53, so a Float64 still holds each single frame number exactly and a
    // long-running clock keeps working.
    ASSERT_EQ(write(3, 1e15, data), 0);
    EXPECT_EQ(read(3, 1e15, 512), data);
}

TEST_F(LoopbackTest, OversizedOrRinglessIOTouchesNoRing)
{
    // No ring before StartIO: reads are silence, writes are refused.
    auto data = ramps(64, 1);
    EXPECT_EQ(read(3, 0, 64), zeros(64));
    EXPECT_EQ(write(3, 0, data), kAudioHardwareIllegalOperationError);

    ASSERT_EQ(h().fn().StartIO(h().driver(), 3, 0), 0);
    auto whole = ramps(65536, 0);
    ASSERT_EQ(write(3, 0, whole), 0) << "a whole ring fits";
    EXPECT_EQ(read(3, 0, 65536), whole);
    auto tooMany = ramps(65537, 9);
    EXPECT_EQ(write(3, 65536, tooMany), kAudioHardwareIllegalOperationError);
    // The read is refused, yet the buffer is cleared, so a caller that ignores the status plays
    // silence.
    EXPECT_EQ(read(3, 0, 65537, kAudioHardwareIllegalOperationError), zeros(65537));
    EXPECT_EQ(read(3, 0, 65536), whole) << "the refused IO left the ring alone";

    AudioServerPlugInIOCycleInfo cycle{};
    EXPECT_EQ(h().fn().DoIOOperation(h().driver(), 3, 4, 0, kRead, 16, &cycle, nullptr, nullptr),
              kAudioHardwareIllegalOperationError);
    float buffer[32];
    EXPECT_EQ(h().fn().DoIOOperation(h().driver(), 3, 4, 0, kRead, 16, nullptr, buffer, nullptr),
              kAudioHardwareIllegalOperationError);
    // Operations other than read and write return success before the NULL cycle and buffer matter.
    EXPECT_EQ(h().fn().DoIOOperation(h().driver(), 3, 4, 0, QM_4CC('m', 'i', 'x', 'o'), 16, nullptr, nullptr, nullptr), 0);
}

// The ring is shared and its life depends on both devices: the first start brings it up and the
// last stop takes it away. Starts are counted per device, so a device reports that it is running
// until each start has been matched by a stop, and a stop without a start is refused.
TEST_F(LoopbackTest, StartAndStopSequences)
{
    auto& f = h().fn();
    auto d = h().driver();
    auto running = [&] { return std::pair{h().get<UInt32>(3, fourcc("goin")), h().get<UInt32>(12, fourcc("goin"))}; };
    auto data = ramps(128, 42);

    EXPECT_EQ(f.StopIO(d, 3, 0), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(f.StartIO(d, 3, 0), 0);
    EXPECT_EQ(running(), (std::pair{1u, 0u}));
    ASSERT_EQ(write(3, 0, data), 0);
    EXPECT_EQ(f.StartIO(d, 12, 0), 0);
    EXPECT_EQ(running(), (std::pair{1u, 1u}));
    EXPECT_EQ(read(12, 0, 128), data) << "starting the second device keeps the ring";
    ASSERT_EQ(write(3, 0, data), 0);
    EXPECT_EQ(f.StopIO(d, 3, 0), 0);
    EXPECT_EQ(running(), (std::pair{0u, 1u}));
    EXPECT_EQ(read(12, 0, 128), data) << "the ring stays while device 12 runs";
    EXPECT_EQ(f.StopIO(d, 3, 0), kAudioHardwareIllegalOperationError);
    EXPECT_EQ(f.StopIO(d, 12, 0), 0);
    EXPECT_EQ(running(), (std::pair{0u, 0u}));
    EXPECT_EQ(write(3, 128, data), kAudioHardwareIllegalOperationError) << "the ring is gone";

    // Restarting gives a zeroed ring (the last write time is kept, so the span counts as written).
    EXPECT_EQ(f.StartIO(d, 12, 0), 0);
    EXPECT_EQ(read(3, 0, 128), zeros(128));
    EXPECT_EQ(f.StartIO(d, 12, 0), 0);
    EXPECT_EQ(f.StopIO(d, 12, 0), 0);
    EXPECT_EQ(running(), (std::pair{0u, 1u})) << "starts are counted";
    EXPECT_EQ(f.StopIO(d, 12, 0), 0);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines macros for its sanitizers, while Clang answers through __has_feature. That query
// sits in an #if of its own because a compiler without it could not parse the expression.
#define QM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QM_SANITIZED 1
#endif
#endif

TEST_F(LoopbackTest, FailedRingAllocationFailsStartIO)
{
#ifdef QM_SANITIZED
    GTEST_SKIP() << "sanitizers reserve their own address space: the limit below cannot be set";
#else
    // In a child: cap the address space just above what is in use, so that the ring cannot be had.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        // The first field of statm is the total size of the process in pages. It is read before
        // the limit is set, as opening a file needs memory too.
        if (FILE* f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        // 64 KiB of headroom is far less than the ring needs: 65536 frames of two Float32 samples
        // take 512 KiB.
        const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 64 * 1024;
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        const OSStatus start = h().fn().StartIO(h().driver(), 3, 0);
        // A failed assertion in the child would not reach the parent, so each check has its own
        // exit code. _exit also skips the exit handlers and the flushing of buffers inherited from
        // the parent.
        if (start != kAudioHardwareUnspecifiedError)
            _exit(1);
        // Starting at 9 makes a read that writes nothing count as a failure. After the failed
        // start the device must report that it is not running.
        UInt32 running = 9, size = 0;
        const AudioObjectPropertyAddress a{fourcc("goin"), kGlobal, 0};
        h().fn().GetPropertyData(h().driver(), 3, 0, &a, 0, nullptr, 4, &size, &running);
        if (running != 0)
            _exit(2);
        float buffer[4] = {1, 1, 1, 1};
        AudioServerPlugInIOCycleInfo cycle{};
        if (h().fn().DoIOOperation(h().driver(), 3, 4, 0, kWrite, 2, &cycle, buffer, nullptr) !=
            kAudioHardwareIllegalOperationError)
            _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
} // namespace qmtest
