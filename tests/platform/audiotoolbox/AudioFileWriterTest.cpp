#include "platform/audiotoolbox/AudioFileWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sys/resource.h>

using namespace qm;

namespace {

uint32_t u32(const QByteArray& b, int at)
{
    uint32_t v;
    std::memcpy(&v, b.constData() + at, 4);
    return v;
}
uint16_t u16(const QByteArray& b, int at)
{
    uint16_t v;
    std::memcpy(&v, b.constData() + at, 2);
    return v;
}

// The chunks of a RIFF/WAVE file by tag: offset of the body and its size.
struct Chunks {
    std::map<QByteArray, std::pair<int, uint32_t>> at;
    explicit Chunks(const QByteArray& file)
    {
        for (int p = 12; p + 8 <= file.size();) {
            const uint32_t size = u32(file, p + 4);
            at[file.mid(p, 4)] = {p + 8, size};
            p += 8 + int(size) + int(size & 1);
        }
    }
};

} // namespace

TEST(AudioFileWriter, WritesAFloatWaveFileWhoseHeaderDescribesTheSamples)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("interview.wav");
    const AudioPcmFormat format{AudioPcmFormat::Common::Float32, 16000, 1};
    {
        QString error;
        auto writer = AudioFileWriter::create(path, format, &error);
        ASSERT_TRUE(writer) << error.toStdString();
        for (int chunk = 0; chunk < 3; ++chunk) {
            auto buffer = AudioPcmBuffer::create(format, 320);
            ASSERT_TRUE(buffer->setFrameLength(chunk == 2 ? 100 : 320));
            for (uint32_t i = 0; i < buffer->frameLength(); ++i)
                buffer->floatChannelData(0)[i] = float(chunk * 1000 + int(i)) / 1000.0f;
            ASSERT_TRUE(writer->write(*buffer, &error)) << error.toStdString();
        }
        EXPECT_EQ(writer->framesWritten(), 740u);
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    ASSERT_EQ(file.left(4), "RIFF");
    EXPECT_EQ(file.mid(8, 4), "WAVE");
    EXPECT_EQ(u32(file, 4), uint32_t(file.size() - 8));
    const Chunks chunks(file);
    ASSERT_TRUE(chunks.at.count("fmt ") && chunks.at.count("data") && chunks.at.count("fact"));
    const int fmt = chunks.at.at("fmt ").first;
    EXPECT_EQ(u16(file, fmt), 3);          // IEEE float
    EXPECT_EQ(u16(file, fmt + 2), 1);      // mono
    EXPECT_EQ(u32(file, fmt + 4), 16000u); // rate
    EXPECT_EQ(u32(file, fmt + 8), 64000u); // bytes per second
    EXPECT_EQ(u16(file, fmt + 12), 4);     // block align
    EXPECT_EQ(u16(file, fmt + 14), 32);    // bits
    EXPECT_EQ(u32(file, chunks.at.at("fact").first), 740u);
    const auto [data, size] = chunks.at.at("data");
    ASSERT_EQ(size, 740u * 4);
    ASSERT_EQ(file.size(), data + int(size));
    std::vector<float> samples(740);
    std::memcpy(samples.data(), file.constData() + data, size); // the data chunk need not be aligned
    EXPECT_FLOAT_EQ(samples[0], 0.0f);
    EXPECT_FLOAT_EQ(samples[319], 0.319f);
    EXPECT_FLOAT_EQ(samples[320], 1.0f);
    EXPECT_FLOAT_EQ(samples[739], 2.099f);
}

