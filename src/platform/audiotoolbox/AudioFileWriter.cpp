#include "platform/audiotoolbox/AudioFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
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

uint32_t get32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t get16(const char* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

bool isFloat(const AudioPcmFormat& f)
{
    return f.common == AudioPcmFormat::Common::Float32;
}

// The RIFF sizes are 32-bit: the data may not grow past what they can count.
constexpr uint64_t kMaxDataBytes = std::numeric_limits<uint32_t>::max() - 64;

// The header for `frames` frames: RIFF, the format chunk, for float a fact chunk, and the data
// chunk's head, which the samples follow.
std::vector<char> headerFor(const AudioPcmFormat& settings, uint64_t frames)
{
    const uint32_t bytesPerSample = settings.bytesPerSample();
    const uint32_t blockAlign = bytesPerSample * settings.channels;
    const auto rate = static_cast<uint32_t>(settings.sampleRate);
    const auto dataBytes = static_cast<uint32_t>(frames * blockAlign);
    const bool floating = isFloat(settings);

    std::vector<char> h;
    putTag(h, "RIFF");
    put32(h, 0); // patched below
    putTag(h, "WAVE");
    putTag(h, "fmt ");
    put32(h, floating ? 18 : 16);
    put16(h, floating ? 3 : 1); // IEEE float or integer PCM
    put16(h, static_cast<uint16_t>(settings.channels));
    put32(h, rate);
    put32(h, rate * blockAlign);
    put16(h, static_cast<uint16_t>(blockAlign));
    put16(h, static_cast<uint16_t>(bytesPerSample * 8));
    if (floating) {
        put16(h, 0); // no extension
        putTag(h, "fact");
        put32(h, 4);
        put32(h, static_cast<uint32_t>(frames));
    }
    putTag(h, "data");
    put32(h, dataBytes);
    const uint32_t riffSize = static_cast<uint32_t>(h.size() - 8) + dataBytes;
    std::memcpy(h.data() + 4, &riffSize, 4);
    return h;
}

bool writeAllAt(int fd, const char* data, std::size_t size, off_t at)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
        at += n;
    }
    return true;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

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
    const QByteArray name = QFile::encodeName(path);
    // A recording is the user's alone, whatever the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(path, errnoText(errno)));
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter(path, settings, fd));
    if (!writer->writeHeader()) {
        const int why = errno;
        writer.reset();
        ::unlink(name.constData()); // not even a header: no file rather than a broken one
        return fail(QStringLiteral("cannot write %1: %2").arg(path, errnoText(why)));
    }
    return writer;
}

AudioFileWriter::AudioFileWriter(const QString& path, const AudioPcmFormat& settings, int fd)
    : path_(path), settings_(settings), fd_(fd)
{
    headerBytes_ = uint32_t(headerFor(settings_, 0).size());
    headerEveryFrames_ = std::max<uint64_t>(1, uint64_t(std::llround(settings_.sampleRate * headerIntervalSeconds)));
}

AudioFileWriter::~AudioFileWriter()
{
    if (fd_ < 0)
        return;
    writeHeader();
    ::close(fd_);
}

bool AudioFileWriter::writeHeader()
{
    const std::vector<char> h = headerFor(settings_, frames_);
    if (!writeAllAt(fd_, h.data(), h.size(), 0))
        return false;
    framesInHeader_ = frames_;
    return true;
}

bool AudioFileWriter::fail(Failure failure, const QString& why, QString* error)
{
    if (failure_ == Failure::None) {
        failure_ = failure;
        failureText_ = why;
    }
    if (error)
        *error = failureText_;
    return false;
}

bool AudioFileWriter::refreshHeader(QString* error)
{
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_nlink == 0)
        return fail(Failure::Removed, QStringLiteral("%1 was deleted while it was being written").arg(path_), error);
    if (!writeHeader()) {
        const int why = errno;
        return fail(Failure::Other, QStringLiteral("cannot write %1: %2").arg(path_, errnoText(why)), error);
    }
    return true;
}

