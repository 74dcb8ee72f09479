// System sound from the desktop, measured:
// 1. The delay from a sample played on the desktop's default sink (a private PulseAudio daemon) to
//    the same sample in the recorder's 640-byte frames, through the router's multi-output device
//    and the loopback driver: median and p99, in milliseconds and in frame periods (20 ms).
//    Targets: every click heard, and p99 at most 3 frame periods.
// 2. Five simulated minutes of the desktop's clock running 0.1 % fast and 0.1 % slow against the
//    server's: the delay the drift buffer adds stays bounded (no growth, no underrun, no drop).
// The last line is `targets met` or `targets missed: <which>` (and the program then exits non-zero);
// a figure that could not be measured says so and counts as missed.

#include "Targets.h"

#include "app/Engine/QMAudioRouter.h"
#include "app/Engine/QMRecorderManager.h"
#include "fakes/audio/PrivatePulseAudio.h"
#include "platform/audioserver/AudioServer.h"
#include "platform/audioserver/DesktopDevice.h"
#include "platform/audioserver/DesktopStream.h"
#include "platform/audioserver/DriftBuffer.h"
#include "platform/audiotoolbox/DeviceAudioQueue.h"
#include "platform/audiotoolbox/ServerInputSource.h"
#include "platform/dispatch/ManualExecutor.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace qm;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kFramePeriodMs = 20;

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Onsets heard in the recorder's frames: the time a frame arrived in which a click starts.
struct Onsets {
    std::mutex mutex;
    std::vector<Clock::time_point> times;
    std::size_t quiet = 0; // samples since the last loud one

    void take(const QByteArray& frame)
    {
        const auto now = Clock::now();
        const auto* s = reinterpret_cast<const int16_t*>(frame.constData());
        std::lock_guard lock(mutex);
        bool onset = false;
        for (int i = 0; i < frame.size() / 2; ++i) {
            if (std::abs(s[i]) > 8000) {
                onset = onset || quiet > 800; // 50 ms of quiet before it
                quiet = 0;
            } else {
                ++quiet;
            }
        }
        if (onset)
            times.push_back(now);
    }
};

// Empty when the delay target is met, else what was missed.
std::string measureDelay()
{
    test::PrivatePulseAudio pulse({QStringLiteral("desk")});
    if (!pulse.isRunning()) {
        std::printf("delay: no private PulseAudio daemon (is pulseaudio installed?)\n%s\n", qPrintable(pulse.log()));
        return "delay (no PulseAudio)";
    }
    AudioServer::Options options;
    options.plugInFolder = AudioServer::defaultPlugInFolder();
    options.desktopServer = pulse.server();
    AudioServer server(options);
    if (server.loadPlugIns() < 1) {
        std::printf("delay: the loopback driver is not built in %s\n", qPrintable(options.plugInFolder));
        return "delay (no loopback driver)";
    }
    ManualExecutor main;
    QMAudioRouter router(server, main);
    router.switchToSystemAudio();
    main.advance(1);
    if (server.desktopPlaybackDevice() == 0) {
        std::printf("delay: system sound was not routed\n");
        return "delay (not routed)";
    }

    QTemporaryDir temp;
    Paths paths(temp.filePath(QStringLiteral("Documents")));
    DeviceAudioQueueFactory queues([&] { return std::make_unique<ServerInputSource>(server); });
    QMRecorderManager manager(queues, main, paths);
    Onsets onsets;
    manager.setAudioDataSubject([&](const QByteArray& frame) { onsets.take(frame); });
    manager.startRecording(QStringLiteral("delay.wav"));

    // A player on the desktop's default sink: 5 ms chunks, a 2 ms click of 1 kHz every 250 ms.
    const QByteArray address = pulse.server().toLocal8Bit();
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), 48000 * 2 * 4 / 100, static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
    int error = 0;
    pa_simple* player = pa_simple_new(address.constData(), "delay bench", PA_STREAM_PLAYBACK, nullptr, "clicks", &spec,
                                      nullptr, &attr, &error);
    if (!player) {
        std::printf("delay: no player\n");
        return "delay (no player)";
    }
    constexpr int kChunk = 240;
    constexpr int kClickEvery = 50; // chunks
    constexpr int kClickSpacingMs = kClickEvery * kChunk * 1000 / 48000;
    constexpr int kWarmUpChunks = 400; // two seconds: the sink wakes and the buffers fill
    constexpr int kClicks = 120;
    std::vector<float> silence(kChunk * 2, 0.0f), click(kChunk * 2, 0.0f);
    for (int i = 0; i < 96; ++i)
        click[2 * i] = click[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    std::vector<Clock::time_point> played;
    for (int c = 0; c < kWarmUpChunks + kClicks * kClickEvery + 100; ++c) {
        const bool isClick = c >= kWarmUpChunks && (c - kWarmUpChunks) % kClickEvery == 0
            && played.size() < static_cast<std::size_t>(kClicks);
        const auto& chunk = isClick ? click : silence;
        pa_simple_write(player, chunk.data(), chunk.size() * sizeof(float), &error);
        if (isClick) {
            // The last sample written plays after the stream's latency; the click is a chunk earlier.
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            played.push_back(Clock::now() + std::chrono::microseconds(latency)
                             - std::chrono::microseconds(1000000 * kChunk / 48000));
        }
    }
    pa_simple_drain(player, &error);
    pa_simple_free(player);
    manager.stopRecording();
    main.runPending();

    std::vector<Clock::time_point> heard;
    {
        std::lock_guard lock(onsets.mutex);
        heard = onsets.times;
    }
    // Each click matched with the first onset heard in the window after it was played; the window
    // is shorter than the clicks' spacing, so a click the chain lost is counted as lost instead of
    // being matched with the next one.
    std::vector<double> delays;
    for (const auto& p : played) {
        const auto from = p - std::chrono::milliseconds(10);
        const auto it = std::lower_bound(heard.begin(), heard.end(), from);
        if (it != heard.end() && *it - from < std::chrono::milliseconds(kClickSpacingMs - 20))
            delays.push_back(std::chrono::duration<double, std::milli>(*it - p).count());
    }
    router.restoreDevices();
    // A click the chain lost has no delay, and a delay taken over the clicks that were heard says
    // nothing of the others: every click must come through.
    const bool allHeard = !played.empty() && delays.size() == played.size();
    std::printf("desktop sink -> recorder frames, %zu of %zu clicks heard (target: all): %s\n", delays.size(),
                played.size(), allHeard ? "met" : "NOT met");
    if (delays.empty()) {
        std::printf("  p99    not measured\n");
        return "delay (not measured)";
    }
    const double median = percentile(delays, 0.5), p99 = percentile(delays, 0.99);
    const bool fast = p99 <= 3 * kFramePeriodMs;
    std::printf("  median %.1f ms = %.2f frame periods\n", median, median / kFramePeriodMs);
    std::printf("  p99    %.1f ms = %.2f frame periods (target <= 3.00): %s\n", p99, p99 / kFramePeriodMs,
                fast ? "met" : "NOT met");
    std::string missed;
    if (!allHeard)
        missed = "delay (clicks lost)";
    if (!fast)
        missed += std::string(missed.empty() ? "" : ", ") + "delay p99";
    return missed;
}

