// ctest-labels: nonui tsan
#include "platform/audiotoolbox/DeviceAudioQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace qm;
using namespace std::chrono_literals;

namespace {

// A device whose IO thread is the test's own: `deliver` calls the sink as an IO cycle would.
class ManualSource final : public AudioInputSource {
public:
    // Passing false makes start() refuse and never store the sink, which is how a test gets a
    // device that exists but cannot be started.
    explicit ManualSource(bool startSucceeds = true) : startSucceeds_(startSucceeds) {}
    bool start(Sink sink) override
    {
        std::lock_guard lock(mutex_);
        if (!startSucceeds_)
            return false;
        sink_ = std::move(sink);
        return true;
    }
    // Takes the mutex that deliver() holds during the sink call, so it returns only after a
    // delivery in progress has finished, and later deliveries find no sink.
    void stop() override
    {
        std::lock_guard lock(mutex_);
        sink_ = nullptr;
    }
    // The sink runs with mutex_ held, so a sink that called start() or stop() on this source would
    // deadlock. Audio delivered while no sink is set is discarded.
    void deliver(const PcmLayout& layout, const void* data, std::size_t frames)
    {
        std::lock_guard lock(mutex_);
        if (sink_)
            sink_(layout, data, frames);
    }

private:
    std::mutex mutex_;
    Sink sink_;
    bool startSucceeds_;
};

// What the callback saw, shared with the test thread.
struct Capture {
    // Guards the three vectors and reenqueue once the queue runs. onBuffer reads `during` without
    // it, so a test has to set that one before start().
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int16_t> samples;
    std::vector<uint32_t> sizes;
    std::vector<std::thread::id> threads;
    bool reenqueue = true;
    std::function<void()> during; // runs inside the callback

    // Counts every sample since the Capture was made, not since the last start or wait, so
    // successive waits pass running totals such as 320, 640, 960. Returns false after ten seconds
    // instead of hanging the test.
    bool waitForSamples(std::size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return samples.size() >= n; });
    }
};

void onBuffer(void* userData, AudioQueue& queue, AudioQueueBuffer* buffer)
{
    auto* capture = static_cast<Capture*>(userData);
    // Called before the mutex is taken, so a test can block in here and still read the capture
    // from its own thread.
    if (capture->during)
        capture->during();
    bool again = false;
    {
        std::lock_guard lock(capture->mutex);
        const auto* s = reinterpret_cast<const int16_t*>(buffer->data.get());
        // byteSize counts bytes and a sample takes two, so a full 640-byte buffer adds 320
        // samples.
        capture->samples.insert(capture->samples.end(), s, s + buffer->byteSize / 2);
        capture->sizes.push_back(buffer->byteSize);
        capture->threads.push_back(std::this_thread::get_id());
        again = capture->reenqueue;
    }
    capture->changed.notify_all();
    // Enqueued after the lock is released, so the capture's mutex is never held during a call into
    // the queue. A waiting test can therefore wake before this buffer is back in the queue.
    if (again)
        queue.enqueueBuffer(buffer);
}

// Same rate and channel count as clientFormat(), which leaves only the step from float to 16-bit
// integer to convert.
constexpr PcmLayout kMono16k{16000, 1, SampleFormat::Float32};

// What the recorder asks for: packed signed 16-bit mono linear PCM at 16 kHz.
AudioStreamBasicDescription clientFormat()
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = 16000;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 2;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 2;
    f.mChannelsPerFrame = 1;
    f.mBitsPerChannel = 16;
    return f;
}

// Ties one queue to its hand-driven source and its capture. `source` is only borrowed, since the
// owning pointer goes to the factory, and the callback gets the address of `capture`, so a Rig
// must stay where it was built.
struct Rig {
    ManualSource* source = nullptr;
    std::unique_ptr<AudioQueue> queue;
    Capture capture;

    explicit Rig(bool startSucceeds = true)
    {
        DeviceAudioQueueFactory factory([&]() {
            auto s = std::make_unique<ManualSource>(startSucceeds);
            source = s.get();
            return s;
        });
        // A fatal ASSERT cannot be used in a constructor, so a failure here is recorded but does
        // not stop the test.
        EXPECT_EQ(factory.newInput(clientFormat(), onBuffer, &capture, queue), 0);
    }
    // The default of 640 bytes holds 320 mono frames, 20 ms at 16 kHz.
    void enqueue(int count, uint32_t bytes = 640)
    {
        for (int i = 0; i < count; ++i) {
            AudioQueueBuffer* b = nullptr;
            ASSERT_EQ(queue->allocateBuffer(bytes, &b), 0);
            ASSERT_EQ(queue->enqueueBuffer(b), 0);
        }
    }
};

std::vector<float> ramp(std::size_t n, int from)
{
    std::vector<float> v(n);
    // Dividing by 32768 is exact in float for these small integers, so the conversion back to 16
    // bits must give the same numbers: -1600 becomes -0.048828125 and returns as -1600.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(from + int(i)) / 32768.0f;
    return v;
}

} // namespace

