/*
 * Turns the audio a device pushes into filled client buffers. The device's IO thread enters
 * receive, which only copies the bytes into incoming_; the worker in work takes them out, converts
 * them into converted_ and hands each buffer to the callback once it can be filled completely.
 * mutex_ guards the shared state and is released for conversion, copying and the callback. The
 * worker alone uses converted_, so convertedSamples_ publishes its size to receive. start launches
 * the worker before the source, and stop ends the source before it joins the worker.
 */
#include "platform/audiotoolbox/DeviceAudioQueue.h"

#include "platform/audioserver/ThreadPriority.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <pthread.h>

namespace qm {

namespace {
// The fields must all agree, because the worker writes plain 16-bit mono samples and sizes its
// work by sizeof(int16_t).
bool formatSupported(const AudioStreamBasicDescription& f)
{
    const AudioFormatFlags required = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    const AudioFormatFlags refused = kAudioFormatFlagIsFloat | kAudioFormatFlagIsBigEndian
        | kAudioFormatFlagIsNonInterleaved;
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & required) == required
        && (f.mFormatFlags & refused) == 0 && f.mChannelsPerFrame == 1 && f.mBitsPerChannel == 16
        && f.mBytesPerFrame == 2 && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 2
        && std::isfinite(f.mSampleRate) && f.mSampleRate > 0;
}
} // namespace

DeviceAudioQueue::DeviceAudioQueue(std::unique_ptr<AudioInputSource> source, const AudioStreamBasicDescription& format,
    AudioQueueInputCallback callback, void* userData)
    : source_(std::move(source)), format_(format), callback_(callback), userData_(userData)
{
}

DeviceAudioQueue::~DeviceAudioQueue()
{
    stop();
    // stop returns early when the queue is not running, so a worker left by a stop from the
    // callback is joined here.
    if (worker_.joinable())
        worker_.join();
}

AudioQueueStatus DeviceAudioQueue::allocateBuffer(uint32_t capacity, AudioQueueBuffer** out)
{
    if (!out)
        return AudioQueueError::kInvalidParameter;
    if (capacity < sizeof(int16_t))
        return AudioQueueError::kBufferEmpty;
    std::lock_guard lock(mutex_);
    // Each buffer is an allocation of its own, so the pointer given to the client stays valid as
    // more are added.
    buffers_.push_back(std::make_unique<AudioQueueBuffer>(capacity));
    *out = buffers_.back().get();
    return 0;
}

AudioQueueStatus DeviceAudioQueue::enqueueBuffer(AudioQueueBuffer* buffer)
{
    {
        std::lock_guard lock(mutex_);
        // Compares addresses only, so a foreign or null pointer is refused before it is
        // dereferenced.
        const bool ours = std::any_of(buffers_.begin(), buffers_.end(), [&](const auto& b) { return b.get() == buffer; });
        if (!ours || std::find(enqueued_.begin(), enqueued_.end(), buffer) != enqueued_.end())
            return AudioQueueError::kInvalidBuffer;
        buffer->byteSize = 0;
        enqueued_.push_back(buffer);
    }
    wake_.notify_all();
    return 0;
}

AudioQueueStatus DeviceAudioQueue::start()
{
    {
        std::lock_guard lock(mutex_);
        if (running_)
            return 0;
    }
    if (worker_.joinable())
        worker_.join(); // a thread left by a stop made from the callback itself
    {
        std::lock_guard lock(mutex_);
        // Set before the source starts, because receive drops what arrives while running_ is
        // false.
        running_ = true;
        stopRequested_ = false;
    }
    worker_ = std::thread([this] { work(); });
    pthread_setname_np(worker_.native_handle(), "audio.queue.in");
    const bool started = source_->start(
        [this](const PcmLayout& layout, const void* data, std::size_t frames) { receive(layout, data, frames); });
    if (!started) {
        // running_ is already true, so this ends and joins the worker just launched.
        stop();
        return AudioQueueError::kDeviceFailed;
    }
    return 0;
}

