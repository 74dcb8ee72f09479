/*
 * Tests the recorder manager by pushing 16-bit audio through a fake audio queue and reading back
 * the files it leaves. Captured bytes are cut into frames of 320 samples, which go to the audio
 * subject and, by way of a write queue, into a 16 kHz mono float WAV file; start and stop notices
 * pass through the main executor. Files are checked after a stop, a new start or a sync on the
 * write queue, since writing happens apart from delivery. Replaceable file steps and a
 * process-wide size limit bring about the write failures.
 */
#include "FakeAudioQueue.h"
#include "fakes/platform/ScopedUmask.h"
#include "WavFile.h"

#include "app/Engine/QMRecorderManager.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <future>

using namespace qm;

namespace {

// Two bytes a sample in the machine's own order; the byte array copies them, so the vector may go.
QByteArray samplesToBytes(const std::vector<int16_t>& samples)
{
    return QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * 2));
}

// `frames` frames of 320 samples counting through the 16-bit range.
QByteArray frameAudio(int frames, int first = 0)
{
    // A frame is 320 samples or 640 bytes, 20 ms at 16 kHz. `first` counts samples, not frames:
    // frameAudio(45, 5 * 320) carries on exactly where frameAudio(5) ended.
    std::vector<int16_t> s(std::size_t(frames) * 320);
    // The product wraps round the 16-bit range: index 338 gives 32786, stored as -32750.
    // Neighbouring samples differ, so a lost or shifted sample shows in a comparison.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t((first + int(i)) * 97);
    return samplesToBytes(s);
}

// The manager is declared last and therefore destroyed first, before the queues, executor and
// paths it was built with.
struct Rig {
    QTemporaryDir temp;
    QString documents = temp.filePath("Documents"); // not there yet
    Paths paths{documents};
    FakeAudioQueueFactory queues;
    ManualExecutor main;
    std::unique_ptr<QMRecorderManager> manager;

    // With no steps given, the manager keeps its usual way of making buffers and appending to the
    // file.
    explicit Rig(QMRecorderManager::FileSteps steps = {})
        : manager(std::make_unique<QMRecorderManager>(queues, main, paths, std::move(steps)))
    {
    }

    FakeAudioQueue& queue() { return *queues.current; }
    // Delivers in uneven pieces, as a queue might.
    void capture(const QByteArray& audio)
    {
        // The sizes add up to 3120 bytes, which is not a whole number of 640-byte frames, and the
        // 7 ends a piece inside a sample. The recorder has to join pieces into frames again.
        const int sizes[] = {640, 100, 1180, 640, 7, 553};
        for (qsizetype at = 0, k = 0; at < audio.size(); ++k) {
            const qsizetype n = std::min<qsizetype>(sizes[k % 6], audio.size() - at);
            // A failed assertion here leaves capture() and marks the test as failed, but the
            // calling test goes on.
            ASSERT_TRUE(queue().deliver(audio.mid(at, n)));
            at += n;
        }
    }
};

using qm::test::modeOf;
using qm::test::ScopedUmask;

} // namespace

TEST(QMRecorderManager, RecordingsAndTheirFolderAreTheUsersAloneWhateverTheUmask)
{
    // With a mask of 0 the system takes no permission bits away, so the narrow modes below can
    // only come from the recorder itself.
    ScopedUmask open(0);
    Rig rig;
    rig.manager->startRecording("AI面试240101_120000.wav");
    rig.manager->stopRecording();
    EXPECT_EQ(modeOf(rig.documents), 0700) << "a Documents folder made for the recordings";
    EXPECT_EQ(modeOf(QDir(rig.documents).filePath("AI面试240101_120000.wav")), 0600);
}

