#include "platform/audiotoolbox/AudioFileWriter.h"

#include <QFileInfo>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

static_assert(std::endian::native == std::endian::little, "WAVE data is written as it lies in memory");

namespace qm {

namespace {

void put32(std::vector<char>& out, uint32_t v)
{
    const char* p = reinterpret_cast<const char*>(&v);
    out.insert(out.end(), p, p + 4);
}

void put16(std::vector<char>& out, uint16_t v)
{
    const char* p = reinterpret_cast<const char*>(&v);
    out.insert(out.end(), p, p + 2);
}

void putTag(std::vector<char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

bool isFloat(const AudioPcmFormat& f)
{
    return f.common == AudioPcmFormat::Common::Float32;
}

// The RIFF sizes are 32-bit: the data may not grow past what they can count.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 64;

} // namespace

std::unique_ptr<AudioFileWriter> AudioFileWriter::create(const QString& path, const AudioPcmFormat& settings,
    QString* error)
{
    auto fail = [&](const QString& why) -> std::unique_ptr<AudioFileWriter> {
        if (error)
            *error = why;
        return nullptr;
    };
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix != QLatin1String("wav") && suffix != QLatin1String("wave"))
        return fail(QStringLiteral("unsupported audio file type \"%1\" for %2").arg(suffix, path));
    if (!settings.isValid() || settings.channels > 64)
        return fail(QStringLiteral("invalid audio settings for %1").arg(path));
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter(path, settings));
    if (!writer->file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot create %1: %2").arg(path, writer->file_.errorString()));
    if (!writer->writeHeader())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, writer->file_.errorString()));
    return writer;
}

AudioFileWriter::AudioFileWriter(const QString& path, const AudioPcmFormat& settings)
    : path_(path), settings_(settings), file_(path)
{
}

AudioFileWriter::~AudioFileWriter()
{
    if (!file_.isOpen())
        return;
    if (file_.seek(0))
        writeHeader();
    file_.close();
}

bool AudioFileWriter::writeHeader()
{
    const uint32_t bytesPerSample = settings_.bytesPerSample();
    const uint32_t blockAlign = bytesPerSample * settings_.channels;
    const auto rate = static_cast<uint32_t>(settings_.sampleRate);
    const auto dataBytes = static_cast<uint32_t>(frames_ * blockAlign);
    const bool floating = isFloat(settings_);

    std::vector<char> h;
    putTag(h, "RIFF");
    put32(h, 0); // patched below
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, floating ? 18 : 16);
    put16(h, floating ? 3 : 1); // IEEE float or integer PCM
    put16(h, static_cast<uint16_t>(settings_.channels));
    put32(h, rate);
    put32(h, rate * blockAlign);
    put16(h, static_cast<uint16_t>(blockAlign));
    put16(h, static_cast<uint16_t>(bytesPerSample * 8));
    if (floating) {
        put16(h, 0); // no extension
        putTag(h, "fact");
        put32(h, 4);
        put32(h, static_cast<uint32_t>(frames_));
    }
    putTag(h, "data");
    put32(h, dataBytes);
    const uint32_t riffSize = static_cast<uint32_t>(h.size() - 8) + dataBytes;
    std::memcpy(h.data() + 4, &riffSize, 4);
    return file_.write(h.data(), static_cast<qint64>(h.size())) == static_cast<qint64>(h.size());
}

bool AudioFileWriter::write(const AudioPcmBuffer& buffer, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const AudioPcmFormat& f = buffer.format();
    if (f.common != settings_.common || f.channels != settings_.channels)
        return fail(QStringLiteral("buffer format does not match the file"));
    const uint32_t frames = buffer.frameLength();
    if (frames == 0)
        return true;
    const uint32_t bytesPerSample = settings_.bytesPerSample();
    const uint64_t bytes = uint64_t(frames) * settings_.channels * bytesPerSample;
    if ((frames_ * settings_.channels * bytesPerSample) + bytes > kMaxDataBytes)
        return fail(QStringLiteral("the file has reached the largest size a WAVE file can describe"));

    std::vector<char> out(bytes);
    const uint32_t channels = settings_.channels;
    for (uint32_t c = 0; c < channels; ++c) {
        const char* src = isFloat(f) ? reinterpret_cast<const char*>(buffer.floatChannelData(c))
                                     : reinterpret_cast<const char*>(buffer.int16ChannelData(c));
        if (channels == 1) {
            std::memcpy(out.data(), src, bytes);
            break;
        }
        for (uint32_t i = 0; i < frames; ++i)
            std::memcpy(out.data() + (std::size_t(i) * channels + c) * bytesPerSample, src + std::size_t(i) * bytesPerSample,
                bytesPerSample);
    }
    if (file_.write(out.data(), static_cast<qint64>(out.size())) != static_cast<qint64>(out.size()))
        return fail(QStringLiteral("cannot write %1: %2").arg(path_, file_.errorString()));
    frames_ += frames;
    return true;
}

} // namespace qm
