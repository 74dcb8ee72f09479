/*
 * Captures audio from the input device in fixed-size frames and keeps a volume figure beside them.
 * Starting creates the queue, marks the recorder started and then primes and runs the queue; from
 * there the callback cuts each delivery into frames and passes them to the delegate on the capture
 * thread. Stopping marks the state first and then tears the queue down. One mutex guards the queue
 * pointer and another the partial frame, while state, volume and delegate are atomics.
 */
#include "app/Engine/NlsVoiceRecorder.h"

#include "platform/log/Log.h"

#include <cmath>

using qm::Log;

namespace {
// One count of frames for every recorder of the process: the level is read on every fourth frame.
std::atomic<int> frameCounter{0};
} // namespace

NlsVoiceRecorder::NlsVoiceRecorder(qm::AudioQueueFactory& queues, qm::Executor& mainQueue)
    : queues_(queues), mainQueue_(mainQueue),
      delegate_(std::make_shared<std::atomic<NlsVoiceRecorderDelegate*>>(nullptr))
{
}

NlsVoiceRecorder::~NlsVoiceRecorder()
{
    // A recorder already marked stopped returns early from this call, so the queue is disposed of
    // once more below; a second disposal finds a null pointer and does nothing.
    stop(false);
    _disposeAudioQueue();
    delegate_->store(nullptr);
}

QByteArray NlsVoiceRecorder::bufferedVoiceData() const
{
    std::lock_guard lock(bufferMutex_);
    return _bufferedVoiceData;
}

void NlsVoiceRecorder::setBufferedVoiceData(const QByteArray& data)
{
    std::lock_guard lock(bufferMutex_);
    _bufferedVoiceData = data;
}

void NlsVoiceRecorder::start()
{
    _start();
}

void NlsVoiceRecorder::_start()
{
    if (state_.load() == Started) {
        Log::line(QStringLiteral("in recorder _start, state has started!"));
        return;
    }
    if (!_createAudioQueue())
        return;
    // Started before the queue runs: a buffer filled at once must find the recorder ready, or it would
    // be dropped and never enqueued again.
    const int32_t previous = state_.load();
    setBufferedVoiceData(QByteArray(""));
    state_.store(Started);
    if (!_startAudioQueue()) {
        state_.store(previous);
        return;
    }
    // The delegate is loaded when the task runs, so the one set by then hears the notice. A failed
    // start has returned above without any notice.
    mainQueue_.async([cell = delegate_] {
        if (auto* d = cell->load())
            d->recorderDidStart();
    });
}

bool NlsVoiceRecorder::_createAudioQueue()
{
    std::lock_guard lock(queueMutex_);
    if (mQueue)
        return true;
    std::unique_ptr<qm::AudioQueue> queue;
    // Linear PCM, 16 kHz, signed integer, packed, native endian, 16-bit mono.
    AudioStreamBasicDescription format{};
    format.mSampleRate = 16000;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked | kAudioFormatFlagsNativeEndian;
    // One packet is one mono frame of 2 bytes, so a second of sound takes 32000 bytes.
    format.mBytesPerPacket = 2;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 2;
    format.mChannelsPerFrame = 1;
    format.mBitsPerChannel = 16;
    if (queues_.newInput(format, &NlsVoiceRecorder::inputCallback, this, queue) != 0 || !queue) {
        mQueue.reset();
        return false;
    }
    queue->setVolume(1.0f);
    mQueue = std::move(queue);
    return true;
}

bool NlsVoiceRecorder::_startAudioQueue()
{
    std::unique_lock lock(queueMutex_);
    qm::AudioQueue* queue = mQueue.get();
    if (!queue)
        return false;
    auto fail = [&](const char* what, qm::AudioQueueStatus status) {
        Log::line(QString::asprintf(what, static_cast<int>(status)));
        // Unlocked before the disposal, which takes the same non-recursive mutex and would
        // deadlock. Disposing clears `mQueue`, so a later start builds a fresh queue.
        lock.unlock();
        _disposeAudioQueue();
        return false;
    };
    for (int i = 0; i < kQueueBuffers; ++i) {
        qm::AudioQueueBuffer* buffer = nullptr;
        if (auto status = queue->allocateBuffer(kFrameBytes, &buffer))
            return fail("AudioQueueAllocateBuffer error %d", status);
        if (auto status = queue->enqueueBuffer(buffer))
            return fail("AudioQueueEnqueueBuffer error %d", status);
    }
    if (auto status = queue->start())
        return fail("AudioQueueStart error %d", status);
    queue->setLevelMetering(true);
    return true;
}

