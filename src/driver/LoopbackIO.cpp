#include "driver/LoopbackIO.h"
#include "platform/coreaudio/HostTime.h"
#include "platform/coreaudio/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace voidwell {

namespace {

// The ring: allocated by the first StartIO, freed by the last StopIO. The IO path reads the pointer
// without a lock; StartIO and StopIO change it under the state mutex.
std::atomic<Float32*> gRingBuffer{nullptr};

// Clock state, under gDevice_IOMutex.
UInt64 gDevice_NumberTimeStamps = 0;
UInt64 gDevice_AnchorHostTime = 0;
Float64 gDevice_PreviousTicks = 0;

// The output sample time just after the end of the last write, and whether the ring holds data
// written since it was last zeroed. Shared by both devices and every client.
std::atomic<Float64> lastOutputSampleTime{0};
std::atomic<bool> isBufferClear{false};

// A module unloaded while IO still counts as running frees its ring.
struct FreeOnUnload {
    ~FreeOnUnload() { std::free(gRingBuffer.exchange(nullptr)); }
} gFreeOnUnload;

UInt64& start_count(AudioObjectID device)
{
    return device == kDevice2ObjectID ? gDevice2_IOIsRunning : gDevice_IOIsRunning;
}

// The ring frame of sample time t: floor(t) mod 65536, also for negative times (the first cycle
// after StartIO reads before time 0). Only called with finite times.
UInt32 ring_position(Float64 t)
{
    Float64 p = std::fmod(std::floor(t), static_cast<Float64>(kRingFrames));
    if (p < 0)
        p += kRingFrames;
    return static_cast<UInt32>(p) % kRingFrames;
}

// Ring samples are shared between the IO threads of both devices, which nothing serialises, so
// they are read and written with relaxed atomic accesses: plain moves on this hardware, and no data
// race in the language. A stereo frame moves as one 64-bit word, and a read applies the volume in
// the same pass, so that the cycle stays within a few times the cost of a plain copy.
static_assert(sizeof(UInt64) == kChannelCount * sizeof(Float32));

// A span of frames starting at ring frame `pos`, as at most two contiguous pieces: up to the end
// of the ring, then from its start.
template <class Piece> void for_each_piece(UInt32 pos, UInt32 frames, Piece piece)
{
    const UInt32 first = std::min(frames, kRingFrames - pos);
    piece(pos, 0u, first);
    if (frames > first)
        piece(0u, first, frames - first);
}

void copy_to_ring(Float32* ring, UInt32 pos, const Float32* src, UInt32 frames)
{
    auto* dst = reinterpret_cast<UInt64*>(ring);
    const auto* in = reinterpret_cast<const unsigned char*>(src);
    for_each_piece(pos, frames, [&](UInt32 at, UInt32 from, UInt32 n) {
#pragma GCC unroll 8
        for (UInt32 i = 0; i < n; ++i) {
            UInt64 frame;
            std::memcpy(&frame, in + (from + i) * sizeof frame, sizeof frame);
            __atomic_store_n(&dst[at + i], frame, __ATOMIC_RELAXED);
        }
    });
}

// Copies out of the ring and applies the volume in the same pass over the frames.
void copy_from_ring_scaled(const Float32* ring, UInt32 pos, Float32* dst, UInt32 frames, Float32 volume)
{
    const auto* src = reinterpret_cast<const UInt64*>(ring);
    for_each_piece(pos, frames, [&](UInt32 at, UInt32 from, UInt32 n) {
        Float32* out = dst + static_cast<size_t>(from) * kChannelCount;
#pragma GCC unroll 8
        for (UInt32 i = 0; i < n; ++i) {
            const UInt64 frame = __atomic_load_n(&src[at + i], __ATOMIC_RELAXED);
            Float32 lr[kChannelCount];
            std::memcpy(lr, &frame, sizeof lr);
            out[2 * i] = lr[0] * volume;
            out[2 * i + 1] = lr[1] * volume;
        }
    });
}

void wipe_ring(Float32* ring)
{
    auto* frames = reinterpret_cast<UInt64*>(ring);
    for (UInt32 i = 0; i < kRingFrames; ++i)
        __atomic_store_n(&frames[i], UInt64{0}, __ATOMIC_RELAXED);
}

OSStatus read_input(UInt32 frames, const AudioServerPlugInIOCycleInfo& cycle, Float32* buffer)
{
    const vDSP_Length samples = static_cast<vDSP_Length>(frames) * kChannelCount;
    Float32* ring = gRingBuffer.load(std::memory_order_acquire);
    if (frames > kRingFrames) {
        vDSP_vclr(buffer, 1, samples);
        return kAudioHardwareIllegalOperationError;
    }
    if (!ring) {
        vDSP_vclr(buffer, 1, samples);
        return kAudioHardwareNoError;
    }
    const Float64 t = cycle.mInputTime.mSampleTime;
    const Float64 written = lastOutputSampleTime.load(std::memory_order_acquire);
    // Fresh data: the whole span has been written, and not yet overwritten by a later lap of the ring.
    const bool fresh = std::isfinite(t) && t <= written - frames && t >= written - kRingFrames;
    if (!gMute_Master_Value.load(std::memory_order_relaxed) && fresh) {
        copy_from_ring_scaled(ring, ring_position(t), buffer, frames, gVolume_Master_Value.load(std::memory_order_relaxed));
        return kAudioHardwareNoError;
    }
    vDSP_vclr(buffer, 1, samples);
    // No fresh data (or muted): wipe the ring once, so that stale audio is never read after a pause.
    if (isBufferClear.exchange(false, std::memory_order_acq_rel))
        wipe_ring(ring);
    return kAudioHardwareNoError;
}

OSStatus write_mix(UInt32 frames, const AudioServerPlugInIOCycleInfo& cycle, const Float32* buffer)
{
    Float32* ring = gRingBuffer.load(std::memory_order_acquire);
    if (frames > kRingFrames || !ring)
        return kAudioHardwareIllegalOperationError;
    const Float64 t = cycle.mOutputTime.mSampleTime;
    if (!std::isfinite(t))
        return kAudioHardwareIllegalOperationError;
    if (cycle.mCurrentTime.mSampleTime > t + frames)
        return kAudioHardwareUnspecifiedError; // the span already lies in the past
    copy_to_ring(ring, ring_position(t), buffer, frames);
    lastOutputSampleTime.store(t + frames, std::memory_order_release);
    isBufferClear.store(true, std::memory_order_release);
    return kAudioHardwareNoError;
}

} // namespace