AudioQueueStatus DeviceAudioQueue::stop()
{
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return 0;
        running_ = false;
        stopRequested_ = true;
    }
    wake_.notify_all();
    // Called without mutex_: the IO thread may be waiting for it in receive, and a source that
    // waits for that thread would then never return.
    source_->stop();
    // From the callback itself the thread cannot be joined; it ends once the callback returns.
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id())
        worker_.join();
    // Cleared only after the source has stopped, when receive adds nothing more. enqueued_ is
    // kept, so waiting buffers are filled after the next start.
    std::lock_guard lock(mutex_);
    incoming_.clear();
    incomingSeconds_ = 0;
    return 0;
}

AudioQueueStatus DeviceAudioQueue::setVolume(float volume)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(volume >= 0.0f && volume <= 1.0f))
        return AudioQueueError::kInvalidParameter;
    std::lock_guard lock(mutex_);
    volume_ = volume;
    return 0;
}

AudioQueueStatus DeviceAudioQueue::setLevelMetering(bool enabled)
{
    std::lock_guard lock(mutex_);
    // Switching off also resets the level to silence, so switching on again shows no old reading.
    metering_ = enabled;
    if (!enabled)
        level_ = {};
    return 0;
}

AudioQueueStatus DeviceAudioQueue::currentLevel(LevelReading& out) const
{
    std::lock_guard lock(mutex_);
    if (!metering_)
        return AudioQueueError::kNotMetering;
    out = level_;
    return 0;
}

void DeviceAudioQueue::receive(const PcmLayout& layout, const void* data, std::size_t frames)
{
    if (!data || frames == 0 || layout.channels < 1)
        return;
    const auto* bytes = static_cast<const uint8_t*>(data);
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        // Packets of one layout extend the same block, and a new layout opens another, so that
        // each block needs just one converter.
        if (incoming_.empty() || !(incoming_.back().layout == layout))
            incoming_.push_back({layout, {}});
        auto& block = incoming_.back().bytes;
        block.insert(block.end(), bytes, bytes + frames * layout.bytesPerFrame());
        incomingSeconds_ += static_cast<double>(frames) / layout.sampleRate;
        // Enough to fill the next buffer (the converter's own delay is made up by the next wake-up),
        // or, with no buffer enqueued, enough to be worth converting into the backlog.
        const double have = incomingSeconds_ + static_cast<double>(convertedSamples_) / format_.mSampleRate;
        const double need = enqueued_.empty()
            ? 0.25
            : static_cast<double>(enqueued_.front()->capacity / sizeof(int16_t)) / format_.mSampleRate;
        // For a 3200-byte buffer at 16000 Hz, need is 1600 / 16000 = 0.1 s; with 400 samples
        // already converted, about 0.075 s of new audio reaches it. Until then the audio waits
        // without a wake-up for each packet.
        wake = have >= need;
    }
    if (wake)
        wake_.notify_all();
}

bool DeviceAudioQueue::readyToDeliver() const
{
    // Counts whole samples: a buffer of 5 bytes is ready at 2 samples.
    return !enqueued_.empty() && convertedSamples_ >= enqueued_.front()->capacity / sizeof(int16_t);
}

