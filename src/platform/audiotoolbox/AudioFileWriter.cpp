/*
 * Writes PCM audio to a WAVE file by position, so that samples go behind the header while the
 * header at offset 0 can be rewritten as the frame count grows. headerFor builds each header, and
 * its length depends on the settings alone, which the write position, the periodic rewrite and the
 * repair all rely on. Samples reach the file before the header counts them, so an interrupted run
 * leaves a header that counts too few frames, which repair can raise. The first failure is
 * remembered and answers later writes; the destructor still rewrites the header before it closes
 * the descriptor.
 */
#include "platform/audiotoolbox/AudioFileWriter.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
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

// Copies exactly four characters and no terminator, which is why "fmt " needs its trailing space.
void putTag(std::vector<char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Goes through memcpy because bytes inside a char buffer need not be aligned for a uint32_t.
uint32_t get32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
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
    // The header holds a whole number, so a fraction is cut off: 44100.5 is written as 44100.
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
    // The RIFF size leaves out its own tag and size field, 8 bytes. The 16-bit header is 44 bytes
    // long, so 1000 data bytes give 36 + 1000 = 1036. The float header is 58 bytes long, and the
    // 50 it adds fit in the 64 that kMaxDataBytes holds back.
    const uint32_t riffSize = static_cast<uint32_t>(h.size() - 8) + dataBytes;
    std::memcpy(h.data() + 4, &riffSize, 4);
    return h;
}

// pwrite may take less than it is given, so the loop moves on by what was written and tries again
// after a signal. On false, errno holds the cause, and the caller must read it before another call
// changes it.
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
    // 64 float channels make a block of 256 bytes, which fits the header's 16-bit fields.
    if (!settings.isValid() || settings.channels > 64)
        return fail(QStringLiteral("invalid audio settings for %1").arg(path));
    const QByteArray name = QFile::encodeName(path);
    // A recording is the user's alone, whatever the umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(QStringLiteral("cannot create %1: %2").arg(path, errnoText(errno)));
    // From here the writer owns the descriptor, and its destructor closes it on the failure path
    // too.
    std::unique_ptr<AudioFileWriter> writer(new AudioFileWriter(path, settings, fd));
    if (!writer->writeHeader()) {
        // Saved first, because the destructor that reset runs writes and closes, which may change
        // errno.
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
    // Zero frames will do here: the count changes the header's values, not its length.
    headerBytes_ = uint32_t(headerFor(settings_, 0).size());
    // At 16000 Hz this is 8000 frames. The floor of 1 covers rates so low that half a second
    // rounds to no frame.
    headerEveryFrames_ = std::max<uint64_t>(1, uint64_t(std::llround(settings_.sampleRate * headerIntervalSeconds)));
}

AudioFileWriter::~AudioFileWriter()
{
    if (fd_ < 0)
        return;
    // Counts the frames written since the last rewrite. A failure here cannot be reported to
    // anyone.
    writeHeader();
    ::close(fd_);
}

bool AudioFileWriter::writeHeader()
{
    const std::vector<char> h = headerFor(settings_, frames_);
    if (!writeAllAt(fd_, h.data(), h.size(), 0))
        return false;
    // Moves only once the bytes are written, so that write measures the next interval from what
    // the file's header really says.
    framesInHeader_ = frames_;
    return true;
}

