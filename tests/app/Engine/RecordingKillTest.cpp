// A recording process killed without warning leaves a file that plays up to its last half second,
// and the next start mends its header so that it plays whole.
#include "WavFile.h"

#include "app/Engine/QMRecorderManager.h"
#include "FakeAudioQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/paths/Paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

constexpr int kHeader = 58;             // RIFF, fmt with its extension size, fact, data
constexpr int kBytesPerSecond = 64000;  // 16000 float samples

uint32_t u32(const QByteArray& b, int at)
{
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}

// The value the recording program gives sample n.
float expectedSample(qint64 n)
{
    return float(int16_t(n * 97) / 32767.0);
}

// Starts the recording program, waits until `frames` frames have reached its file (it then waits
// for more audio that does not come, its file still open) and kills it. The frames it reported,
// or -1.
qint64 recordAndKill(QProcess& program, const QString& documents, qint64 frames)
{
    program.start(QStringLiteral(QM_RECORDING_PROGRAM), {documents, QString::number(frames)});
    if (!program.waitForStarted(10000))
        return -1;
    qint64 captured = 0;
    QByteArray pending;
    while (captured < frames) {
        if (!program.waitForReadyRead(30000))
            return -1;
        pending += program.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            if (line.startsWith("captured "))
                captured = line.mid(9).toLongLong();
        }
    }
    ::kill(pid_t(program.processId()), SIGKILL);
    program.waitForFinished(10000);
    return captured;
}

} // namespace

TEST(RecordingKill, AKilledRecordingPlaysUpToItsLastHalfSecondAndIsMendedAtTheNextStart)
{
    QTemporaryDir temp;
    const QString documents = temp.filePath("Documents");
    QProcess program;
    // 3.2 s: the header was last rewritten at 3.0 s.
    const qint64 captured = recordAndKill(program, documents, 160);
    ASSERT_EQ(captured, 160) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

    const QString path = QDir(documents).filePath("AI面试240301_142233.wav");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    ASSERT_GE(bytes.size(), kHeader);
    ASSERT_EQ(bytes.mid(0, 4), "RIFF");
    ASSERT_EQ(bytes.mid(38, 4), "fact");
    ASSERT_EQ(bytes.mid(50, 4), "data");

    // What a player reads from the header: the file's audio up to at most half a second before
    // its end, and never more than it holds.
    const uint32_t riff = u32(bytes, 4), frames = u32(bytes, 46), data = u32(bytes, 54);
    const qint64 held = bytes.size() - kHeader;
    EXPECT_EQ(riff, data + kHeader - 8);
    EXPECT_EQ(frames, data / 4);
    EXPECT_EQ(data % 4, 0u);
    EXPECT_LE(qint64(data), held);
    EXPECT_EQ(held, captured * 1280);
    EXPECT_GT(held, qint64(data)) << "killed before the header caught up";
    EXPECT_LT(held - qint64(data), kBytesPerSecond / 2) << "the header lags by less than half a second";
    for (uint32_t i = 0; i < data / 4; ++i) {
        float v;
        std::memcpy(&v, bytes.constData() + kHeader + 4 * i, 4);
        ASSERT_EQ(v, expectedSample(i)) << "sample " << i;
    }

    // The next start finds the file and mends it: it now plays every whole sample it holds.
    FakeAudioQueueFactory queues;
    qm::ManualExecutor main;
    qm::Paths paths(documents);
    qm::LogCapture log;
    {
        QMRecorderManager next(queues, main, paths);
        next.repairInterruptedRecordings();
        next.writeQueue().sync([] {});
    }
    const WavFile wav = WavFile::read(path);
    ASSERT_TRUE(wav.ok) << "the header agrees with the file's length";
    EXPECT_EQ(qint64(wav.samples.size()), held / 4);
    for (std::size_t i = 0; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], expectedSample(qint64(i))) << "sample " << i;
    const QStringList mended = log.lines().filter(QStringLiteral("录音文件已修复：") + path);
    EXPECT_EQ(mended.size(), 1) << log.lines().join('\n').toStdString();

    // A file that is already whole is left alone on the start after that.
    log.clear();
    {
        QMRecorderManager again(queues, main, paths);
        again.repairInterruptedRecordings();
        again.writeQueue().sync([] {});
    }
    EXPECT_TRUE(log.lines().filter(QStringLiteral("录音文件")).isEmpty());
}
