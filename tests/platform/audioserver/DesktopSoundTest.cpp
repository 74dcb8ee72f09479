// The built-in devices are the desktop's default source and sink, through a PulseAudio daemon of
// the test's own; the buffer between the desktop's clock and the server's absorbs their drift.
#include "ServerTestSupport.h"

#include "fakes/audio/PrivatePulseAudio.h"
#include "platform/audioserver/DesktopDevice.h"
#include "platform/audioserver/DesktopSound.h"
#include "platform/audioserver/DesktopStream.h"
#include "platform/audioserver/DriftBuffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <thread>

using namespace qm;
using namespace qm::test;

namespace {

// What an input client hears, block by block.
struct Heard {
    std::mutex mutex;
    std::condition_variable more;
    std::vector<Float32> samples; // first channel only

    IOProc proc()
    {
        return [this](const IOBuffer& b) {
            std::lock_guard lock(mutex);
            for (UInt32 f = 0; f < b.frames; ++f)
                samples.push_back(b.data[f * b.channels]);
            more.notify_all();
        };
    }
    // Waits for `n` more samples (real time: the daemon plays in real time) and returns them.
    std::vector<Float32> next(std::size_t n)
    {
        std::unique_lock lock(mutex);
        const std::size_t from = samples.size();
        more.wait_for(lock, std::chrono::seconds(10), [&] { return samples.size() >= from + n; });
        return {samples.begin() + std::ptrdiff_t(from), samples.end()};
    }
    // Waits (up to ten seconds: a sound server wakes an idle sink in its own time) until a 20 ms
    // block is louder than `level`.
    bool waitForSound(double level)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            const auto block = next(960);
            double sum = 0;
            for (Float32 v : block)
                sum += double(v) * v;
            if (!block.empty() && std::sqrt(sum / double(block.size())) > level)
                return true;
        }
        return false;
    }
};

// The median level of 20 ms blocks: a block lost to a late cycle does not move it.
double medianLevel(const std::vector<Float32>& s, std::size_t block = 960)
{
    std::vector<double> levels;
    for (std::size_t i = 0; i + block <= s.size(); i += block) {
        double sum = 0;
        for (std::size_t j = i; j < i + block; ++j)
            sum += double(s[j]) * s[j];
        levels.push_back(std::sqrt(sum / double(block)));
    }
    if (levels.empty())
        return 0;
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(levels.size() / 2), levels.end());
    return levels[levels.size() / 2];
}

std::unique_ptr<AudioServer> desktopServer(const QString& address)
{
    AudioServer::Options o;
    o.desktopServer = address;
    return std::make_unique<AudioServer>(o);
}

} // namespace

TEST(DesktopSound, TheBuiltInMicrophoneRecordsTheDesktopsDefaultSourceAndFollowsItsChanges)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    PrivatePulseAudio pulse({"desk", "room", "hall"});
    ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
    ASSERT_FALSE(pulse.pactl({"set-default-source", "room.monitor"}).isEmpty());

    // Made before the server, which calls it from its IO thread until the server is gone.
    Heard heard;
    auto server = desktopServer(pulse.server());
    const AudioObjectID mic = server->deviceWithName("Built-in Microphone");
    ASSERT_EQ(server->defaultDevice(true), mic);
    ASSERT_NE(server->addInputClient(kAudioObjectSystemObject, heard.proc()), 0u);

    // A tone in the hall; the default source is the quiet room.
    pulse.play(1000, 0.5, 4.0, "hall");
    EXPECT_LT(medianLevel(heard.next(48000 / 2)), 0.001);

    // The desktop's default source becomes the hall's monitor: the microphone follows it.
    ASSERT_FALSE(pulse.pactl({"set-default-source", "hall.monitor"}).isEmpty());
    ASSERT_TRUE(heard.waitForSound(0.1));
    const auto tone = heard.next(48000 / 2);
    EXPECT_NEAR(medianLevel(tone), 0.5 / std::sqrt(2.0), 0.02);
}