bool AudioFileWriter::write(const AudioPcmBuffer& buffer, QString* error)
{
    auto refuse = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (failure_ != Failure::None)
        return fail(failure_, failureText_, error);
    const AudioPcmFormat& f = buffer.format();
    if (f.common != settings_.common || f.channels != settings_.channels)
        return refuse(QStringLiteral("buffer format does not match the file"));
    const uint32_t frames = buffer.frameLength();
    if (frames == 0)
        return true;
    const uint32_t bytesPerSample = settings_.bytesPerSample();
    const uint64_t bytes = uint64_t(frames) * settings_.channels * bytesPerSample;
    if ((frames_ * settings_.channels * bytesPerSample) + bytes > kMaxDataBytes)
        return fail(Failure::Other, QStringLiteral("the file has reached the largest size a WAVE file can describe"), error);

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
    const off_t end = off_t(headerBytes_ + frames_ * uint64_t(channels) * bytesPerSample);
    if (!writeAllAt(fd_, out.data(), out.size(), end)) {
        const int why = errno;
        // What part of the buffer reached the disk goes again, so that the file ends on a whole
        // frame that the header counts. Shrinking a file and rewriting its first bytes need no
        // new space: this works on a full disk too.
        ::ftruncate(fd_, end);
        writeHeader();
        const bool full = why == ENOSPC || why == EDQUOT || why == EFBIG;
        return fail(full ? Failure::DiskFull : Failure::Other,
            QStringLiteral("cannot write %1: %2").arg(path_, errnoText(why)), error);
    }
    frames_ += frames;
    if (frames_ - framesInHeader_ >= headerEveryFrames_)
        return refreshHeader(error);
    return true;
}

AudioFileWriter::Repair AudioFileWriter::repair(const QString& path, uint64_t* frames, QString* error)
{
    auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return Repair::Failed;
    };
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == EACCES || errno == EROFS || errno == ELOOP ? Repair::Skipped
                                                                    : failed(QStringLiteral("cannot open %1: %2").arg(path, errnoText(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return Repair::Skipped;
    const uint64_t fileBytes = uint64_t(info.st_size);
    char head[512];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    if (got < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return Repair::Skipped;

    // The chunks before the samples, as this writer lays them out: the format, for float a fact
    // chunk, then the data chunk, which by the header's own account is the last one.
    uint16_t formatTag = 0, blockAlign = 0;
    int64_t factAt = -1, dataAt = -1;
    uint32_t dataBytes = 0;
    for (int64_t p = 12; p + 8 <= got;) {
        const uint32_t size = get32(head + p + 4);
        if (std::memcmp(head + p, "data", 4) == 0) {
            dataAt = p + 8;
            dataBytes = size;
            break;
        }
        if (p + 8 + int64_t(size) > got)
            return Repair::Skipped;
        if (std::memcmp(head + p, "fmt ", 4) == 0 && size >= 16) {
            formatTag = get16(head + p + 8);
            blockAlign = get16(head + p + 20);
        } else if (std::memcmp(head + p, "fact", 4) == 0 && size == 4) {
            factAt = p + 8;
        }
        p += 8 + int64_t(size) + (size & 1);
    }
    const uint32_t riffBytes = get32(head + 4);
    if (dataAt < 0 || blockAlign == 0 || (formatTag != 1 && formatTag != 3))
        return Repair::Skipped;
    const uint64_t held = fileBytes > uint64_t(dataAt) ? fileBytes - uint64_t(dataAt) : 0;
    if (held > kMaxDataBytes)
        return Repair::Skipped; // more than this writer ever writes
    const uint64_t whole = held - held % blockAlign;
    if (frames)
        *frames = whole / blockAlign;
    if (uint64_t(riffBytes) + 8 == fileBytes)
        return Repair::Sound; // chunks after the data, or none: the header covers the file
    if (uint64_t(riffBytes) != uint64_t(dataAt) - 8 + dataBytes)
        return Repair::Skipped; // not this writer's layout: something else follows the data

    if (fileBytes != uint64_t(dataAt) + whole && ::ftruncate(fd, off_t(uint64_t(dataAt) + whole)) != 0)
        return failed(QStringLiteral("cannot shorten %1: %2").arg(path, errnoText(errno)));
    const uint32_t newData = uint32_t(whole);
    const uint32_t newRiff = uint32_t(dataAt - 8) + newData;
    const uint32_t newFrames = uint32_t(whole / blockAlign);
    bool ok = writeAllAt(fd, reinterpret_cast<const char*>(&newRiff), 4, 4)
        && writeAllAt(fd, reinterpret_cast<const char*>(&newData), 4, off_t(dataAt - 4));
    if (ok && factAt >= 0)
        ok = writeAllAt(fd, reinterpret_cast<const char*>(&newFrames), 4, off_t(factAt));
    if (!ok)
        return failed(QStringLiteral("cannot write %1: %2").arg(path, errnoText(errno)));
    return Repair::Repaired;
}

} // namespace qm
