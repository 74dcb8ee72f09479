#include "platform/audiotoolbox/AudioFileWriter.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>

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
