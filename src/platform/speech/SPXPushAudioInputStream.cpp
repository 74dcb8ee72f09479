/*
 * Hands audio from writers to a reader through a buffer under a mutex. The first write wakes the
 * reader and marks a wake-up as pending; later writes only append until take empties the buffer
 * and clears the mark. Closing wakes the reader in the same way.
 */
#include "platform/speech/SPXPushAudioInputStream.h"

namespace qm {

SPXPushAudioInputStream::SPXPushAudioInputStream(SPXAudioStreamFormat format) : format_(format) {}

void SPXPushAudioInputStream::write(const QByteArray& data)
{
    write(data.constData(), data.size());
}

void SPXPushAudioInputStream::write(const char* data, qsizetype size)
{
    if (size <= 0)
        return;
    std::lock_guard lock(mutex_);
    if (closed_) {
        ++rejectedWrites_;
        return;
    }
    buffer_.append(data, size);
    wakeLocked();
}

void SPXPushAudioInputStream::close()
{
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    wakeLocked();
}

bool SPXPushAudioInputStream::isClosed() const
{
    std::lock_guard lock(mutex_);
    return closed_;
}

qsizetype SPXPushAudioInputStream::rejectedWrites() const
{
    std::lock_guard lock(mutex_);
    return rejectedWrites_;
}

SPXPushAudioInputStream::Chunk SPXPushAudioInputStream::take()
{
    std::lock_guard lock(mutex_);
    Chunk chunk;
    chunk.data.swap(buffer_);
    // The end is reported once, together with the last data, which may be empty.
    if (closed_ && !endTaken_) {
        chunk.ended = true;
        endTaken_ = true;
    }
    // Cleared under the same lock as the swap, so the next write wakes the reader again.
    wakePending_ = false;
    return chunk;
}

void SPXPushAudioInputStream::setReaderWakeup(std::function<void()> wakeup)
{
    std::lock_guard lock(mutex_);
    wakeup_ = std::move(wakeup);
    // A wake-up sent to the former reader does not reach the new one, so the mark is reset and
    // waiting data or an untaken end is announced at once.
    wakePending_ = false;
    if (wakeup_ && (!buffer_.isEmpty() || (closed_ && !endTaken_)))
        wakeLocked();
}

void SPXPushAudioInputStream::wakeLocked()
{
    if (wakePending_ || !wakeup_)
        return;
    wakePending_ = true;
    // The mutex is held and not recursive, so calling take or write directly from here would
    // deadlock.
    wakeup_();
}

} // namespace qm