// Keeps the first failure: a later one replaces neither its kind nor its text, and the caller is
// given the first text.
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
    // A deleted file can still be written through its open descriptor, so only the link count
    // shows the deletion. If fstat itself fails, the header write below decides.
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
    // A buffer of the wrong format says nothing about the file, so failure_ stays unset and a
    // matching buffer can still be written.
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
    // Tested before anything is written, so the file stays as it is; the failure is final even for
    // a smaller buffer that would still fit.
    if ((frames_ * settings_.channels * bytesPerSample) + bytes > kMaxDataBytes)
        return fail(Failure::Other, QStringLiteral("the file has reached the largest size a WAVE file can describe"), error);

    std::vector<char> out(bytes);
    const uint32_t channels = settings_.channels;
    // The buffer keeps each channel in a run of its own, while the file holds interleaved frames.
    // Sample i of channel c goes to byte (i * channels + c) * bytesPerSample: in 16-bit stereo,
    // sample 3 of channel 1 moves from byte 6 of its run to byte 14.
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
    // Derived from frames_, not from a file offset. For float stereo with 100 frames written it is
    // 58 + 100 * 2 * 4 = 858.
    const off_t end = off_t(headerBytes_ + frames_ * uint64_t(channels) * bytesPerSample);
    if (!writeAllAt(fd_, out.data(), out.size(), end)) {
        // Saved because ftruncate and writeHeader may change errno.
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
    // Raised only after the samples are written, so that a header built from it counts no frame
    // still to come.
    frames_ += frames;
    // The samples are in the file by now, so false from here means a failed header rewrite or a
    // deleted file.
    if (frames_ - framesInHeader_ >= headerEveryFrames_)
        return refreshHeader(error);
    return true;
}

AudioFileWriter::Repair AudioFileWriter::repair(const QString& path, const AudioPcmFormat& settings,
    const FrameCheck& written, uint64_t* frames, QString* error)
{
    auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return Repair::Failed;
    };
    if (!settings.isValid() || settings.channels > 64)
        return Repair::Skipped;
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which is skipped like a file that may not
    // be written. Other errors, a missing file among them, are reported as Failed.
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

    // The header must be the one this writer would have written for the frames it counts, byte
    // for byte: any other file (another format, another layout, chunks after the data) is not one
    // of this writer's.
    const std::size_t headerBytes = headerFor(settings, 0).size();
    const uint32_t blockAlign = settings.bytesPerSample() * settings.channels;
    std::vector<char> head(headerBytes);
    if (fileBytes < headerBytes || ::pread(fd, head.data(), headerBytes, 0) != ssize_t(headerBytes))
        return Repair::Skipped;
    // The data size is the header's last field, so it sits in the last four bytes for both sample
    // types.
    const uint32_t counted = get32(head.data() + headerBytes - 4);
    if (counted % blockAlign != 0 || head != headerFor(settings, counted / blockAlign))
        return Repair::Skipped;
    const uint64_t held = fileBytes - headerBytes;
    // Leaves out a partial last frame. A 16-bit mono file of 1045 bytes holds 1001 after its
    // header, of which 1000 make whole frames; if the header counts 800, bytes 800 to 999 are
    // checked and the new header counts 500 frames.
    const uint64_t whole = held - held % blockAlign;
    if (frames)
        *frames = counted / blockAlign;
    if (whole == counted)
        return Repair::Sound;
    if (whole < counted || whole > kMaxDataBytes)
        return Repair::Skipped;

    // What follows the counted frames must be audio, not a tag or other bytes appended later.
    std::vector<char> tail(std::size_t(blockAlign) * 4096);
    // counted, whole and the size of tail are multiples of blockAlign, so each read starts and
    // ends on a frame border and the check sees whole frames.
    for (uint64_t at = counted; at < whole;) {
        const std::size_t n = std::size_t(std::min<uint64_t>(tail.size(), whole - at));
        if (::pread(fd, tail.data(), n, off_t(headerBytes + at)) != ssize_t(n))
            return failed(QStringLiteral("cannot read %1: %2").arg(path, errnoText(errno)));
        for (std::size_t f = 0; f < n; f += blockAlign) {
            if (written && !written(tail.data() + f))
                return Repair::Skipped;
        }
        at += n;
    }

    // As long as the header it replaces, so the audio behind it is not touched.
    const std::vector<char> mended = headerFor(settings, whole / blockAlign);
    if (!writeAllAt(fd, mended.data(), mended.size(), 0))
        return failed(QStringLiteral("cannot write %1: %2").arg(path, errnoText(errno)));
    if (frames)
        *frames = whole / blockAlign;
    return Repair::Repaired;
}

} // namespace qm