TEST(AudioFileWriter, InterleavesSixteenBitChannels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("two.WAV");
    const AudioPcmFormat format{AudioPcmFormat::Common::Int16, 8000, 2};
    {
        auto writer = AudioFileWriter::create(path, format, nullptr);
        ASSERT_TRUE(writer);
        auto buffer = AudioPcmBuffer::create(format, 3);
        buffer->setFrameLength(3);
        for (int i = 0; i < 3; ++i) {
            buffer->int16ChannelData(0)[i] = int16_t(i + 1);
            buffer->int16ChannelData(1)[i] = int16_t(-(i + 1));
        }
        ASSERT_TRUE(writer->write(*buffer, nullptr));
        // A buffer of another sample type is refused and writes nothing.
        auto floats = AudioPcmBuffer::create({AudioPcmFormat::Common::Float32, 8000, 2}, 3);
        floats->setFrameLength(3);
        QString error;
        EXPECT_FALSE(writer->write(*floats, &error));
        EXPECT_FALSE(error.isEmpty());
    }
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray file = f.readAll();
    const Chunks chunks(file);
    EXPECT_FALSE(chunks.at.count("fact"));
    const int fmt = chunks.at.at("fmt ").first;
    EXPECT_EQ(u16(file, fmt), 1); // integer PCM
    EXPECT_EQ(u16(file, fmt + 2), 2);
    EXPECT_EQ(u16(file, fmt + 14), 16);
    const auto [data, size] = chunks.at.at("data");
    ASSERT_EQ(size, 12u);
    std::vector<int16_t> s(6);
    std::memcpy(s.data(), file.constData() + data, size);
    EXPECT_EQ(s, (std::vector<int16_t>{1, -1, 2, -2, 3, -3}));
}

TEST(AudioFileWriter, RefusesWhatItCannotCreate)
{
    QTemporaryDir dir;
    const AudioPcmFormat format{AudioPcmFormat::Common::Float32, 16000, 1};
    struct Case {
        QString path;
        AudioPcmFormat format;
    } cases[] = {
        {dir.filePath("missing/folder/a.wav"), format},
        {dir.filePath("a.mp3"), format},
        {dir.filePath("noextension"), format},
        {dir.filePath("a.wav"), {AudioPcmFormat::Common::Float32, 16000, 0}},
        {dir.filePath("b.wav"), {AudioPcmFormat::Common::Float32, 0, 1}},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(AudioFileWriter::create(c.path, c.format, &error)) << c.path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(QFile::exists(c.path));
    }
    EXPECT_FALSE(AudioPcmBuffer::create(format, 0));
}

namespace {

const AudioPcmFormat kFloatMono{AudioPcmFormat::Common::Float32, 16000, 1};
constexpr int kFloatHeader = 58; // RIFF, fmt with its extension size, fact, data
constexpr int kBytesPerSecond = 16000 * 4;

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Appends `buffers` buffers of 320 frames whose samples count up from `first`; false at the
// first failing write, with `error` set.
bool appendFrames(AudioFileWriter& writer, int buffers, QString* error, int first = 0)
{
    auto buffer = AudioPcmBuffer::create(kFloatMono, 320);
    buffer->setFrameLength(320);
    for (int b = 0; b < buffers; ++b) {
        for (int i = 0; i < 320; ++i)
            buffer->floatChannelData(0)[i] = float(first + b * 320 + i);
        if (!writer.write(*buffer, error))
            return false;
    }
    return true;
}

// What the header of a float file says, next to what the file holds.
struct FloatHeader {
    uint32_t riff, fact, data;
    explicit FloatHeader(const QByteArray& file)
        : riff(u32(file, 4)), fact(u32(file, 46)), data(u32(file, 54))
    {
    }
};

// The header agrees with the file's length and the samples count up from 0 without a gap.
void expectWholeAndTrue(const QByteArray& file)
{
    ASSERT_GE(file.size(), kFloatHeader);
    const FloatHeader h(file);
    EXPECT_EQ(h.riff, uint32_t(file.size() - 8));
    EXPECT_EQ(h.data, uint32_t(file.size() - kFloatHeader));
    EXPECT_EQ(h.fact, h.data / 4);
    for (uint32_t i = 0; i < h.data / 4; ++i) {
        float v;
        std::memcpy(&v, file.constData() + kFloatHeader + 4 * i, 4);
        ASSERT_EQ(v, float(i)) << "sample " << i;
    }
}

} // namespace

// While the file grows, the header on disk describes all but the last half second of it, so a
// process that dies leaves a file that plays up to there.
TEST(AudioFileWriter, TheHeaderOnDiskFollowsTheAudioWhileWriting)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("live.wav");
    auto writer = AudioFileWriter::create(path, kFloatMono, nullptr);
    ASSERT_TRUE(writer);
    for (int fiftieths = 1; fiftieths <= 75; ++fiftieths) {
        QString error;
        ASSERT_TRUE(appendFrames(*writer, 1, &error, (fiftieths - 1) * 320)) << error.toStdString();
        const QByteArray file = readFile(path);
        const FloatHeader h(file);
        const uint32_t held = uint32_t(file.size() - kFloatHeader);
        ASSERT_EQ(h.riff, h.data + kFloatHeader - 8) << fiftieths;
        ASSERT_EQ(h.fact, h.data / 4) << fiftieths;
        ASSERT_LE(h.data, held) << fiftieths;
        ASSERT_LT(held - h.data, uint32_t(kBytesPerSecond * AudioFileWriter::headerIntervalSeconds)) << fiftieths;
    }
}