// A capture closed before the sound server has answered it (a device stopped a few milliseconds
// after it started) does not stay open, unread, until the application quits: it ends once the
// server has made it.
TEST(DesktopSound, AStreamClosedBeforeItIsReadyIsGone)
{
    if (!PrivatePulseAudio::available())
        GTEST_SKIP() << "pulseaudio, pactl or pacat is not installed (Debian: pulseaudio pulseaudio-utils)";
    PrivatePulseAudio pulse({"desk", "room"});
    ASSERT_TRUE(pulse.isRunning()) << pulse.log().toStdString();
    ASSERT_FALSE(pulse.pactl({"set-default-source", "room.monitor"}).isEmpty());
    QString why;
    const auto sound = DesktopSound::connect(pulse.server(), &why);
    ASSERT_TRUE(sound) << why.toStdString();

    DriftBuffer early(1, 0, 48000);
    {
        // Held throughout, so that the server's answer cannot come between the open and the close.
        DesktopSound::Lock lock(*sound);
        DesktopStream stream(sound, DesktopStream::Endpoint::Source, 48000, 1, early);
    }
    // The server takes one connection's requests in order: once it has made a capture opened
    // after the closed one, it has made the closed one too.
    DriftBuffer later(2, 0, 48000);
    DesktopStream monitor(sound, DesktopStream::Endpoint::SinkMonitor, 48000, 2, later);
    const auto eventually = [](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    ASSERT_TRUE(eventually([&] { return pulse.recordStreamsOn("desk.monitor") == 1; }));
    EXPECT_TRUE(eventually([&] { return pulse.recordStreamsOn("room.monitor") == 0; }))
        << "the capture closed before it was ready is still open";
}

// Two clocks off by a little, with the server's own IO cycle and the desktop devices' buffer size:
// the buffer between them keeps its delay bounded (it stops growing, well under a tenth of a
// second), the IO cycle that waits for input the buffer says is late never falls behind by as
// much, nothing is dropped, and a sine passes without a click (no jump bigger than
// the sine's own steepest step).
TEST(DriftBuffer, AbsorbsASlightlyFasterOrSlowerProducerWithoutClicksOrGrowingDelay)
{
    struct Case {
        const char* name;
        double producerRate; // relative to the consumer's
    };
    const Case cases[] = {{"same clock", 1.0}, {"0.1 % faster", 1.001}, {"0.1 % slower", 0.999}, {"0.4 % faster", 1.004}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UInt32 cycle = AudioServer::Options{}.bufferFrames;
        const UInt32 target = DesktopDevice::targetFrames(cycle);
        DriftBuffer buffer(1, target, DesktopDevice::capacityFrames(48000));
        const double rate = 48000;
        const double frequency = 1000;
        double produced = 0; // frames pushed so far (fractional: the producer's clock)
        std::uint64_t pushedFrames = 0;
        std::vector<Float32> chunk;
        Float32 last = 0;
        bool measuring = false;
        double worstStep = 0;
        double minFill = 1e9, maxFill = 0;
        int owed = 0, mostOwed = 0;
        double maxBeforeLast = 0, maxLast = 0; // the fill's maximum in the second to last and last half minute
        const int pulls = int(120 * rate / cycle); // two simulated minutes of IO cycles
        for (int p = 0; p < pulls; ++p) {
            // The producer delivers 240-frame chunks on its own clock.
            produced += cycle * c.producerRate;
            while (double(pushedFrames) + 240 <= produced) {
                chunk.resize(240);
                for (std::size_t i = 0; i < 240; ++i)
                    chunk[i] = Float32(0.5 * std::sin(2 * M_PI * frequency * double(pushedFrames + i) / rate));
                buffer.push(chunk.data(), 240);
                pushedFrames += 240;
            }
            // The IO cycles due by now, each once the buffer has its input (as the IO thread does).
            ++owed;
            while (owed > 0 && !buffer.pending(cycle)) {
                std::vector<Float32> out(cycle);
                buffer.pull(out.data(), cycle, double(owed - 1) * cycle); // late by the cycles due after it
                --owed;
                if (p < 20)
                    continue; // still filling up to the target
                for (Float32 v : out) {
                    if (measuring)
                        worstStep = std::max(worstStep, double(std::fabs(v - last)));
                    measuring = true;
                    last = v;
                }
                const double fill = buffer.stats().fill;
                minFill = std::min(minFill, fill);
                maxFill = std::max(maxFill, fill);
                double& window = p < pulls - int(30 * rate / cycle) ? maxBeforeLast : maxLast;
                if (p >= pulls - int(60 * rate / cycle))
                    window = std::max(window, fill);
            }
            if (p >= 20)
                mostOwed = std::max(mostOwed, owed);
        }
        const auto stats = buffer.stats();
        EXPECT_EQ(stats.underruns, 0u);
        EXPECT_EQ(stats.dropped, 0u);
        EXPECT_GE(minFill, 0.0);
        EXPECT_LT(maxFill, 0.1 * rate) << "the delay stays bounded";
        EXPECT_LE(maxLast, maxBeforeLast + cycle) << "the delay stopped growing";
        EXPECT_LT(mostOwed * double(cycle), 0.1 * rate) << "the IO cycle does not fall further and further behind";
        EXPECT_LT(worstStep, 0.5 * 2 * M_PI * frequency / rate * 1.05) << "no click";
    }
}
