#pragma once

#include "platform/audiotoolbox/AudioInputSource.h"
#include "platform/audiotoolbox/AudioQueue.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qm {

// An input queue over an `AudioInputSource`: the device's IO thread only copies what it delivers;
// the queue's own thread converts it to the client's format, fills the enqueued buffers completely,
// meters them and hands them to the callback. The IO thread wakes the queue's thread only once
// what has come in can fill the next buffer, so that it wakes once per buffer, not once per cycle.
class DeviceAudioQueue final : public AudioQueue {
public:
    DeviceAudioQueue(std::unique_ptr<AudioInputSource> source, const AudioStreamBasicDescription& format,
        AudioQueueInputCallback callback, void* userData);
    ~DeviceAudioQueue() override;

    AudioQueueStatus allocateBuffer(uint32_t capacity, AudioQueueBuffer** out) override;
    AudioQueueStatus enqueueBuffer(AudioQueueBuffer* buffer) override;
    AudioQueueStatus start() override;
    AudioQueueStatus stop() override;
    AudioQueueStatus setVolume(float volume) override;
    AudioQueueStatus setLevelMetering(bool enabled) override;
    AudioQueueStatus currentLevel(LevelReading& out) const override;

    // Converted audio kept while no buffer is enqueued; older audio is dropped beyond this (and
    // the log says how much, once the client takes buffers again).
    static constexpr double kBacklogSeconds = 5.0;

private:
    struct Block {
        PcmLayout layout;
        std::vector<uint8_t> bytes;
    };
    void receive(const PcmLayout& layout, const void* data, std::size_t frames);
    void work();
    bool readyToDeliver() const;
    void convertBlocks(std::vector<Block>& blocks);

    std::unique_ptr<AudioInputSource> source_;
    const AudioStreamBasicDescription format_;
    const AudioQueueInputCallback callback_;
    void* const userData_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::unique_ptr<AudioQueueBuffer>> buffers_;
    std::deque<AudioQueueBuffer*> enqueued_;
    std::vector<Block> incoming_;
    bool running_ = false;
    bool stopRequested_ = false;
    std::size_t convertedSamples_ = 0; // mirrors converted_ for the wait condition
    double incomingSeconds_ = 0;       // of audio in incoming_
    float volume_ = 1.0f;
    bool metering_ = false;
    LevelReading level_;

    // Owned by the queue's thread.
    std::unique_ptr<AudioConverter> converter_;
    std::vector<int16_t> converted_;
    std::size_t backlogDropped_ = 0; // samples dropped at the backlog's limit, not yet logged
    std::thread worker_;
};

// Makes `DeviceAudioQueue`s over sources from `makeSource` (null: no input device).
class DeviceAudioQueueFactory final : public AudioQueueFactory {
public:
    using SourceMaker = std::function<std::unique_ptr<AudioInputSource>()>;
    explicit DeviceAudioQueueFactory(SourceMaker makeSource) : makeSource_(std::move(makeSource)) {}

    AudioQueueStatus newInput(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback, void* userData,
        std::unique_ptr<AudioQueue>& out) override;

private:
    SourceMaker makeSource_;
};

} // namespace qm