namespace {

// Copies in the machine's byte order, which must be little-endian to match RIFF. memcpy is used
// because offsets such as 46 and 54 are not aligned for a 32-bit access.
void put32(QByteArray& b, int at, uint32_t v)
{
    std::memcpy(b.data() + at, &v, 4);
}

uint32_t get32(const QByteArray& b, int at)
{
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

// A recording as the recorder writes it: 16 kHz mono 32-bit float, RIFF, "fmt " with its extension
// size, "fact", then "data" with `samples` samples counting through the 16-bit range; its header
// counts `counted` of them.
QByteArray recording(int samples, int counted)
{
    // The length is given because the text has zero bytes inside and would otherwise end at the
    // first one.
    QByteArray b("RIFF\0\0\0\0WAVEfmt ", 16);
    const char format[] = {18, 0, 0, 0, 3, 0, 1, 0, '\x80', '\x3e', 0, 0, 0, '\xfa', 0, 0, 4, 0, 32, 0, 0, 0};
    b.append(format, sizeof format);
    b.append(QByteArray("fact\4\0\0\0\0\0\0\0data\0\0\0\0", 20));
    // The header is 58 bytes: the RIFF size at 4 leaves out the first 8 of them, the sample count
    // is at 46 and the data size at 54. For 2000 counted samples they hold 8050, 2000 and 8000.
    put32(b, 4, uint32_t(50 + counted * 4));
    put32(b, 46, uint32_t(counted));
    put32(b, 54, uint32_t(counted * 4));
    for (int i = 0; i < samples; ++i) {
        // The same scaling the recorder is held to: divide by 32767 in double, then narrow to
        // float.
        const auto v = static_cast<float>(int16_t(i * 97 + 5) / 32767.0);
        b.append(reinterpret_cast<const char*>(&v), 4);
    }
    return b;
}

// Another program's sound: 8 kHz mono 16-bit PCM whose data chunk comes last, complete.
QByteArray song(int samples, int counted)
{
    QByteArray b("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0\x40\x1f\0\0\x80\x3e\0\0\2\0\x10\0data\0\0\0\0", 44);
    // This header is 44 bytes, so the sizes sit at 4 and 40. With 4000 counted samples they are
    // 8036 and 8000.
    put32(b, 4, uint32_t(36 + counted * 2));
    put32(b, 40, uint32_t(counted * 2));
    for (int i = 0; i < samples; ++i) {
        const auto v = int16_t(i * 131);
        b.append(reinterpret_cast<const char*>(&v), 2);
    }
    return b;
}

// The 128-byte tag many taggers append after the RIFF chunk.
QByteArray id3Tag()
{
    // The fields add up to the full length: 3 + 30 + 30 + 30 + 4 + 30 + 1 = 128. Padding with zero
    // bytes keeps each at its fixed width.
    QByteArray tag = QByteArray("TAG") + QByteArray("Interview Song").leftJustified(30, '\0')
        + QByteArray("Some Artist").leftJustified(30, '\0') + QByteArray("An Album").leftJustified(30, '\0')
        + "2024" + QByteArray(30, '\0') + QByteArray(1, '\x0c');
    return tag;
}

} // namespace

// At a start only the application's own recordings that a killed process left unfinished are
// mended, and then only to count the audio they hold. Every other file keeps every byte: other
// programs' sounds whatever their name, and files under a recording's name that are not in the
// recorder's format, or whose header already counts its audio and something else follows.
TEST(QMRecorderManager, AStartMendsOnlyItsOwnUnfinishedRecordingsAndNeverChangesAnotherFile)
{
    Rig rig;
    ASSERT_TRUE(QDir().mkpath(rig.documents));
    // Seven bytes are one float and three bytes over, so they could be taken for more audio by a
    // check that looks at the length alone.
    const QByteArray stray("\x13\x57\x9b\xdf\x02\x46\x8a", 7);
    struct Row {
        const char* name;
        QByteArray before;
        int modeBefore;
        // A file whose name fits the recorder's pattern is narrowed to 0600 even when its content
        // is left alone. Names that merely resemble it, such as one with " copy" or a second
        // ".wav", keep their mode.
        int modeAfter;
        // In the last row the header counts 8000 samples but 36003 bytes of audio follow: 9000
        // whole samples, which it must count afterwards, and three bytes that remain uncounted.
        int repairedTo; // the samples the header counts after the start; -1: the file is unchanged
    } rows[] = {
        {"song.wav", song(4000, 4000) + id3Tag(), 0644, 0644, -1},
        {"voice memo.wav", song(4000, 4000) + stray, 0644, 0644, -1},
        {"notes.wave", recording(2000, 0), 0644, 0644, -1},
        {"AI面试 copy.wav", recording(2000, 0), 0644, 0644, -1},
        {"AI面试231201_090000.wav.wav", recording(2000, 0), 0644, 0644, -1},
        {"AI面试231204_090000.wav", song(4000, 1000), 0644, 0600, -1},
        {"AI面试231205_090000.wav", recording(2000, 2000) + id3Tag(), 0644, 0600, -1},
        {"AI面试231206_090000.wav", recording(2000, 2000) + stray, 0644, 0600, -1},
        {"AI面试231207_090000.wav", recording(2000, 2500), 0644, 0600, -1},
        {"AI面试231208_090000.wav", recording(2000, 2000), 0666, 0600, -1},
        {"AI面试231203_090000.wav", QByteArray(), 0600, 0600, -1},
        // Killed before its header was first rewritten, and killed with the header behind (the
        // last write cut within a sample).
        {"AI面试231201_090000.wav", recording(2000, 0), 0644, 0600, 2000},
        {"AI面试231202_090000_2.wav", recording(9000, 8000) + QByteArray("\x01\x02\x03", 3), 0666, 0600, 9000},
    };
    for (const Row& row : rows) {
        const QString path = QDir(rig.documents).filePath(QString::fromUtf8(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(row.before), row.before.size());
        file.close();
        // Sets the mode outright, so the umask the tests run under does not matter.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(row.modeBefore)), 0);
    }
    LogCapture log;
    // A fresh manager over the same folder plays the part of the application's next start.
    QMRecorderManager next(rig.queues, rig.main, rig.paths);
    next.repairInterruptedRecordings();
    // The repair is queued work; an empty block run in step on the same queue returns once it is
    // done.
    next.writeQueue().sync([] {});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = QDir(rig.documents).filePath(QString::fromUtf8(row.name));
        EXPECT_EQ(modeOf(path), row.modeAfter);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray after = file.readAll();
        // Fatal, since the byte comparisons below assume equal lengths. It also shows that
        // leftover bytes are not cut off.
        ASSERT_EQ(after.size(), row.before.size()) << "no file changes its length";
        const bool mended = log.contains(QStringLiteral("录音文件已修复：") + path);
        if (row.repairedTo < 0) {
            EXPECT_TRUE(after == row.before) << "the file is byte for byte as it was";
            EXPECT_FALSE(mended);
            continue;
        }
        EXPECT_TRUE(mended) << log.lines().join('\n').toStdString();
        // The header is now the recorder's own for every whole sample; the samples and any bytes
        // past the last whole one are untouched.
        EXPECT_EQ(after.left(58), recording(0, row.repairedTo));
        // From byte 58 on nothing may change, including the bytes past the last whole sample.
        EXPECT_EQ(after.mid(58), row.before.mid(58));
        EXPECT_EQ(get32(after, 54), uint32_t(row.repairedTo * 4));
    }
}

TEST(QMRecorderManager, RecordsTheFramesIntoAFloatWaveFileAndPassesThemToTheSubject)
{
    Rig rig;
    LogCapture log;
    QList<QByteArray> seen;
    // Collects what the subject gets, to show later that the uneven pieces came out as whole
    // frames in order.
    rig.manager->setAudioDataSubject([&](const QByteArray& frame) { seen.append(frame); });
    rig.manager->startRecording("AI面试240101_120000.wav");
    const QString path = QDir(rig.documents).filePath("AI面试240101_120000.wav");
    EXPECT_TRUE(log.contains("文件写入开始：" + path));
    EXPECT_EQ(rig.manager->outputFileURL(), path);

    // Known samples first, then 10 s of audio: 500 frames.
    const std::vector<int16_t> edge = {0, 16384, -32768, 32767, -1, 1};
    std::vector<int16_t> first(320, 0);
    std::copy(edge.begin(), edge.end(), first.begin());
    // One frame of known samples and 499 counting ones make the 500.
    const QByteArray audio = samplesToBytes(first) + frameAudio(499, 7);
    rig.capture(audio);
    rig.manager->stopRecording();
    EXPECT_TRUE(log.contains("录音结束，文件保存：" + path));

    ASSERT_EQ(seen.size(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(seen[i], audio.mid(i * 640, 640)) << i;

    const WavFile wav = WavFile::read(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.formatTag, 3);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.bitsPerSample, 32);
    // 500 frames of 320 samples at 4 bytes each are 640000 bytes.
    EXPECT_EQ(wav.dataBytes, 640000u);
    ASSERT_EQ(wav.samples.size(), 160000u);
    EXPECT_EQ(wav.samples[0], 0.0f);
    EXPECT_FLOAT_EQ(wav.samples[1], 16384 / 32767.0f);
    EXPECT_FLOAT_EQ(wav.samples[2], -32768 / 32767.0f);
    // Dividing by 32767 puts the lowest sample at about -1.00003. It must be stored like that and
    // not be clamped to -1.
    EXPECT_LT(wav.samples[2], -1.0f);
    EXPECT_EQ(wav.samples[3], 1.0f);
    const auto* all = reinterpret_cast<const int16_t*>(audio.constData());
    for (std::size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_FLOAT_EQ(wav.samples[i], float(all[i] / 32767.0)) << i;
}

TEST(QMRecorderManager, StartAndStopTwiceGiveTwoCompleteFilesAndTheNoticesOnTheMainQueue)
{
    Rig rig;
    LogCapture log;
    for (const QString name : {"one.wav", "two.wav"}) {
        rig.manager->startRecording(name);
        // The log line is posted to the main executor, so it appears when the test runs the
        // pending work and not during startRecording.
        EXPECT_FALSE(log.contains("开始采集录音")) << "the notice waits for the main queue";
        rig.main.runPending();
        EXPECT_TRUE(log.contains("开始采集录音"));
        rig.capture(frameAudio(3));
        rig.manager->stopRecording();
        EXPECT_FALSE(log.contains("结束采集录音"));
        rig.main.runPending();
        EXPECT_TRUE(log.contains("结束采集录音"));
        // Cleared so that the second round has to produce its own notices.
        log.clear();
    }
    for (const QString name : {"one.wav", "two.wav"}) {
        const WavFile wav = WavFile::read(QDir(rig.documents).filePath(name));
        ASSERT_TRUE(wav.ok) << name.toStdString();
        // Three frames of 320. Each file holds its own round alone.
        EXPECT_EQ(wav.samples.size(), 960u) << name.toStdString();
    }
}

TEST(QMRecorderManager, StartingAgainFinishesTheFileStillOpen)
{
    Rig rig;
    rig.manager->startRecording("same.wav");
    rig.capture(frameAudio(2));
    const QString first = rig.manager->outputFileURL();
    // No stop in between: the first file is closed (its header complete) before the next opens.
    rig.manager->startRecording("next.wav");
    // Read straight after the second start returns, so the first file must be complete by then
    // without a stop.
    const WavFile wav = WavFile::read(first);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.samples.size(), 640u);

    // The capture kept running; its frames now go to the new file.
    rig.capture(frameAudio(1));
    rig.manager->startRecording("same.wav"); // the same name again starts that file afresh
    rig.capture(frameAudio(4));
    rig.manager->stopRecording();
    EXPECT_EQ(WavFile::read(QDir(rig.documents).filePath("next.wav")).samples.size(), 320u);
    // Four frames and not six: starting under a used name replaces the old content.
    EXPECT_EQ(WavFile::read(first).samples.size(), 1280u);
}

TEST(QMRecorderManager, FramesStillQueuedAtTheStopReachTheFile)
{
    Rig rig;
    rig.manager->startRecording("queued.wav");
    // Hold the write queue so that every frame is still waiting there when the stop comes.
    std::promise<void> release;
    // Tells the test that the blocking block is running; frames delivered after that can only line
    // up behind it.
    std::promise<void> holding;
    rig.manager->writeQueue().async([&] {
        holding.set_value();
        release.get_future().wait();
    });
    holding.get_future().wait();
    rig.capture(frameAudio(25));
    // Stopping has to wait for the queued writes, and those wait for `release`. On the test's own
    // thread the stop could therefore block for good, so it runs on another one.
    auto stopped = std::async(std::launch::async, [&] { rig.manager->stopRecording(); });
    release.set_value();
    stopped.get();
    const WavFile wav = WavFile::read(rig.manager->outputFileURL());
    ASSERT_TRUE(wav.ok);
    // 25 frames, 8000 samples: nothing that was queued is lost.
    EXPECT_EQ(wav.samples.size(), 25u * 320);
}

TEST(QMRecorderManager, WithoutAFileTheFramesStillReachTheSubject)
{
    struct Case {
        const char* name;
        // Chooses between a documents folder that cannot be made and one that can, with a file
        // name that is no good.
        bool documentsUnavailable;
        QString fileName;
    };
    const Case cases[] = {
        {"folder missing", false, "missing/sub/x.wav"},
        {"not a wave name", false, "x.mp3"},
        {"no documents folder", true, "x.wav"},
    };
    for (const auto& c : cases) {
        QTemporaryDir temp;
        QString documents = temp.filePath("Documents");
        if (c.documentsUnavailable) {
            // A plain file where a folder is needed makes creating the path below it fail.
            QFile blocker(temp.filePath("file"));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
            documents = temp.filePath("file/Documents"); // under a plain file: cannot be created
        }
        Paths paths(documents);
        FakeAudioQueueFactory queues;
        ManualExecutor main;
        QMRecorderManager manager(queues, main, paths);
        LogCapture log;
        int frames = 0;
        manager.setAudioDataSubject([&](const QByteArray&) { ++frames; });
        std::vector<QMRecorderManager::FileProblem> problems;
        manager.setFileProblemHandler([&](const QMRecorderManager::FileProblem& p) { problems.push_back(p); });
        // The return value reports the missing file; capture starts all the same, as the checks
        // below show.
        EXPECT_FALSE(manager.startRecording(c.fileName)) << c.name;
        ASSERT_EQ(problems.size(), 1u) << c.name << ": said at the start";
        EXPECT_EQ(problems[0].title, QStringLiteral("无法创建录音文件")) << c.name;
        EXPECT_TRUE(problems[0].message.startsWith(QStringLiteral("本次面试不保存录音"))) << c.name;
        EXPECT_EQ(log.lines().size(), 1) << c.name;
        EXPECT_TRUE(log.lines().value(0).startsWith("文件创建失败：")) << c.name;
        EXPECT_GT(log.lines().value(0).size(), QString("文件创建失败：").size()) << c.name << ": with the reason";
        ASSERT_TRUE(queues.current && manager.recorder().isStarted()) << c.name;
        // Goes to the queue directly, and the count is checked right after, so the subject is
        // called during delivery and not by way of the write queue.
        queues.current->deliver(frameAudio(2));
        EXPECT_EQ(frames, 2) << c.name;
        manager.stopRecording();
        // Without a documents folder there is no path to name, so the line ends empty. In the
        // other rows the path is known and is reported as not existing.
        if (c.documentsUnavailable) {
            EXPECT_TRUE(log.lines().contains("录音结束，文件保存：")) << c.name;
        } else {
            EXPECT_TRUE(log.lines().contains("录音结束，录音文件不存在：" + manager.outputFileURL())) << c.name;
        }
        EXPECT_EQ(problems.size(), 1u) << c.name << ": said once";
    }
}

TEST(QMRecorderManager, StopWithoutAStartReportsTheStopAndTheLastFile)
{
    Rig rig;
    LogCapture log;
    // Nothing was ever recorded, so the path in the message is empty; the stop notice still comes
    // by way of the main executor.
    rig.manager->stopRecording();
    EXPECT_EQ(log.lines(), QStringList{"录音结束，文件保存："});
    rig.main.runPending();
    EXPECT_TRUE(log.contains("结束采集录音"));

    rig.manager->startRecording("last.wav");
    rig.manager->stopRecording();
    log.clear();
    // The manager remembers the last file after its stop, and a further stop names it again.
    rig.manager->stopRecording();
    EXPECT_TRUE(log.contains("录音结束，文件保存：" + QDir(rig.documents).filePath("last.wav")));
}

TEST(QMRecorderManager, TheDocumentsFolderIsCreatedWhenMissing)
{
    Rig rig;
    // Makes sure that the folder found afterwards was made by the start.
    ASSERT_FALSE(QDir(rig.documents).exists());
    rig.manager->startRecording("x.wav");
    EXPECT_TRUE(QFile::exists(QDir(rig.documents).filePath("x.wav")));
}

TEST(QMRecorderManager, AClearedSubjectIsNotCalledAgain)
{
    Rig rig;
    int calls = 0;
    rig.manager->setAudioDataSubject([&](const QByteArray&) { ++calls; });
    EXPECT_TRUE(rig.manager->hasAudioDataSubject());
    rig.manager->startRecording("x.wav");
    rig.capture(frameAudio(1));
    // An empty function takes the subject away while recording goes on; the file is written
    // independently of it.
    rig.manager->setAudioDataSubject({});
    EXPECT_FALSE(rig.manager->hasAudioDataSubject());
    rig.capture(frameAudio(1));
    EXPECT_EQ(calls, 1);
    rig.manager->stopRecording();
    EXPECT_EQ(WavFile::read(rig.manager->outputFileURL()).samples.size(), 640u) << "the file still gets every frame";
}

TEST(QMRecorderManager, AMissingPcmBufferLosesOnlyThatFrame)
{
    // The second frame gets no PCM buffer.
    std::atomic<int> buffers{0};
    QMRecorderManager::FileSteps steps;
    steps.makeBuffer = [&](const AudioPcmFormat& format, uint32_t capacity) -> std::unique_ptr<AudioPcmBuffer> {
        return ++buffers == 2 ? nullptr : AudioPcmBuffer::create(format, capacity);
    };
    Rig rig(std::move(steps));
    LogCapture log;
    rig.manager->startRecording("x.wav");
    const QByteArray audio = frameAudio(6);
    rig.capture(audio);
    // A frame of one byte holds no sample and is dropped quietly, before any buffer is made.
    rig.manager->writeQueue().sync([&] { rig.manager->writePCMChunk(QByteArray(1, 'x')); });
    // Starts at sample 1920, where the six frames ended, so the audio counts on without a gap.
    const QByteArray last = frameAudio(1, 6 * 320);
    rig.capture(last);
    rig.manager->stopRecording();

    EXPECT_EQ(log.lines().count("无法创建 PCMBuffer"), 1);
    EXPECT_EQ(buffers, 7) << "one per frame of audio, none for the frame of one byte";
    // The first frame, then the four after the lost second one, then the last: six frames in the
    // file although seven were captured.
    const QByteArray kept = audio.mid(0, 640) + audio.mid(2 * 640, 4 * 640) + last;
    const WavFile wav = WavFile::read(rig.manager->outputFileURL());
    ASSERT_TRUE(wav.ok);
    ASSERT_EQ(wav.samples.size(), 6 * 320u);
    const auto* expected = reinterpret_cast<const int16_t*>(kept.constData());
    for (std::size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_FLOAT_EQ(wav.samples[i], float(expected[i] / 32767.0)) << i;
}

namespace {

// A file-size limit for the test's process, with its signal ignored: writes past it fail as on a
// full disk. Undone when it goes.
class FileSizeLimit {
public:
    // Reads the old limit first so that the destructor can put it back. Only the soft limit is
    // lowered, and a process may raise that again up to the hard limit without privileges.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved_);
        // By default this signal ends the process; ignored, the write just returns an error.
        handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the handler, so the signal's default action is not in force
        // while the low limit still is.
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, handler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*handler_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace

// The file stops taking audio: the failure is logged once with its cause, the user hears of it
// once, the file keeps what it took before under a true header, and every frame still reaches
// the speech pipeline.
TEST(QMRecorderManager, AFileThatStopsTakingAudioIsClosedAndSaidOnce)
{
    // The same 58 bytes that recording() writes before the samples.
    constexpr int kHeader = 58;
    struct Case {
        const char* name;
        std::function<void(Rig&)> fault; // after five frames were written
        const char* message;             // part of what the user is told
        int framesKept;                  // -1: no file is left
        // Left empty, the manager's own append is used.
        std::function<bool(AudioFileWriter&, const AudioPcmBuffer&, QString*)> append;
    };
    // Held outside the table because the first case sets it from inside a lambda and the loop
    // lifts it again before the stop.
    std::unique_ptr<FileSizeLimit> limit;
    // The size limit is 58 + 12 * 1280 + 100 = 15518 bytes: twelve frames of 320 floats fit, the
    // thirteenth is cut after 100 bytes. Twelve must remain under a header that agrees with the
    // file's length.
    const Case cases[] = {
        {"disk full",
         [&](Rig&) { limit = std::make_unique<FileSizeLimit>(kHeader + 12 * 1280 + 100); },
         "磁盘空间已满", 12, {}},
        {"file deleted", [](Rig& rig) { ASSERT_TRUE(QFile::remove(rig.manager->outputFileURL())); },
         "录音文件已被删除", -1, {}},
        {"write error", [](Rig&) {}, "录音文件无法继续写入", 7,
         [n = std::make_shared<int>(0)](AudioFileWriter& file, const AudioPcmBuffer& buffer, QString* error) {
             // The eighth append fails, the third after the first five frames, so seven are kept.
             // The counter is shared because copies of a std::function would otherwise each count
             // for themselves.
             if (++*n == 8) {
                 *error = "Input/output error";
                 return false;
             }
             return file.write(buffer, error);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMRecorderManager::FileSteps steps;
        steps.append = c.append;
        Rig rig(std::move(steps));
        std::vector<QMRecorderManager::FileProblem> problems;
        std::mutex problemsMutex;
        rig.manager->setFileProblemHandler([&](const QMRecorderManager::FileProblem& p) {
            // The failure is met on the write queue, away from the test's thread, so the list is
            // locked while it grows.
            std::lock_guard lock(problemsMutex);
            problems.push_back(p);
        });
        int frames = 0;
        rig.manager->setAudioDataSubject([&](const QByteArray&) { ++frames; });
        LogCapture log;
        ASSERT_TRUE(rig.manager->startRecording("x.wav"));
        rig.capture(frameAudio(5));
        // Waits until the first five frames are in the file; otherwise the fault could strike
        // before them.
        rig.manager->writeQueue().sync([] {});
        c.fault(rig);
        // Carries on at sample 1600, so the fifty frames are one unbroken run and what is kept
        // equals the start of frameAudio().
        rig.capture(frameAudio(45, 5 * 320));
        // The remaining writes have to meet the fault while it lasts, so they are drained before
        // the limit is lifted.
        rig.manager->writeQueue().sync([] {});
        // Does nothing in the cases that set no limit.
        limit.reset();
        rig.manager->stopRecording();

        EXPECT_EQ(frames, 50) << "the speech pipeline got every frame";
        // Many frames follow the failed one, yet a single line is logged, which shows that no
        // further append is tried.
        EXPECT_EQ(log.lines().filter("写文件失败: ").size(), 1) << log.lines().join('\n').toStdString();
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].title, QMRecorderManager::problemTitle);
        EXPECT_TRUE(problems[0].message.contains(QString::fromUtf8(c.message))) << problems[0].message.toStdString();
        if (std::string(c.name) == "write error") {
            EXPECT_FALSE(problems[0].message.contains("Input/output error")) << "the system's words go to the log";
            EXPECT_TRUE(log.contains("写文件失败: Input/output error"));
        }
        const QString path = rig.manager->outputFileURL();
        // The deleted file is not made again, so there is only its absence and the closing message
        // to check.
        if (c.framesKept < 0) {
            EXPECT_FALSE(QFile::exists(path));
            EXPECT_TRUE(log.contains("录音结束，录音文件不存在：" + path));
            continue;
        }
        EXPECT_TRUE(log.contains("录音结束，文件保存：" + path));
        const WavFile wav = WavFile::read(path);
        ASSERT_TRUE(wav.ok) << "the header agrees with the file's length";
        ASSERT_EQ(wav.samples.size(), std::size_t(c.framesKept) * 320);
        const QByteArray audio = frameAudio(c.framesKept);
        const auto* expected = reinterpret_cast<const int16_t*>(audio.constData());
        for (std::size_t i = 0; i < wav.samples.size(); ++i)
            ASSERT_FLOAT_EQ(wav.samples[i], float(expected[i] / 32767.0)) << i;
    }
}