UInt64 io_start_count(AudioObjectID device)
{
    MutexLock lock(gPlugIn_StateMutex);
    return start_count(device);
}

OSStatus start_io(AudioObjectID device)
{
    MutexLock lock(gPlugIn_StateMutex);
    UInt64& count = start_count(device);
    if (count == std::numeric_limits<UInt64>::max())
        return kAudioHardwareIllegalOperationError;
    if (!gRingBuffer.load(std::memory_order_relaxed)) {
        auto* ring = static_cast<Float32*>(std::calloc(kRingSamples, sizeof(Float32)));
        if (!ring)
            return kAudioHardwareUnspecifiedError; // nothing started: no IO may touch a missing ring
        {
            MutexLock clock(gDevice_IOMutex);
            gDevice_NumberTimeStamps = 0;
            gDevice_AnchorHostTime = mach_absolute_time();
            gDevice_PreviousTicks = 0;
        }
        gRingBuffer.store(ring, std::memory_order_release);
    }
    ++count;
    return kAudioHardwareNoError;
}

OSStatus stop_io(AudioObjectID device)
{
    MutexLock lock(gPlugIn_StateMutex);
    UInt64& count = start_count(device);
    if (count == 0)
        return kAudioHardwareIllegalOperationError;
    --count;
    if (gDevice_IOIsRunning == 0 && gDevice2_IOIsRunning == 0) {
        if (Float32* ring = gRingBuffer.exchange(nullptr, std::memory_order_acq_rel))
            std::free(ring);
    }
    return kAudioHardwareNoError;
}

OSStatus get_zero_time_stamp(Float64* outSampleTime, UInt64* outHostTime, UInt64* outSeed)
{
    MutexLock lock(gDevice_IOMutex);
    const UInt64 now = mach_absolute_time();
    const Float64 ticksPerFrame = gClockSource_Value.load(std::memory_order_relaxed) != 0
                                      ? gDevice_AdjustedTicksPerFrame.load(std::memory_order_relaxed)
                                      : gDevice_HostTicksPerFrame.load(std::memory_order_relaxed);
    const Float64 next = ticksPerFrame * kZeroTimeStampPeriod + gDevice_PreviousTicks;
    if (gDevice_AnchorHostTime + static_cast<UInt64>(next) <= now) {
        ++gDevice_NumberTimeStamps;
        gDevice_PreviousTicks = next;
    }
    *outSampleTime = static_cast<Float64>(gDevice_NumberTimeStamps * kZeroTimeStampPeriod);
    *outHostTime = static_cast<UInt64>(static_cast<Float64>(gDevice_AnchorHostTime) + gDevice_PreviousTicks);
    *outSeed = 1;
    return kAudioHardwareNoError;
}

OSStatus do_io_operation(UInt32 operation, UInt32 frames, const AudioServerPlugInIOCycleInfo& cycle, Float32* buffer)
{
    switch (operation) {
    case kAudioServerPlugInIOOperationReadInput:
        return read_input(frames, cycle, buffer);
    case kAudioServerPlugInIOOperationWriteMix:
        return write_mix(frames, cycle, buffer);
    default:
        return kAudioHardwareNoError;
    }
}

} // namespace voidwell
