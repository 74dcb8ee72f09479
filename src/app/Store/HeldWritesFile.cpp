#include "app/Store/HeldWritesFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

HeldWritesFile::HeldWritesFile(QString path) : path_(std::move(path)) {}

std::optional<QString> HeldWritesFile::save(const QJsonArray& entries) const
{
    if (entries.isEmpty()) {
        remove();
        return std::nullopt;
    }
    // Written beside it and renamed over it once it is on the disk: the file is always either the
    // previous one or this one, whole.
    const QByteArray target = QFile::encodeName(path_);
    const QByteArray partial = target + ".partial";
    const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    ::unlink(partial.constData());
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError(errno);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!written || ::rename(partial.constData(), target.constData()) != 0) {
        const int failure = written ? errno : error;
        ::unlink(partial.constData());
        return systemError(failure);
    }
    const QByteArray folder = QFile::encodeName(QFileInfo(path_).absolutePath());
    if (const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir); // the rename itself survives a power cut
        ::close(dir);
    }
    return std::nullopt;
}

std::optional<QJsonArray> HeldWritesFile::load(QString* failure) const
{
    QFile file(path_);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        if (failure)
            *failure = file.errorString();
        return QJsonArray();
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isArray()) {
        if (failure)
            *failure = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list");
        return QJsonArray();
    }
    return document.array();
}

void HeldWritesFile::remove() const
{
    ::unlink(QFile::encodeName(path_).constData());
}