void NlsVoiceRecorder::_stopAudioQueue()
{
    std::lock_guard lock(queueMutex_);
    if (mQueue)
        mQueue->stop();
}

void NlsVoiceRecorder::_disposeAudioQueue()
{
    std::unique_ptr<qm::AudioQueue> queue;
    {
        // Only the pointer is moved out under the lock; the wait for running callbacks happens
        // with the mutex free.
        std::lock_guard lock(queueMutex_);
        queue = std::move(mQueue);
    }
    queue.reset(); // stops it first; no callback runs once this returns
}

void NlsVoiceRecorder::stop(bool notify)
{
    if (state_.load() == Stopped) {
        Log::line(QStringLiteral("in recorder stop, state has stopped!"));
        return;
    }
    // The order matters: with the state changed first, a callback arriving during the shutdown
    // drops its data, and the partial frame is cleared only after the disposal, when no callback
    // can append to it.
    state_.store(Stopped);
    _stopAudioQueue();
    _disposeAudioQueue();
    setBufferedVoiceData(QByteArray()); // a partial frame is dropped
    if (notify && delegate()) {
        mainQueue_.async([cell = delegate_] {
            if (auto* d = cell->load())
                d->recorderDidStop();
        });
    }
}

void NlsVoiceRecorder::inputCallback(void* userData, qm::AudioQueue& queue, qm::AudioQueueBuffer* buffer)
{
    auto* self = static_cast<NlsVoiceRecorder*>(userData);
    if (self->state_.load() != Started) {
        Log::line(QString::asprintf("WARN: - recorder is stopped, ignoring the callback data %d bytes",
            static_cast<int>(buffer->byteSize)));
        return;
    }
    // The frames come back by value with the buffer lock already released, so a delegate may read
    // the buffered data without deadlock.
    for (const QByteArray& frame : self->_bufferPCMFrame(*buffer))
        self->_handleVoiceFrame(queue, frame);
    queue.enqueueBuffer(buffer);
}

QList<QByteArray> NlsVoiceRecorder::_bufferPCMFrame(const qm::AudioQueueBuffer& buffer)
{
    QList<QByteArray> frames;
    const auto* bytes = reinterpret_cast<const char*>(buffer.data.get());
    qsizetype left = buffer.byteSize;
    std::lock_guard lock(bufferMutex_);
    // However large the delivery, each pass tops the buffered bytes up to one frame at most.
    while (left > 0) {
        // With 100 bytes buffered and 1000 delivered, the first pass takes 540 and completes a
        // frame, and the second takes the remaining 460, which wait for the next delivery. This
        // relies on the buffered data being shorter than a frame on entry.
        const qsizetype take = std::min<qsizetype>(kFrameBytes - _bufferedVoiceData.size(), left);
        _bufferedVoiceData.append(bytes, take);
        bytes += take;
        left -= take;
        if (_bufferedVoiceData.size() == kFrameBytes) {
            frames.append(_bufferedVoiceData);
            _bufferedVoiceData = QByteArray("");
            _bufferedVoiceData.reserve(kFrameBytes);
        }
    }
    return frames;
}

void NlsVoiceRecorder::_handleVoiceFrame(qm::AudioQueue& queue, const QByteArray& frame)
{
    _updateCurrentVoiceVolume(queue);
    if (auto* d = delegate())
        d->voiceRecorded(frame);
}

void NlsVoiceRecorder::_updateCurrentVoiceVolume(qm::AudioQueue& queue)
{
    int before = frameCounter.load();
    // The counter runs 0, 1, 2, 3 and back to 0, and the caller that finds 3 reads the level. A
    // failed exchange reloads `before`, so recorders counting at once lose no step.
    while (!frameCounter.compare_exchange_weak(before, before == 3 ? 0 : before + 1)) {
    }
    if (before != 3)
        return;
    qm::LevelReading level;
    if (queue.currentLevel(level) == 0)
        currentVoiceVolume_.store(volumeForLevel(level.averagePower));
}

uint64_t NlsVoiceRecorder::volumeForLevel(float averagePowerDb)
{
    // -20 dB gives 60 and 0 dB gives 100; the fraction is cut off, so -49.8 dB gives 0.
    const double volume = (static_cast<double>(averagePowerDb) + 50.0) * 2.0;
    if (!(volume > 0)) // quieter than -50 dB, or not a number: converting that to unsigned is undefined
        return 0;
    if (volume >= 1e18)
        return static_cast<uint64_t>(1e18);
    return static_cast<uint64_t>(volume);
}
