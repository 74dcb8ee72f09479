#pragma once

#include "platform/audiotoolbox/AudioPcmBuffer.h"

#include <QString>
#include <functional>
#include <memory>

namespace qm {

// Writes PCM buffers to a WAVE file (".wav"): 32-bit float (IEEE float format with its fact chunk) or
// signed 16-bit PCM, as `settings` says.
//
// The header is kept true while the file grows: its sizes are rewritten after every half second of
// audio, so a process that is killed leaves a file that plays up to its last half second, and once
// more when the writer is destroyed. A write that fails (a full disk, a file-size limit, an I/O
// error) leaves the file at the last whole buffer written, with a header that says so; the file
// having been deleted meanwhile is noticed at the next header rewrite. After either the writer
// writes nothing more.
class AudioFileWriter {
public:
    enum class Failure {
        None,
        DiskFull, // no space left, the quota or the file-size limit reached
        Removed,  // the file was deleted (or its folder removed) while it was written
        Other,
    };

    // How often the header's sizes are brought up to date, in seconds of audio.
    static constexpr double headerIntervalSeconds = 0.5;

    // Creates (or truncates) the file. Null with `error` set when the name's type is not WAVE, the
    // settings are invalid or the file cannot be created.
    static std::unique_ptr<AudioFileWriter> create(const QString& path, const AudioPcmFormat& settings, QString* error);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends the buffer's `frameLength` frames. The buffer must have the file's sample type and
    // channel count. False with `error` set when the buffer does not fit the file, or when the file
    // failed (now or before; see `failure()`).
    bool write(const AudioPcmBuffer& buffer, QString* error);

    const QString& path() const { return path_; }
    uint64_t framesWritten() const { return frames_; }
    Failure failure() const { return failure_; }

    // What a look at a WAVE file written by such a writer found.
    enum class Repair {
        Sound,    // its header counts every whole frame it holds
        Repaired, // its header lagged behind its audio and now counts all of it
        Skipped,  // not a file of this writer's layout, a header that claims as much as is there or
                  // more, or bytes past the header's count that are not audio: left as it is
        Failed,   // it needed a repair that could not be made
    };
    // Whether one frame's bytes (past what the header counts) are audio the writer's user writes.
    using FrameCheck = std::function<bool(const char* frame)>;
    // Brings the header of a file left by a writer with `settings` that never finished (the process
    // was killed) in line with the audio the file holds: the RIFF and data sizes and the fact
    // chunk's frame count. Only a header laid out exactly as such a writer lays it out, and only
    // one that counts fewer frames than follow it, is rewritten, and only when `written` (if set)
    // takes every frame it did not count; a partial frame at the end stays where it is, uncounted.
    // Nothing else of the file changes, and it never gets shorter. `frames` gets the frames the
    // header counts afterwards.
    static Repair repair(const QString& path, const AudioPcmFormat& settings, const FrameCheck& written,
        uint64_t* frames, QString* error);

private:
    AudioFileWriter(const QString& path, const AudioPcmFormat& settings, int fd);
    bool writeHeader();
    // Rewrites the header and finds out whether the file still exists.
    bool refreshHeader(QString* error);
    bool fail(Failure failure, const QString& why, QString* error);

    QString path_;
    AudioPcmFormat settings_;
    int fd_ = -1;
    uint32_t headerBytes_ = 0;
    uint64_t frames_ = 0;
    uint64_t framesInHeader_ = 0;
    uint64_t headerEveryFrames_ = 1;
    Failure failure_ = Failure::None;
    QString failureText_;
};

} // namespace qm
