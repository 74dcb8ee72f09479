#pragma once

#include "app/Engine/NlsVoiceRecorder.h"
#include "app/Engine/RecorderControl.h"
#include "platform/audiotoolbox/AudioFileWriter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/paths/Paths.h"

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// The one owner of the microphone capture during an interview: it passes every frame to the frame
// subject (the speech pipeline) and appends it, as 32-bit float, to the interview's WAV file in the
// Documents folder. File writes run in capture order on the serial queue "audio.write.queue".
//
// When the file cannot be created, or stops taking audio (a full disk, the file or its folder
// deleted, an I/O error), the failure is logged once, the file is closed with a header that agrees
// with what it holds, and the file problem handler hears of it once; the capture and the frame
// subject go on as before.
class QMRecorderManager final : public NlsVoiceRecorderDelegate, public RecorderControl {
public:
    static QMRecorderManager& shared();

    // How a frame becomes a PCM buffer and is appended to the file; empty steps are the real ones
    // (tests make either fail).
    struct FileSteps {
        std::function<std::unique_ptr<qm::AudioPcmBuffer>(const qm::AudioPcmFormat&, uint32_t capacity)> makeBuffer;
        std::function<bool(qm::AudioFileWriter&, const qm::AudioPcmBuffer&, QString* error)> append;
    };

    explicit QMRecorderManager(qm::AudioQueueFactory& queues = qm::AudioQueueFactory::system(),
        qm::Executor& mainQueue = qm::MainQueue::shared(), const qm::Paths& paths = qm::Paths::shared(),
        FileSteps steps = {});
    ~QMRecorderManager() override;

    // What the user is told when the recording's file fails: a title and a sentence that says why
    // and what goes on.
    struct FileProblem {
        QString title;
        QString message;
    };
    using FileProblemHandler = std::function<void(const FileProblem& problem)>;
    // Hears of a file that cannot be created (on the caller of `startRecording`) or that stops
    // taking audio (on the write queue), once per recording.
    void setFileProblemHandler(FileProblemHandler handler);

    // Closes any file still open, opens Documents/<fileName> and starts the capture (which starts
    // even when the file cannot be created, so that the speech pipeline still gets its frames).
    // False when the file could not be created.
    bool startRecording(const QString& fileName);
    // Stops the capture, then closes the file once the frames captured before the stop are written.
    void stopRecording() override;

    // Where every frame goes first, on the capture thread. Once a new subject (or none) is set, the
    // previous one is never called again.
    void setAudioDataSubject(FrameSubject subject) override;
    bool hasAudioDataSubject() const;

    // The file of the current or last recording; empty when there was none.
    QString outputFileURL() const;
    const qm::AudioPcmFormat& audioFormat() const { return audioFormat_; }
    NlsVoiceRecorder& recorder() { return recorder_; }
    qm::SerialQueue& writeQueue() { return writeQueue_; }

    void recorderDidStart() override;
    void recorderDidStop() override;
    void voiceRecorded(const QByteArray& frame) override;
    void voiceDidFail(const QString& error) override;

    // Appends one frame of 16-bit samples to the file. Runs on `writeQueue()` only.
    void writePCMChunk(const QByteArray& frame);

    // Mends, in the background on the write queue, the headers of the application's own
    // recordings in the Documents folder (by their name and their format) that a process killed
    // while recording left behind; logs each file it mends. No other file is touched. Closes the
    // application's recordings to other users on the way.
    void repairInterruptedRecordings();

    static const QString problemTitle;

private:
    void closeFile();
    void reportFileProblem(const FileProblem& problem);

    const qm::AudioPcmFormat audioFormat_{qm::AudioPcmFormat::Common::Float32, 16000, 1};
    const qm::Paths& paths_;
    const FileSteps steps_;
    mutable std::mutex subjectMutex_;
    FrameSubject audioDataSubject_;
    mutable std::mutex urlMutex_;
    QString outputFileURL_;
    bool fileLost_ = false; // the file of the current or last recording was deleted; under urlMutex_
    std::mutex problemMutex_;
    FileProblemHandler fileProblemHandler_;
    std::unique_ptr<qm::AudioFileWriter> audioFile_; // touched on writeQueue_ only
    // Destroyed before the fields above, after the recorder: it runs what was queued, then ends.
    qm::SerialQueue writeQueue_{"audio.write.queue"};
    // Destroyed first: no capture callback runs once it is gone.
    NlsVoiceRecorder recorder_;
};
