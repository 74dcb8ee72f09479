/*
 * Plays the part of the sound system for a recorder under test: the test decides when a buffer
 * arrives, how many bytes it holds and which call fails. The factory's script has to be set before
 * the recorder asks for a queue, because each new queue takes its own copy. Buffers then go round:
 * they are allocated, enqueued, taken by deliver() in the order they were enqueued and handed to
 * the callback, which must enqueue them again to keep them in use. One mutex guards the buffers,
 * the counters and the level, and it is never held while the callback runs.
 */
#pragma once

#include "platform/audiotoolbox/AudioQueue.h"

#include <QByteArray>
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// An input queue whose deliveries the test makes itself, of any size, on the thread it chooses.
class FakeAudioQueue final : public qm::AudioQueue {
public:
    // The default script fails nothing: the counters of calls start at 0 and go up, so an index of
    // -1 is not met. Refused calls count too, so an index fails one call and the next one goes
    // through.
    struct Script {
        int allocateFailsAt = -1; // index of the allocation that fails
        int enqueueFailsAt = -1;  // index of the enqueue that fails
        qm::AudioQueueStatus failure = -5;
        bool startFails = false;
        std::function<void(FakeAudioQueue&)> duringStart; // runs inside start(), before it returns
        float averagePower = -20;
        bool levelFails = false;
    };

    FakeAudioQueue(const Script& script, qm::AudioQueueInputCallback callback, void* userData,
        std::function<void(FakeAudioQueue*)> onDestroy)
        : script_(script), callback_(callback), userData_(userData), onDestroy_(std::move(onDestroy))
    {
    }
    ~FakeAudioQueue() override { onDestroy_(this); }

    qm::AudioQueueStatus allocateBuffer(uint32_t capacity, qm::AudioQueueBuffer** out) override
    {
        std::lock_guard lock(mutex_);
        if (allocations_++ == script_.allocateFailsAt)
            return script_.failure;
        // Each buffer has an allocation of its own, so the pointer handed out stays good when the
        // vector grows, for as long as the queue lives.
        buffers_.push_back(std::make_unique<qm::AudioQueueBuffer>(capacity));
        *out = buffers_.back().get();
        return 0;
    }
    qm::AudioQueueStatus enqueueBuffer(qm::AudioQueueBuffer* buffer) override
    {
        std::lock_guard lock(mutex_);
        if (enqueues_++ == script_.enqueueFailsAt)
            return script_.failure;
        enqueued_.push_back(buffer);
        return 0;
    }
    qm::AudioQueueStatus start() override
    {
        if (script_.startFails)
            return script_.failure;
        // Set before the hook so that the hook sees a running queue. No lock is held here, since a
        // hook that calls deliver() locks the mutex itself.
        started = true;
        if (script_.duringStart)
            script_.duringStart(*this);
        return 0;
    }
    qm::AudioQueueStatus stop() override
    {
        started = false;
        ++stops;
        return 0;
    }
    qm::AudioQueueStatus setVolume(float v) override
    {
        volume = v;
        return 0;
    }
    qm::AudioQueueStatus setLevelMetering(bool enabled) override
    {
        metering = enabled;
        return 0;
    }
    qm::AudioQueueStatus currentLevel(qm::LevelReading& out) const override
    {
        std::lock_guard lock(mutex_);
        if (script_.levelFails || !metering)
            return script_.failure;
        out.averagePower = script_.averagePower;
        return 0;
    }
    void setAveragePower(float db)
    {
        std::lock_guard lock(mutex_);
        script_.averagePower = db;
    }

    // Takes the next enqueued buffer, fills it with `bytes` (growing it when they do not fit, as a
    // queue with larger buffers would) and hands it to the callback. False when none is enqueued.
    bool deliver(const QByteArray& bytes)
    {
        // The lock covers only the taking of the buffer: the callback may call enqueueBuffer() on
        // this same thread, and a std::mutex must not be locked twice by one thread.
        qm::AudioQueueBuffer* buffer = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (enqueued_.empty())
                return false;
            buffer = enqueued_.front();
            enqueued_.pop_front();
        }
        if (bytes.size() > qsizetype(buffer->capacity))
            buffer->data.reset(new uint8_t[bytes.size()]);
        std::memcpy(buffer->data.get(), bytes.constData(), bytes.size());
        buffer->byteSize = uint32_t(bytes.size());
        callback_(userData_, *this, buffer);
        return true;
    }
    std::size_t enqueuedCount() const
    {
        std::lock_guard lock(mutex_);
        return enqueued_.size();
    }

    bool started = false;
    bool metering = false;
    float volume = 0;
    int stops = 0;

private:
    Script script_;
    qm::AudioQueueInputCallback callback_;
    void* userData_;
    std::function<void(FakeAudioQueue*)> onDestroy_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<qm::AudioQueueBuffer>> buffers_;
    std::deque<qm::AudioQueueBuffer*> enqueued_;
    int allocations_ = 0;
    int enqueues_ = 0;
};

// Makes fake queues and keeps track of the one alive.
class FakeAudioQueueFactory final : public qm::AudioQueueFactory {
public:
    qm::AudioQueueStatus newInput(const AudioStreamBasicDescription& format, qm::AudioQueueInputCallback callback,
        void* userData, std::unique_ptr<qm::AudioQueue>& out) override
    {
        lastFormat = format;
        if (failCreate)
            return -7;
        ++created;
        // The comparison keeps a newer queue's pointer when an older queue is destroyed after it.
        // The hook writes to the factory, so the factory must outlive its queues.
        auto queue = std::make_unique<FakeAudioQueue>(script, callback, userData, [this](FakeAudioQueue* q) {
            if (current == q)
                current = nullptr;
        });
        current = queue.get();
        out = std::move(queue);
        return 0;
    }

    FakeAudioQueue::Script script;
    bool failCreate = false;
    int created = 0;
    FakeAudioQueue* current = nullptr;
    AudioStreamBasicDescription lastFormat{};
};

// Bytes 0, 1, 2, ... (mod 251) so that a lost, doubled or reordered byte shows.
inline QByteArray countingBytes(qsizetype n, qsizetype from = 0)
{
    QByteArray b(n, Qt::Uninitialized);
    // With `from` the pattern runs on across deliveries. Since 640 is no multiple of 251,
    // neighbouring 640-byte frames differ: the first starts with 0, the second with 138.
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((from + i) % 251);
    return b;
}
