#pragma once

#include "platform/audioserver/DesktopSound.h"
#include "platform/corefoundation/CFBase.h"

#include <memory>

struct pa_stream;

namespace qm {

class DriftBuffer;

// One stream of the desktop's sound server, between one of its default endpoints and a
// `DriftBuffer`: a record stream of the default source or of the default sink's monitor pushes
// what it records into the buffer; a playback stream to the default sink pulls what it plays from
// it. When the desktop's default changes, the stream moves to the new one. Interleaved Float32.
//
// Made and destroyed on any thread; its callbacks run on the sound server's thread. After the
// destructor returns no callback of it runs. The buffer must outlive it.
class DesktopStream {
public:
    enum class Endpoint { Source, Sink, SinkMonitor };

    // How much the desktop hands over at once from a record stream: small enough for the delay
    // of what the desktop plays to stay within a few recorder frames, large enough that the thread
    // that takes it wakes a hundred times a second, not more.
    static constexpr double kRecordChunkSeconds = 0.01;
    // A playback stream asks for this much at once and keeps `kPlaybackSeconds` queued: only the
    // server's own clients play through it, and they are few, so wake-ups count for more than delay.
    // The queue must be well above two requests: the desktop sets the sink's latency from what is
    // left, and a sink with almost none works in tiny pieces, and so then does the monitor of what
    // the desktop plays, waking its readers thousands of times a second.
    static constexpr double kPlaybackRequestSeconds = 0.1;
    static constexpr double kPlaybackSeconds = 0.4;

    DesktopStream(std::shared_ptr<DesktopSound> sound, Endpoint endpoint, Float64 sampleRate, UInt32 channels,
                  DriftBuffer& buffer);
    ~DesktopStream();
    DesktopStream(const DesktopStream&) = delete;
    DesktopStream& operator=(const DesktopStream&) = delete;

private:
    void open();
    void close();
    static void onRead(pa_stream* s, size_t bytes, void* self);
    static void onWrite(pa_stream* s, size_t bytes, void* self);
    // Ends a stream that was closed before the sound server had answered it.
    static void onClosedStreamState(pa_stream* s, void*);

    std::shared_ptr<DesktopSound> sound_;
    Endpoint endpoint_;
    Float64 rate_;
    UInt32 channels_;
    DriftBuffer& buffer_;
    pa_stream* stream_ = nullptr;
    int listener_ = 0;
};

} // namespace qm