// The disk fills up (here: a file-size limit, with its signal ignored, as a full disk gives the
// same short write and then an error): the write fails once and for good, and the file keeps every
// whole buffer before it under a header that says so, also after the writer has closed it.
TEST(AudioFileWriter, AFullDiskLeavesTheFileWithATrueHeader)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("full.wav");
    const rlim_t limit = kFloatHeader + 7 * 1280 + 500; // the eighth buffer only partly fits
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    QString error, again;
    AudioFileWriter::Failure failure = AudioFileWriter::Failure::None;
    bool laterWrite = true;
    {
        auto writer = AudioFileWriter::create(path, kFloatMono, nullptr);
        EXPECT_TRUE(writer);
        if (writer) {
            EXPECT_FALSE(appendFrames(*writer, 20, &error));
            failure = writer->failure();
            laterWrite = appendFrames(*writer, 1, &again);
        }
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(failure, AudioFileWriter::Failure::DiskFull);
    EXPECT_TRUE(error.contains("full.wav")) << error.toStdString();
    EXPECT_FALSE(laterWrite);
    EXPECT_EQ(again, error);
    const QByteArray file = readFile(path);
    EXPECT_EQ(file.size(), kFloatHeader + 7 * 1280);
    expectWholeAndTrue(file);
}

TEST(AudioFileWriter, AFileDeletedWhileWrittenIsNoticedWithinTheHeaderInterval)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("gone.wav");
    auto writer = AudioFileWriter::create(path, kFloatMono, nullptr);
    ASSERT_TRUE(writer);
    QString error;
    ASSERT_TRUE(appendFrames(*writer, 10, &error));
    ASSERT_TRUE(QFile::remove(path));
    const int interval = int(16000 * AudioFileWriter::headerIntervalSeconds / 320);
    int written = 0;
    while (written <= interval && appendFrames(*writer, 1, &error, (10 + written) * 320))
        ++written;
    EXPECT_LT(written, interval);
    EXPECT_EQ(writer->failure(), AudioFileWriter::Failure::Removed);
    EXPECT_TRUE(error.contains("gone.wav")) << error.toStdString();
}

