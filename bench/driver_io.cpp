// One IO cycle of the loopback driver as the audio server runs it: WriteMix of 512 stereo Float32
// frames into the ring, then ReadInput of the same frames back out (with the volume applied),
// against plain memcpy of the same bytes (4 KiB in, 4 KiB out) in the same run.
// Target: the cycle costs at most 3x the copies.

#include "platform/coreaudio/CoreAudio.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr UInt32 kFrames = 512;

struct Driver {
    void* module = nullptr;
    AudioServerPlugInDriverRef ref = nullptr;
};

Driver& driver()
{
    static Driver d = [] {
        Driver out;
        const std::string path = std::string(QM_PLUGIN_DIR) + "/zelkorOutput.driver/Contents/Linux/zelkorOutput.so";
        out.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!out.module) {
            std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
            std::exit(1);
        }
        auto factory = reinterpret_cast<void* (*)(CFAllocatorRef, CFUUIDRef)>(dlsym(out.module, "zelkorOutput_Create"));
        void* unknown = factory(nullptr, kAudioServerPlugInTypeUUID);
        void* iface = nullptr;
        (*static_cast<AudioServerPlugInDriverInterface**>(unknown))
            ->QueryInterface(unknown, CFUUIDGetUUIDBytes(kAudioServerPlugInDriverInterfaceUUID), &iface);
        out.ref = static_cast<AudioServerPlugInDriverRef>(iface);
        (*out.ref)->Initialize(out.ref, nullptr);
        // A volume below 1, so that the read really scales.
        const Float32 decibels = -6;
        const AudioObjectPropertyAddress a{kAudioLevelControlPropertyDecibelValue, kAudioObjectPropertyScopeGlobal, 0};
        (*out.ref)->SetPropertyData(out.ref, 8, 0, &a, 0, nullptr, sizeof decibels, &decibels);
        (*out.ref)->StartIO(out.ref, 3, 0);
        return out;
    }();
    return d;
}

double gCycleSeconds = 0;
double gCopySeconds = 0;

template <class Body> double timed(benchmark::State& state, Body body)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count() / static_cast<double>(state.iterations());
}

void BM_ioCycle(benchmark::State& state)
{
    Driver& d = driver();
    std::vector<Float32> mix(2 * kFrames), input(2 * kFrames);
    for (UInt32 i = 0; i < 2 * kFrames; ++i)
        mix[i] = static_cast<Float32>(i % 200) / 200.0f;
    AudioServerPlugInIOCycleInfo cycle{};
    Float64 t = 0;
    gCycleSeconds = timed(state, [&] {
        cycle.mCurrentTime.mSampleTime = t;
        cycle.mOutputTime.mSampleTime = t;
        cycle.mInputTime.mSampleTime = t;
        (*d.ref)->DoIOOperation(d.ref, 3, 7, 0, kAudioServerPlugInIOOperationWriteMix, kFrames, &cycle, mix.data(), nullptr);
        (*d.ref)->DoIOOperation(d.ref, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, kFrames, &cycle, input.data(), nullptr);
        benchmark::DoNotOptimize(input.data());
        t += kFrames;
    });
}

// The baseline: the same bytes moved by memcpy, into a 65536-frame ring and back out.
void BM_memcpy(benchmark::State& state)
{
    std::vector<Float32> mix(2 * kFrames, 0.5f), input(2 * kFrames), ring(2 * 65536);
    size_t at = 0;
    gCopySeconds = timed(state, [&] {
        std::memcpy(ring.data() + 2 * at, mix.data(), mix.size() * sizeof(Float32));
        benchmark::DoNotOptimize(ring.data());
        std::memcpy(input.data(), ring.data() + 2 * at, input.size() * sizeof(Float32));
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        at = (at + kFrames) % 65536;
    });
}

BENCHMARK(BM_ioCycle)->MinTime(0.5);
BENCHMARK(BM_memcpy)->MinTime(0.5);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gCycleSeconds > 0 && gCopySeconds > 0)
        std::printf("\nIO cycle (WriteMix + ReadInput, 512 stereo frames): %.1f ns; memcpy of the same bytes: %.1f ns;"
                    " ratio %.2f (target <= 3)\n",
                    gCycleSeconds * 1e9, gCopySeconds * 1e9, gCycleSeconds / gCopySeconds);
    return 0;
}
