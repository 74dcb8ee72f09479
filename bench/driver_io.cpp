// One IO cycle of the loopback driver as the audio server runs it: WriteMix of 512 stereo Float32
// frames into the ring, then ReadInput of the same frames back out (with the volume applied),
// against plain memcpy of the same bytes (4 KiB in, 4 KiB out) in the same run.
// Target: the cycle costs at most 3x the copies in CPU time (medians of five runs each).

#include "RunRecorder.h"
#include "Targets.h"

#include "platform/coreaudio/CoreAudio.h"
#include "platform/corefoundation/CoreFoundation.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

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

void BM_ioCycle(benchmark::State& state)
{
    Driver& d = driver();
    std::vector<Float32> mix(2 * kFrames), input(2 * kFrames);
    for (UInt32 i = 0; i < 2 * kFrames; ++i)
        mix[i] = static_cast<Float32>(i % 200) / 200.0f;
    AudioServerPlugInIOCycleInfo cycle{};
    Float64 t = 0;
    for (auto _ : state) {
        cycle.mCurrentTime.mSampleTime = t;
        cycle.mOutputTime.mSampleTime = t;
        cycle.mInputTime.mSampleTime = t;
        (*d.ref)->DoIOOperation(d.ref, 3, 7, 0, kAudioServerPlugInIOOperationWriteMix, kFrames, &cycle, mix.data(), nullptr);
        (*d.ref)->DoIOOperation(d.ref, 3, 4, 0, kAudioServerPlugInIOOperationReadInput, kFrames, &cycle, input.data(), nullptr);
        benchmark::DoNotOptimize(input.data());
        t += kFrames;
    }
}

// The baseline: the same bytes moved by memcpy, into a 65536-frame ring and back out.
void BM_memcpy(benchmark::State& state)
{
    std::vector<Float32> mix(2 * kFrames, 0.5f), input(2 * kFrames), ring(2 * 65536);
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(ring.data() + 2 * at, mix.data(), mix.size() * sizeof(Float32));
        benchmark::DoNotOptimize(ring.data());
        std::memcpy(input.data(), ring.data() + 2 * at, input.size() * sizeof(Float32));
        benchmark::DoNotOptimize(input.data());
        benchmark::ClobberMemory();
        at = (at + kFrames) % 65536;
    }
}

// Repeated, the repetitions of the two in a shuffled order (see main), so that the ratio of their
// medians does not hang on what else the machine did during one of them.
BENCHMARK(BM_ioCycle)->MinTime(0.2)->Repetitions(5);
BENCHMARK(BM_memcpy)->MinTime(0.2)->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the cycle and of the copies take turns unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    qm::bench::RunRecorder recorder;
    if (!recorder.run(count, args.data()))
        return 1;

    // CPU time: the time the thread waited for a core while other programs ran is neither's.
    const auto nanoseconds = [](const benchmark::BenchmarkReporter::Run& run) {
        return run.GetAdjustedCPUTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
    };
    const double cycle = recorder.median("BM_ioCycle", nanoseconds);
    const double copy = recorder.median("BM_memcpy", nanoseconds);
    qm::bench::Targets targets;
    if (!(cycle > 0 && copy > 0)) {
        std::printf("\nIO cycle against memcpy: not measured (target <= 3)\n");
        targets.miss("IO cycle ratio");
        return targets.finish();
    }
    const double ratio = cycle / copy;
    std::printf("\nIO cycle (WriteMix + ReadInput, 512 stereo frames): %.1f ns; memcpy of the same bytes: %.1f ns;"
                " ratio %.2f (target <= 3)\n",
                cycle, copy, ratio);
    if (!(ratio <= 3))
        targets.miss("IO cycle ratio");
    return targets.finish();
}