// Files left by a writer that never finished are brought in line with their audio, without
// losing a byte; every other file is left exactly as it is.
TEST(AudioFileWriter, RepairMendsOnlyHeadersThatLagBehindTheirAudio)
{
    QTemporaryDir dir;
    // A file as a killed process leaves it: 1.2 s written, the header at 1.0 s.
    const QString live = dir.filePath("live.wav");
    auto writer = AudioFileWriter::create(live, kFloatMono, nullptr);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(appendFrames(*writer, 60, nullptr));
    const QByteArray killed = readFile(live);
    ASSERT_LT(FloatHeader(killed).data, uint32_t(killed.size() - kFloatHeader));
    writer.reset();
    const QByteArray complete = readFile(live);

    const AudioPcmFormat sixteenStereo{AudioPcmFormat::Common::Int16, 8000, 2};
    QByteArray sixteen; // a 16-bit stereo file whose header still says 0
    {
        const QString path = dir.filePath("sixteen.wav");
        auto w = AudioFileWriter::create(path, sixteenStereo, nullptr);
        ASSERT_TRUE(w);
        sixteen = readFile(path) + QByteArray(4 * 100 + 1, '\x01');
    }
    QByteArray listAfterData = complete + "LIST" + QByteArray("\x04\0\0\0", 4) + "INFO";
    const uint32_t listRiff = uint32_t(listAfterData.size() - 8);
    std::memcpy(listAfterData.data() + 4, &listRiff, 4);
    QByteArray foreignLayout = killed; // its RIFF size counts more than the data chunk
    const uint32_t bigRiff = FloatHeader(killed).riff + 100;
    std::memcpy(foreignLayout.data() + 4, &bigRiff, 4);
    QByteArray otherRate = killed; // the same layout at 44.1 kHz
    const uint32_t rate = 44100, byteRate = 44100 * 4;
    std::memcpy(otherRate.data() + 24, &rate, 4);
    std::memcpy(otherRate.data() + 28, &byteRate, 4);

    const AudioFileWriter::FrameCheck any = [](const char*) { return true; };
    // Takes only the samples the test writer writes (whole numbers), as a recorder would.
    const AudioFileWriter::FrameCheck counting = [](const char* frame) {
        float v;
        std::memcpy(&v, frame, 4);
        return v >= 0 && v < 1e6f && v == float(int(v));
    };
    struct Case {
        const char* name;
        QByteArray before;
        AudioPcmFormat settings;
        AudioFileWriter::FrameCheck check;
        AudioFileWriter::Repair result;
    } cases[] = {
        {"header behind the audio", killed, kFloatMono, counting, AudioFileWriter::Repair::Repaired},
        {"a partial sample at the end", killed + "abc", kFloatMono, counting, AudioFileWriter::Repair::Repaired},
        {"16-bit stereo without a fact chunk", sixteen, sixteenStereo, any, AudioFileWriter::Repair::Repaired},
        {"complete", complete, kFloatMono, counting, AudioFileWriter::Repair::Sound},
        {"complete, a partial sample after it", complete + "ab", kFloatMono, counting, AudioFileWriter::Repair::Sound},
        {"header claims more than is there", complete.left(complete.size() - 1000), kFloatMono, counting,
         AudioFileWriter::Repair::Skipped},
        {"a tag after the audio", complete + "TAG" + QByteArray(125, 'x'), kFloatMono, counting,
         AudioFileWriter::Repair::Skipped},
        {"bytes after the audio that are not samples", killed + QByteArray(8, '\xff'), kFloatMono, counting,
         AudioFileWriter::Repair::Skipped},
        {"a chunk after the data", listAfterData, kFloatMono, any, AudioFileWriter::Repair::Skipped},
        {"another layout", foreignLayout, kFloatMono, any, AudioFileWriter::Repair::Skipped},
        {"another sample rate", otherRate, kFloatMono, any, AudioFileWriter::Repair::Skipped},
        {"another sample type", sixteen, kFloatMono, any, AudioFileWriter::Repair::Skipped},
        {"another channel count", sixteen, {AudioPcmFormat::Common::Int16, 8000, 1}, any,
         AudioFileWriter::Repair::Skipped},
        {"a float file read as 16-bit", killed, sixteenStereo, any, AudioFileWriter::Repair::Skipped},
        {"not a wave file", "just some text that is long enough", kFloatMono, any, AudioFileWriter::Repair::Skipped},
        {"shorter than a header", killed.left(40), kFloatMono, any, AudioFileWriter::Repair::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("case.wav");
        writeFile(path, c.before);
        uint64_t frames = 0;
        QString error;
        EXPECT_EQ(AudioFileWriter::repair(path, c.settings, c.check, &frames, &error), c.result)
            << error.toStdString();
        const QByteArray after = readFile(path);
        ASSERT_EQ(after.size(), c.before.size()) << "a repair never changes a file's length";
        if (c.result != AudioFileWriter::Repair::Repaired) {
            EXPECT_TRUE(after == c.before);
            continue;
        }
        const Chunks chunks(after);
        ASSERT_TRUE(chunks.at.count("data"));
        const auto [data, size] = chunks.at.at("data");
        const uint32_t blockAlign = u16(after, chunks.at.at("fmt ").first + 12);
        // Every whole frame is counted; what is left of a partial one stays after them.
        EXPECT_EQ(qsizetype(size), (after.size() - data) / blockAlign * blockAlign);
        EXPECT_EQ(u32(after, 4), uint32_t(data - 8) + size);
        EXPECT_EQ(frames, size / blockAlign);
        EXPECT_EQ(after.mid(data), c.before.mid(data)) << "no sample moves or changes";
        if (chunks.at.count("fact")) { // the float files: every sample is still in its place
            EXPECT_EQ(u32(after, chunks.at.at("fact").first), size / blockAlign);
            expectWholeAndTrue(after.left(data + qsizetype(size)));
        }
    }
}
