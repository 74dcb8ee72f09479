#include "app/Engine/QMRecorderManager.h"

#include "platform/log/Log.h"
#include "platform/paths/PrivateFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <cstring>

using qm::Log;

const QString QMRecorderManager::problemTitle = QStringLiteral("录音已停止");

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

// The name an interview gives its recording: "AI面试" and the start's stamp yyMMdd_HHmmss, with
// "_2", "_3", … when that title was taken.
bool isRecordingName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^AI面试[0-9]{6}_[0-9]{6}(_[1-9][0-9]*)?\\.wav$"));
    return pattern.match(name).hasMatch();
}

// A sample as `writePCMChunk` writes it: a 16-bit sample over 32767, to the bit. Text, tags and
// other bytes appended to a file almost never are.
bool isRecordedSample(const char* bytes)
{
    float value;
    std::memcpy(&value, bytes, 4);
    if (!std::isfinite(value))
        return false;
    const double scaled = std::round(double(value) * 32767.0);
    if (scaled < -32768.0 || scaled > 32767.0)
        return false;
    const auto back = static_cast<float>(scaled / 32767.0);
    return std::memcmp(&back, bytes, 4) == 0;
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

void QMRecorderManager::setFileProblemHandler(FileProblemHandler handler)
{
    std::lock_guard lock(problemMutex_);
    fileProblemHandler_ = std::move(handler);
}

void QMRecorderManager::reportFileProblem(const FileProblem& problem)
{
    FileProblemHandler handler;
    {
        std::lock_guard lock(problemMutex_);
        handler = fileProblemHandler_;
    }
    if (handler)
        handler(problem);
}

bool QMRecorderManager::startRecording(const QString& fileName)
{
    // A file still open from an earlier start is finished first; the same name would otherwise be
    // truncated under a writer that is still appending to it.
    closeFile();

    const QString folder = paths_.documents();
    QString error;
    bool created = false;
    {
        std::lock_guard lock(urlMutex_);
        fileLost_ = false;
    }
    if (folder.isEmpty()) {
        error = QStringLiteral("the Documents folder is not available");
    } else {
        const QString path = QDir(folder).filePath(fileName);
        {
            std::lock_guard lock(urlMutex_);
            outputFileURL_ = path;
        }
        // On the write queue, so that no repair of an older recording touches the file meanwhile.
        writeQueue_.sync([&] {
            audioFile_ = qm::AudioFileWriter::create(path, audioFormat_, &error);
            created = static_cast<bool>(audioFile_);
        });
    }
    if (!created) {
        Log::line(QStringLiteral("文件创建失败：") + error);
        // The system's words for the failure are in the log line above, not in the alert.
        reportFileProblem({QStringLiteral("无法创建录音文件"), QStringLiteral("本次面试不保存录音，识别和回答照常进行。")});
    } else {
        Log::line(QStringLiteral("文件写入开始：") + outputFileURL());
    }
    recorder_.start();
    return created;
}

void QMRecorderManager::stopRecording()
{
    recorder_.stop(true);
    closeFile();
    QString path;
    bool lost = false;
    {
        std::lock_guard lock(urlMutex_);
        path = outputFileURL_;
        lost = fileLost_;
    }
    if (!path.isEmpty() && (lost || !QFileInfo::exists(path)))
        Log::line(QStringLiteral("录音结束，录音文件不存在：") + path);
    else
        Log::line(QStringLiteral("录音结束，文件保存：") + path);
}

void QMRecorderManager::repairInterruptedRecordings()
{
    writeQueue_.async([this] {
        const QString folder = paths_.documents();
        if (folder.isEmpty())
            return;
        const QString open = audioFile_ ? audioFile_->path() : QString();
        const QDir dir(folder);
        const QStringList names = dir.entryList({QStringLiteral("*.wav"), QStringLiteral("*.wave")},
            QDir::Files | QDir::NoSymLinks | QDir::Readable | QDir::Writable);
        for (const QString& name : names) {
            // Only the application's own recordings are its to change; every other sound file in
            // the folder is left exactly as it is.
            if (!isRecordingName(name))
                continue;
            const QString path = dir.filePath(name);
            // A recording is the user's alone; those an earlier version left open to others are
            // closed.
            qm::PrivateFiles::closeToOthers(path);
            if (path == open)
                continue;
            uint64_t frames = 0;
            QString error;
            switch (qm::AudioFileWriter::repair(path, audioFormat_, &isRecordedSample, &frames, &error)) {
            case qm::AudioFileWriter::Repair::Repaired:
                Log::line(QStringLiteral("录音文件已修复：") + path + QStringLiteral("，时长 ")
                    + QString::number(double(frames) / audioFormat_.sampleRate, 'f', 1) + QStringLiteral(" 秒"));
                break;
            case qm::AudioFileWriter::Repair::Failed:
                Log::line(QStringLiteral("录音文件修复失败：") + error);
                break;
            case qm::AudioFileWriter::Repair::Sound:
            case qm::AudioFileWriter::Repair::Skipped:
                break;
            }
        }
    });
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
    if (steps_.append(*audioFile_, *buffer, &error))
        return;
    // The file takes no more audio: it is closed here, with a header that agrees with what it
    // holds, and said once; the capture and the speech pipeline go on without it.
    Log::line(QStringLiteral("写文件失败: ") + error);
    const auto failure = audioFile_->failure();
    audioFile_.reset();
    FileProblem problem{problemTitle, QString()};
    switch (failure) {
    case qm::AudioFileWriter::Failure::DiskFull:
        problem.message = QStringLiteral("磁盘空间已满，录音保存到此刻为止，识别和回答照常进行。");
        break;
    case qm::AudioFileWriter::Failure::Removed: {
        std::lock_guard lock(urlMutex_);
        fileLost_ = true;
        problem.message = QStringLiteral("录音文件已被删除，之后的录音不再保存，识别和回答照常进行。");
        break;
    }
    case qm::AudioFileWriter::Failure::None:
    case qm::AudioFileWriter::Failure::Other:
        problem.message = QStringLiteral("录音文件无法继续写入，录音保存到此刻为止，识别和回答照常进行。");
        break;
    }
    reportFileProblem(problem);
}