// The drift buffer between the desktop's clock and the server's IO cycle, in simulated time: the
// desktop delivers its chunks on its own clock, each up to 3 ms late (a busy machine), and the
// server's IO cycle runs on its own, waiting for input the buffer says is late as the IO thread
// does (and then catching up).
bool simulateDrift(double drift)
{
    constexpr double kRate = 48000;
    const auto kChunk = static_cast<UInt32>(DesktopStream::kRecordChunkSeconds * kRate);
    constexpr double kJitterSeconds = 0.003;
    const UInt32 cycle = AudioServer::Options{}.bufferFrames;
    const UInt32 target = DesktopDevice::targetFrames(cycle);
    DriftBuffer buffer(2, target, DesktopDevice::capacityFrames(kRate));
    std::vector<Float32> chunk(static_cast<std::size_t>(kChunk) * 2, 0.1f), out(static_cast<std::size_t>(cycle) * 2);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateness(0, kJitterSeconds);
    UInt64 chunks = 0;
    double nextChunkAt = lateness(random); // seconds of the server's clock
    double minMs = 1e9, maxMs = 0, lastMinuteMax = 0, earlierMax = 0;
    int owed = 0, mostOwed = 0;
    const int cycles = static_cast<int>(300 * kRate / cycle);
    for (int c = 0; c < cycles; ++c) {
        const double now = (c + 1) * cycle / kRate;
        while (nextChunkAt <= now) {
            buffer.push(chunk.data(), kChunk);
            ++chunks;
            nextChunkAt = static_cast<double>(chunks) * kChunk / (kRate * (1 + drift)) + lateness(random);
        }
        ++owed;
        while (owed > 0 && !buffer.pending(cycle)) {
            buffer.pull(out.data(), cycle, static_cast<double>(owed - 1) * cycle);
            --owed;
        }
        if (now < 1)
            continue; // filling up
        mostOwed = std::max(mostOwed, owed);
        const double ms = buffer.stats().fill / kRate * 1000;
        minMs = std::min(minMs, ms);
        maxMs = std::max(maxMs, ms);
        if (now > 240)
            lastMinuteMax = std::max(lastMinuteMax, ms);
        else if (now > 120)
            earlierMax = std::max(earlierMax, ms);
    }
    const auto s = buffer.stats();
    // Bounded: under a tenth of a second, no longer growing in the last minute, and the IO cycle
    // never behind by as much.
    const bool bounded = s.underruns == 0 && s.dropped == 0 && maxMs < 100
        && lastMinuteMax <= earlierMax + cycle / kRate * 1000 && mostOwed * cycle < 0.1 * kRate;
    std::printf("drift %+.1f %% over 5 simulated minutes (%u-frame cycle, %u-frame target): buffer delay %.1f..%.1f ms "
                "(%.2f..%.2f frame periods), last minute max %.1f ms, IO cycle at most %d cycles behind, underruns "
                "%llu, dropped %llu, read ratio %.4f: %s\n",
                drift * 100, cycle, target, minMs, maxMs, minMs / kFramePeriodMs, maxMs / kFramePeriodMs,
                lastMinuteMax, mostOwed, static_cast<unsigned long long>(s.underruns),
                static_cast<unsigned long long>(s.dropped), s.ratio, bounded ? "bounded" : "NOT bounded");
    return bounded;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qm::bench::Targets targets;
    for (double drift : {0.001, -0.001, 0.0}) {
        if (!simulateDrift(drift)) {
            char label[40];
            std::snprintf(label, sizeof label, "drift %+.1f %% bounded", drift * 100);
            targets.miss(label);
        }
    }
    // The server and the recorder are gone when this returns: what they log comes before the verdict.
    const std::string delay = measureDelay();
    if (!delay.empty())
        targets.miss(delay);
    return targets.finish();
}
