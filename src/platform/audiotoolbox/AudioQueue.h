#pragma once

#include "platform/audiotoolbox/AudioConverter.h"
#include "platform/coreaudio/CoreAudioTypes.h"

#include <cstdint>
#include <memory>

namespace qm {

// Status of an audio-queue call: 0 is success.
using AudioQueueStatus = int32_t;

namespace AudioQueueError {
constexpr AudioQueueStatus kInvalidBuffer = -1001;    // not a buffer of this queue, or already enqueued
constexpr AudioQueueStatus kBufferEmpty = -1002;      // a buffer too small to hold one sample
constexpr AudioQueueStatus kInvalidFormat = -1003;    // a client format the queue cannot produce
constexpr AudioQueueStatus kNoDevice = -1004;         // no input device to record from
constexpr AudioQueueStatus kDeviceFailed = -1005;     // the device refused to start
constexpr AudioQueueStatus kInvalidParameter = -1006; // a volume outside 0..1
constexpr AudioQueueStatus kNotMetering = -1007;      // a level was asked for before metering was on
} // namespace AudioQueueError

// One buffer of the queue: the client allocates it, enqueues it, and gets it back filled.
struct AudioQueueBuffer {
    explicit AudioQueueBuffer(uint32_t capacity) : capacity(capacity), data(new uint8_t[capacity]()) {}
    const uint32_t capacity;
    uint32_t byteSize = 0; // bytes of audio in `data`
    std::unique_ptr<uint8_t[]> data;
};

class AudioQueue;

// Called on the queue's own thread with each filled buffer, one at a time. The buffer is no longer
// enqueued: the client enqueues it again to keep recording.
using AudioQueueInputCallback = void (*)(void* userData, AudioQueue& queue, AudioQueueBuffer* buffer);

// An input audio queue. Destroying it stops it and frees its buffers.
class AudioQueue {
public:
    virtual ~AudioQueue() = default;

    // A new buffer owned by the queue, valid until the queue is destroyed.
    virtual AudioQueueStatus allocateBuffer(uint32_t capacity, AudioQueueBuffer** out) = 0;
    virtual AudioQueueStatus enqueueBuffer(AudioQueueBuffer* buffer) = 0;
    virtual AudioQueueStatus start() = 0;
    // Stops at once; audio not yet delivered is dropped. Returns when no callback is running.
    virtual AudioQueueStatus stop() = 0;
    // Gain applied to the recorded audio, 0..1.
    virtual AudioQueueStatus setVolume(float volume) = 0;
    virtual AudioQueueStatus setLevelMetering(bool enabled) = 0;
    // The level of the last delivered buffer.
    virtual AudioQueueStatus currentLevel(LevelReading& out) const = 0;
};

// Makes input queues. `system()` records the audio server's default input device.
class AudioQueueFactory {
public:
    virtual ~AudioQueueFactory() = default;
    // The client's format must be packed signed 16-bit mono linear PCM, at any rate.
    virtual AudioQueueStatus newInput(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback,
        void* userData, std::unique_ptr<AudioQueue>& out) = 0;

    static AudioQueueFactory& system();
};

} // namespace qm