TEST(DeviceAudioQueue, FillsWholeBuffersInOrderOnItsOwnThread)
{
    Rig rig;
    rig.enqueue(3);
    ASSERT_EQ(rig.queue->start(), 0);
    // Device cycles of odd sizes from a device thread; at the client's rate nothing is resampled,
    // so the samples come out exactly as delivered.
    const auto audio = ramp(3200, -1600);
    std::thread device([&] {
        std::size_t at = 0;
        // The sizes add up to 3200 frames, ten buffers of 320, and most buffer ends fall inside a
        // cycle. With three buffers allocated, the test passes only if the callback's re-enqueued
        // buffers are filled again.
        for (std::size_t n : {1, 333, 640, 1000, 7, 1219}) {
            rig.source->deliver(kMono16k, audio.data() + at, n);
            at += n;
        }
    });
    ASSERT_TRUE(rig.capture.waitForSamples(3200));
    // Read before join(), because a joined std::thread reports the empty id and the comparison
    // below would then hold for any callback thread.
    const auto deviceThread = device.get_id();
    device.join();
    ASSERT_EQ(rig.queue->stop(), 0);

    std::lock_guard lock(rig.capture.mutex);
    ASSERT_EQ(rig.capture.samples.size(), 3200u);
    for (std::size_t i = 0; i < 3200; ++i)
        ASSERT_EQ(rig.capture.samples[i], int(i) - 1600) << i;
    for (auto size : rig.capture.sizes)
        EXPECT_EQ(size, 640u);
    for (auto id : rig.capture.threads) {
        EXPECT_NE(id, std::this_thread::get_id());
        EXPECT_NE(id, deviceThread);
        EXPECT_EQ(id, rig.capture.threads.front());
    }
}

TEST(DeviceAudioQueue, ConvertsTheLoopbackFormatAndFollowsARateChange)
{
    Rig rig;
    rig.enqueue(3);
    ASSERT_EQ(rig.queue->start(), 0);
    for (double rate : {48000.0, 96000.0}) {
        // Half a second of a constant stereo level: 0.25 left, 0.75 right, averaging to 0.5.
        std::vector<float> block(static_cast<std::size_t>(rate) / 2 * 2);
        for (std::size_t i = 0; i < block.size(); i += 2) {
            block[i] = 0.25f;
            block[i + 1] = 0.75f;
        }
        rig.source->deliver({rate, 2, SampleFormat::Float32}, block.data(), block.size() / 2);
    }
    // Each half second comes to about 8000 samples at 16 kHz, about 16000 for both rates. Waiting
    // for 14000 leaves room for a partly filled last buffer and for resampler delay; of the
    // indices checked below, two fall in each rate's part.
    ASSERT_TRUE(rig.capture.waitForSamples(14000));
    rig.queue->stop();
    std::lock_guard lock(rig.capture.mutex);
    // Well after each resampler's start-up the level is steady at half scale.
    for (std::size_t i : {4000u, 7000u, 12000u, 13500u})
        EXPECT_NEAR(rig.capture.samples[i], 16384, 40) << i;
}

TEST(DeviceAudioQueue, StopReturnsOnlyOnceNoCallbackIsRunning)
{
    Rig rig;
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    rig.capture.during = [&] {
        // Only the first callback blocks; any later one would just raise the count that is checked
        // at the end.
        if (calls.fetch_add(1) == 0) {
            inside = true;
            entered.set_value();
            released.wait();
            inside = false;
        }
    };
    rig.enqueue(3);
    ASSERT_EQ(rig.queue->start(), 0);
    // 640 frames fill two buffers: the first is held in the callback while the second one's audio
    // waits.
    const auto audio = ramp(640, 0);
    rig.source->deliver(kMono16k, audio.data(), audio.size());
    entered.get_future().wait();

    // stop() has to run on another thread, because this one must stay free to release the callback
    // that stop() waits for.
    auto stopped = std::async(std::launch::async, [&] { return rig.queue->stop(); });
    EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout); // still inside the callback
    EXPECT_TRUE(inside);
    release.set_value();
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_FALSE(inside);
    // The second buffer's audio was pending at the stop and is dropped; nothing is delivered after
    // the stop, even with audio and buffers at hand.
    rig.source->deliver(kMono16k, audio.data(), audio.size());
    EXPECT_EQ(calls.load(), 1);
}

