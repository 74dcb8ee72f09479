#pragma once

#include "platform/speech/SPXAudioStreamFormat.h"

#include <QByteArray>
#include <functional>
#include <mutex>

namespace qm {

// The audio a recogniser sends, written by the application from any thread (typically the capture
// thread). A write only appends to a buffer under a short lock and, when the reader is idle, wakes
// it: it never waits for the network. Audio written while no connection is open stays buffered.
// After `close` the stream ends: later writes are dropped.
class SPXPushAudioInputStream {
public:
    explicit SPXPushAudioInputStream(SPXAudioStreamFormat format = {});

    const SPXAudioStreamFormat& format() const { return format_; }

    void write(const QByteArray& data);
    void write(const char* data, qsizetype size);
    // Ends the audio. Idempotent.
    void close();
    bool isClosed() const;
    // Writes that came after `close` and were dropped.
    qsizetype rejectedWrites() const;

    // Reader side (the recogniser's client thread).
    struct Chunk {
        QByteArray data;
        bool ended = false; // closed, and `data` is the last of it
    };
    // Takes everything written so far.
    Chunk take();
    // Called, under the stream's lock, when data or the end arrives while the reader has nothing
    // pending; it must only post work elsewhere. An empty function detaches the reader.
    void setReaderWakeup(std::function<void()> wakeup);

private:
    void wakeLocked();

    const SPXAudioStreamFormat format_;
    mutable std::mutex mutex_;
    QByteArray buffer_;
    bool closed_ = false;
    qsizetype rejectedWrites_ = 0;
    bool endTaken_ = false;
    bool wakePending_ = false;
    std::function<void()> wakeup_;
};

} // namespace qm
