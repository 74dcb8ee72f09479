#pragma once

#include "app/Engine/NlsVoiceRecorderDelegate.h"
#include "platform/audiotoolbox/AudioQueue.h"
#include "platform/dispatch/MainQueue.h"

#include <QByteArray>
#include <QList>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Records the current default input device through an audio-queue input, as 16 kHz signed 16-bit
// mono PCM, and hands it to its delegate in frames of exactly 640 bytes (20 ms).
class NlsVoiceRecorder {
public:
    static constexpr int kFrameBytes = 640;
    static constexpr int kQueueBuffers = 3;
    static constexpr const char* kErrorDomain = "NlsVoiceRecorderErrorDomain";

    enum State : int32_t { NeverStarted = 0, Started = 1, Stopped = 2 };

    explicit NlsVoiceRecorder(qm::AudioQueueFactory& queues = qm::AudioQueueFactory::system(),
        qm::Executor& mainQueue = qm::MainQueue::shared());
    ~NlsVoiceRecorder();
    NlsVoiceRecorder(const NlsVoiceRecorder&) = delete;
    NlsVoiceRecorder& operator=(const NlsVoiceRecorder&) = delete;

    // Not owned: its owner outlives the recorder or clears it.
    NlsVoiceRecorderDelegate* delegate() const { return delegate_->load(); }
    void setDelegate(NlsVoiceRecorderDelegate* delegate) { delegate_->store(delegate); }
    uint64_t currentVoiceVolume() const { return currentVoiceVolume_.load(); }
    void setCurrentVoiceVolume(uint64_t volume) { currentVoiceVolume_.store(volume); }
    int32_t state() const { return state_.load(); }
    void setState(int32_t state) { state_.store(state); }
    QByteArray bufferedVoiceData() const;
    void setBufferedVoiceData(const QByteArray& data);

    void start();
    // Stops capture; with `notify` the delegate hears `recorderDidStop` on the main queue. Returns
    // when no capture callback is running any more.
    void stop(bool notify);
    bool isStarted() const { return state_.load() == Started; }

    // The volume reading for an average level in decibels: (level + 50) * 2, and 0 for anything quieter
    // than -50 dB (or not a number).
    static uint64_t volumeForLevel(float averagePowerDb);

private:
    static void inputCallback(void* userData, qm::AudioQueue& queue, qm::AudioQueueBuffer* buffer);

    void _start();
    bool _createAudioQueue();
    bool _startAudioQueue();
    void _stopAudioQueue();
    void _disposeAudioQueue();
    // Every full frame the buffer completes, in order; the rest stays buffered for the next one.
    QList<QByteArray> _bufferPCMFrame(const qm::AudioQueueBuffer& buffer);
    void _handleVoiceFrame(qm::AudioQueue& queue, const QByteArray& frame);
    void _updateCurrentVoiceVolume(qm::AudioQueue& queue);

    qm::AudioQueueFactory& queues_;
    qm::Executor& mainQueue_;

    std::mutex queueMutex_;
    std::unique_ptr<qm::AudioQueue> mQueue;
    std::atomic<int32_t> state_{NeverStarted};
    // Shared with the notices queued on the main queue, so that one still queued when the recorder goes
    // away finds no delegate instead of a dangling recorder.
    std::shared_ptr<std::atomic<NlsVoiceRecorderDelegate*>> delegate_;
    std::atomic<uint64_t> currentVoiceVolume_{0};
    mutable std::mutex bufferMutex_;
    QByteArray _bufferedVoiceData;
};