TEST(DeviceAudioQueue, WaitsForABufferAndCanBeStartedAgain)
{
    Rig rig;
    // The callback keeps its buffer, so of the 960 frames delivered only the first 320 can come
    // out until the test enqueues another.
    rig.capture.reenqueue = false;
    rig.enqueue(1);
    ASSERT_EQ(rig.queue->start(), 0);
    const auto audio = ramp(960, 0);
    rig.source->deliver(kMono16k, audio.data(), audio.size());
    ASSERT_TRUE(rig.capture.waitForSamples(320));
    // The rest waits until a buffer is enqueued again.
    rig.enqueue(1);
    ASSERT_TRUE(rig.capture.waitForSamples(640));
    rig.queue->stop();

    // A restart begins afresh: what was pending at the stop is gone.
    rig.enqueue(1);
    ASSERT_EQ(rig.queue->start(), 0);
    const auto more = ramp(320, 5000);
    rig.source->deliver(kMono16k, more.data(), more.size());
    ASSERT_TRUE(rig.capture.waitForSamples(960));
    rig.queue->stop();
    std::lock_guard lock(rig.capture.mutex);
    // Of the first ramp, 320 frames were still pending at the stop. Had they survived the restart,
    // this sample would be 640 instead of 5000.
    EXPECT_EQ(rig.capture.samples[640], 5000);
}

TEST(DeviceAudioQueue, MetersTheLastBufferAndAppliesTheVolume)
{
    Rig rig;
    LevelReading level;
    EXPECT_EQ(rig.queue->currentLevel(level), AudioQueueError::kNotMetering);
    ASSERT_EQ(rig.queue->setLevelMetering(true), 0);
    ASSERT_EQ(rig.queue->setVolume(0.5f), 0);
    // An out-of-range volume is refused and leaves 0.5 in force, as the levels below show.
    EXPECT_EQ(rig.queue->setVolume(1.5f), AudioQueueError::kInvalidParameter);
    rig.enqueue(3);
    ASSERT_EQ(rig.queue->start(), 0);
    const std::vector<float> fifth(320, 0.2f); // halved by the volume: 0.1, -20 dB
    rig.source->deliver(kMono16k, fifth.data(), fifth.size());
    ASSERT_TRUE(rig.capture.waitForSamples(320));
    rig.queue->stop();
    ASSERT_EQ(rig.queue->currentLevel(level), 0);
    // The signal is constant, so average and peak agree: 20 * log10(0.1) = -20 dB.
    EXPECT_NEAR(level.averagePower, -20, 0.01);
    EXPECT_NEAR(level.peakPower, -20, 0.01);
    std::lock_guard lock(rig.capture.mutex);
    // 0.1 * 32768 = 3276.8, which is rounded to 3277, not cut to 3276.
    EXPECT_EQ(rig.capture.samples[0], 3277);
}

TEST(DeviceAudioQueue, ReportsMisuseAndMissingDevices)
{
    Rig rig;
    AudioQueueBuffer* b = nullptr;
    // One byte cannot hold a single 2-byte frame.
    EXPECT_EQ(rig.queue->allocateBuffer(1, &b), AudioQueueError::kBufferEmpty);
    ASSERT_EQ(rig.queue->allocateBuffer(640, &b), 0);
    EXPECT_EQ(rig.queue->enqueueBuffer(b), 0);
    // The buffer is still in the queue from the call above, and a second entry is refused.
    EXPECT_EQ(rig.queue->enqueueBuffer(b), AudioQueueError::kInvalidBuffer);
    AudioQueueBuffer foreign(640);
    EXPECT_EQ(rig.queue->enqueueBuffer(&foreign), AudioQueueError::kInvalidBuffer);

    Capture capture;
    std::unique_ptr<AudioQueue> queue;
    DeviceAudioQueueFactory noDevice([] { return std::unique_ptr<AudioInputSource>(); });
    EXPECT_EQ(noDevice.newInput(clientFormat(), onBuffer, &capture, queue), AudioQueueError::kNoDevice);
    DeviceAudioQueueFactory any([] { return std::make_unique<ManualSource>(); });
    // Each entry departs from the accepted format in one respect and adjusts the byte counts where
    // needed, so the refusal is not down to an inconsistent description.
    const std::function<void(AudioStreamBasicDescription&)> unsupported[] = {
        [](auto& f) { f.mChannelsPerFrame = 2; f.mBytesPerFrame = f.mBytesPerPacket = 4; },
        [](auto& f) { f.mBitsPerChannel = 32; f.mBytesPerFrame = f.mBytesPerPacket = 4; },
        [](auto& f) { f.mFormatFlags = kAudioFormatFlagsNativeFloatPacked; },
        [](auto& f) { f.mFormatFlags |= kAudioFormatFlagIsBigEndian; },
        [](auto& f) { f.mFormatID = 0; },
        [](auto& f) { f.mSampleRate = 0; },
    };
    for (const auto& change : unsupported) {
        auto f = clientFormat();
        change(f);
        EXPECT_EQ(any.newInput(f, onBuffer, &capture, queue), AudioQueueError::kInvalidFormat);
    }
    EXPECT_EQ(any.newInput(clientFormat(), nullptr, &capture, queue), AudioQueueError::kInvalidFormat);
    // None of the failed calls may leave a queue behind in the output argument.
    EXPECT_FALSE(queue);

    Rig refusing(false);
    // Creating the queue succeeded in the Rig; the source's refusal only shows at start().
    EXPECT_EQ(refusing.queue->start(), AudioQueueError::kDeviceFailed);
}
