#pragma once

#include "platform/audiotoolbox/AudioPcmBuffer.h"

#include <QFile>
#include <QString>
#include <memory>

namespace qm {

// Writes PCM buffers to a WAVE file (".wav"): 32-bit float (IEEE float format with its fact chunk) or
// signed 16-bit PCM, as `settings` says. The header's sizes are filled in when the writer is destroyed;
// the file is complete from then on.
class AudioFileWriter {
public:
    // Creates (or truncates) the file. Null with `error` set when the name's type is not WAVE, the
    // settings are invalid or the file cannot be created.
    static std::unique_ptr<AudioFileWriter> create(const QString& path, const AudioPcmFormat& settings, QString* error);
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Appends the buffer's `frameLength` frames. The buffer must have the file's sample type and
    // channel count.
    bool write(const AudioPcmBuffer& buffer, QString* error);

    const QString& path() const { return path_; }
    uint64_t framesWritten() const { return frames_; }

private:
    AudioFileWriter(const QString& path, const AudioPcmFormat& settings);
    bool writeHeader();

    QString path_;
    AudioPcmFormat settings_;
    QFile file_;
    uint64_t frames_ = 0;
};

} // namespace qm