void DeviceAudioQueue::convertBlocks(std::vector<Block>& blocks)
{
    for (auto& block : blocks) {
        // Kept while the layout stays the same, because the resampler carries its state from one
        // block to the next.
        if (!converter_ || !(converter_->input() == block.layout))
            converter_ = AudioConverter::create(block.layout, format_.mSampleRate);
        if (!converter_)
            continue; // a layout nothing can convert is dropped
        converter_->convert(block.bytes.data(), block.bytes.size() / block.layout.bytesPerFrame(), converted_);
    }
    // work swaps this vector with incoming_, which must get an empty one back.
    blocks.clear();
    const auto limit = static_cast<std::size_t>(kBacklogSeconds * format_.mSampleRate);
    // The oldest samples go, so the latest audio is kept. The total is logged once the backlog is
    // within the limit again, not on each pass: 1600 samples dropped at 16000 Hz read as 0.100 s.
    if (converted_.size() > limit) {
        backlogDropped_ += converted_.size() - limit;
        converted_.erase(converted_.begin(), converted_.end() - static_cast<std::ptrdiff_t>(limit));
    } else if (backlogDropped_ > 0) {
        Log::line(QStringLiteral("audio queue: no buffer was enqueued for a while; %1 s of audio was dropped")
                      .arg(static_cast<double>(backlogDropped_) / format_.mSampleRate, 0, 'f', 3));
        backlogDropped_ = 0;
    }
}

void DeviceAudioQueue::work()
{
    ThreadPriority::raise(ThreadPriority::Level::Queue);
    std::vector<Block> blocks;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopRequested_ || !incoming_.empty() || readyToDeliver(); });
        if (stopRequested_)
            break;
        if (!incoming_.empty()) {
            // The swap takes the whole batch at once, so receive can go on filling incoming_
            // during the conversion.
            std::swap(blocks, incoming_);
            incomingSeconds_ = 0;
            lock.unlock();
            convertBlocks(blocks);
            lock.lock();
            convertedSamples_ = converted_.size();
        }
        // stopRequested_ is read again after each callback, since the callback itself may have
        // called stop.
        while (!stopRequested_ && readyToDeliver()) {
            AudioQueueBuffer* buffer = enqueued_.front();
            // Taken off before the callback, so that the client can enqueue the same buffer again
            // from inside it.
            enqueued_.pop_front();
            const float volume = volume_;
            const bool metering = metering_;
            lock.unlock();

            const std::size_t count = buffer->capacity / sizeof(int16_t);
            auto* samples = reinterpret_cast<int16_t*>(buffer->data.get());
            if (volume == 1.0f) {
                std::memcpy(samples, converted_.data(), count * sizeof(int16_t));
            } else {
                // A volume of at most 1 keeps each product within 16 bits, so no clipping is
                // needed: -20000 at 0.25 gives -5000.
                for (std::size_t i = 0; i < count; ++i)
                    samples[i] = static_cast<int16_t>(std::lrint(converted_[i] * volume));
            }
            converted_.erase(converted_.begin(), converted_.begin() + static_cast<std::ptrdiff_t>(count));
            buffer->byteSize = static_cast<uint32_t>(count * sizeof(int16_t));
            const LevelReading level = metering ? AudioConverter::measure(samples, count) : LevelReading{};

            lock.lock();
            convertedSamples_ = converted_.size();
            // Metering may have been switched off while the lock was released, and its reset must
            // stand. Storing the level before the callback lets currentLevel answer there for this
            // buffer.
            if (metering_)
                level_ = level;
            // The callback may call enqueueBuffer or stop, which lock mutex_ themselves.
            lock.unlock();
            callback_(userData_, *this, buffer);
            lock.lock();
        }
    }
    // Audio not yet delivered is dropped with the stop.
    converted_.clear();
    convertedSamples_ = 0;
}

AudioQueueStatus DeviceAudioQueueFactory::newInput(const AudioStreamBasicDescription& format, AudioQueueInputCallback callback,
    void* userData, std::unique_ptr<AudioQueue>& out)
{
    if (!callback || !formatSupported(format))
        return AudioQueueError::kInvalidFormat;
    // An empty makeSource_ and one that returns null both end as kNoDevice, with `out` left
    // untouched.
    auto source = makeSource_ ? makeSource_() : nullptr;
    if (!source)
        return AudioQueueError::kNoDevice;
    out = std::make_unique<DeviceAudioQueue>(std::move(source), format, callback, userData);
    return 0;
}

} // namespace qm
