// Converting what the loopback device delivers (48 kHz stereo Float32) to what the recorder asks for
// (16 kHz mono signed 16-bit) with level metering, in device-cycle sized blocks. The figure is seconds
// of audio converted per second of CPU time: "x_realtime" (target: at least 500 on one core).
#include "RunRecorder.h"
#include "Targets.h"

#include "platform/audiotoolbox/AudioConverter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kDeviceRate = 48000;
constexpr std::size_t kCycleFrames = 512; // one IO cycle of the device
constexpr std::size_t kSeconds = 2;

std::vector<float> deviceAudio()
{
    std::vector<float> audio(static_cast<std::size_t>(kDeviceRate) * kSeconds * 2);
    for (std::size_t i = 0; i < audio.size() / 2; ++i) {
        const double t = static_cast<double>(i) / kDeviceRate;
        audio[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000 * t));
        audio[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t));
    }
    return audio;
}

void convertAndMeter(benchmark::State& state, double deviceRate)
{
    const auto audio = deviceAudio();
    const std::size_t frames = audio.size() / 2;
    auto converter = qm::AudioConverter::create({deviceRate, 2, qm::SampleFormat::Float32}, 16000);
    std::vector<int16_t> out;
    out.reserve(frames);
    double audioSeconds = 0;
    for (auto _ : state) {
        out.clear();
        for (std::size_t at = 0; at < frames; at += kCycleFrames) {
            const std::size_t n = std::min(kCycleFrames, frames - at);
            const std::size_t before = out.size();
            converter->convert(audio.data() + 2 * at, n, out);
            benchmark::DoNotOptimize(qm::AudioConverter::measure(out.data() + before, out.size() - before));
        }
        benchmark::DoNotOptimize(out.data());
        audioSeconds += static_cast<double>(frames) / deviceRate;
    }
    // Rate counters divide by the CPU time of the run: audio seconds per CPU second.
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

// The baseline in the same run: the real-time budget itself is one second of audio per second, so
// the ratio is the counter; the plain copy shows what the memory traffic alone costs.
void copyOnly(benchmark::State& state)
{
    const auto audio = deviceAudio();
    std::vector<float> copy(audio.size());
    double audioSeconds = 0;
    for (auto _ : state) {
        std::copy(audio.begin(), audio.end(), copy.begin());
        benchmark::DoNotOptimize(copy.data());
        audioSeconds += static_cast<double>(audio.size() / 2) / kDeviceRate;
    }
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(convertAndMeter, loopback_48k_stereo_f32, 48000.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertAndMeter, loopback_44k1_stereo_f32, 44100.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(convertAndMeter, loopback_96k_stereo_f32, 96000.0)->Unit(benchmark::kMillisecond);
BENCHMARK(copyOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qm::bench::RunRecorder recorder;
    if (!recorder.run(argc, argv))
        return 1;

    qm::bench::Targets targets;
    std::printf("\n");
    for (const char* source : {"loopback_48k_stereo_f32", "loopback_44k1_stereo_f32", "loopback_96k_stereo_f32"}) {
        const std::string name = std::string("convertAndMeter/") + source;
        targets.atLeast(name + ", real time on one core:", recorder.medianCounter(name, "x_realtime"), 500, " x",
                        source);
    }
    return targets.finish();
}
