#include "app/Engine/QMRecorderManager.h"

#include "platform/log/Log.h"

#include <QDir>

using qm::Log;

QMRecorderManager& QMRecorderManager::shared()
{
    static QMRecorderManager manager;
    return manager;
}

namespace {

QMRecorderManager::FileSteps withDefaults(QMRecorderManager::FileSteps steps)
{
    if (!steps.makeBuffer)
        steps.makeBuffer = &qm::AudioPcmBuffer::create;
    if (!steps.append) {
        steps.append = [](qm::AudioFileWriter& file, const qm::AudioPcmBuffer& buffer, QString* error) {
            return file.write(buffer, error);
        };
    }
    return steps;
}

} // namespace

QMRecorderManager::QMRecorderManager(qm::AudioQueueFactory& queues, qm::Executor& mainQueue, const qm::Paths& paths,
    FileSteps steps)
    : paths_(paths), steps_(withDefaults(std::move(steps))), recorder_(queues, mainQueue)
{
    recorder_.setDelegate(this);
}

QMRecorderManager::~QMRecorderManager()
{
    recorder_.stop(false);
    closeFile();
}

void QMRecorderManager::closeFile()
{
    // Through the write queue, behind every frame already queued for the file.
    writeQueue_.sync([this] { audioFile_.reset(); });
}

void QMRecorderManager::startRecording(const QString& fileName)
{
    // A file still open from an earlier start is finished first; the same name would otherwise be
    // truncated under a writer that is still appending to it.
    closeFile();

    const QString folder = paths_.documents();
    QString error;
    std::unique_ptr<qm::AudioFileWriter> writer;
    if (folder.isEmpty()) {
        error = QStringLiteral("the Documents folder is not available");
    } else {
        const QString path = QDir(folder).filePath(fileName);
        {
            std::lock_guard lock(urlMutex_);
            outputFileURL_ = path;
        }
        writer = qm::AudioFileWriter::create(path, audioFormat_, &error);
    }
    if (!writer) {
        Log::line(QStringLiteral("文件创建失败：") + error);
    } else {
        Log::line(QStringLiteral("文件写入开始：") + writer->path());
        writeQueue_.sync([&] { audioFile_ = std::move(writer); });
    }
    recorder_.start();
}

void QMRecorderManager::stopRecording()
{
    recorder_.stop(true);
    closeFile();
    Log::line(QStringLiteral("录音结束，文件保存：") + outputFileURL());
}

void QMRecorderManager::setAudioDataSubject(FrameSubject subject)
{
    std::lock_guard lock(subjectMutex_);
    audioDataSubject_ = std::move(subject);
}

bool QMRecorderManager::hasAudioDataSubject() const
{
    std::lock_guard lock(subjectMutex_);
    return static_cast<bool>(audioDataSubject_);
}

QString QMRecorderManager::outputFileURL() const
{
    std::lock_guard lock(urlMutex_);
    return outputFileURL_;
}

void QMRecorderManager::recorderDidStart()
{
    Log::line(QStringLiteral("开始采集录音"));
}

void QMRecorderManager::recorderDidStop()
{
    Log::line(QStringLiteral("结束采集录音"));
}

void QMRecorderManager::voiceDidFail(const QString& error)
{
    Log::line(QStringLiteral("采集录音失败：") + error);
}

void QMRecorderManager::voiceRecorded(const QByteArray& frame)
{
    {
        // Held while the subject runs, so that clearing it waits for a call in progress.
        std::lock_guard lock(subjectMutex_);
        if (audioDataSubject_)
            audioDataSubject_(frame);
    }
    // The queue belongs to this manager and drains before it goes, so the task cannot outlive it.
    writeQueue_.async([this, frame] { writePCMChunk(frame); });
}

void QMRecorderManager::writePCMChunk(const QByteArray& frame)
{
    if (!audioFile_)
        return;
    const auto n = static_cast<uint32_t>(frame.size() / 2);
    if (n == 0)
        return;
    auto buffer = steps_.makeBuffer(audioFormat_, n);
    if (!buffer) {
        Log::line(QStringLiteral("无法创建 PCMBuffer"));
        return;
    }
    buffer->setFrameLength(n);
    float* out = buffer->floatChannelData(0);
    const auto* in = reinterpret_cast<const uchar*>(frame.constData());
    for (uint32_t i = 0; i < n; ++i) {
        const auto sample = static_cast<int16_t>(static_cast<uint16_t>(in[2 * i] | (in[2 * i + 1] << 8)));
        out[i] = static_cast<float>(sample / 32767.0);
    }
    QString error;
    if (!steps_.append(*audioFile_, *buffer, &error))
        Log::line(QStringLiteral("写文件失败: ") + error);
}
