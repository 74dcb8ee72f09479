/*
 * Stores a JSON list in one private file and reads it back with checks on what it opens. save
 * writes a second file and renames it over the first; load refuses whatever isn't a plain file of
 * the user's within the size limit; moveAside renames what is at the path, so that its content is
 * kept and the path is free again. The methods share no state but the path, and failures come back
 * as texts.
 */
#include "app/Store/HeldWritesFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupting signal just repeats the call.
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
    // In the same folder, because rename replaces a file in one step only within a file system.
    const QByteArray partial = target + ".partial";
    const QByteArray bytes = QJsonDocument(entries).toJson(QJsonDocument::Compact);
    ::unlink(partial.constData());
    // O_EXCL insists on a new file, which is why a leftover from an interrupted save is unlinked
    // first; the mode 0600 holds from the moment of creation.
    const int fd = ::open(partial.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemError(errno);
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept now, as close and unlink may overwrite errno.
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
    const auto refuse = [failure](const QString& why) {
        if (failure)
            *failure = why;
        // An empty list, since none is reserved for a missing file.
        return std::optional<QJsonArray>(QJsonArray());
    };
    // Without following a link (one to /dev/zero would never end) and without waiting for a
    // writer (a pipe would hold the history's thread, and with it the quit, for good).
    const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return std::nullopt;
        return refuse(error == ELOOP ? QStringLiteral("它是一个符号链接") : systemError(error));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asked of the open descriptor, not the path, so the checks below concern the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0)
        return refuse(systemError(errno));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("它不是普通文件"));
    if (st.st_uid != ::geteuid())
        return refuse(QStringLiteral("它不属于当前用户"));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(QStringLiteral("其他用户可以写入它"));
    if (st.st_size > sizeLimit)
        return refuse(QStringLiteral("它有 %1 字节，超过 %2 字节的上限").arg(st.st_size).arg(sizeLimit));
    // Read up to one byte past the limit: a file that grows meanwhile is not read whole either.
    QByteArray bytes(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (true) {
        // The spare byte lets an unchanged file of 100 bytes fit a buffer of 101, with room for
        // the read that returns 0. A full buffer means that the file grew: the buffer doubles, up
        // to one byte past the limit, and filling that ends in a refusal.
        if (got == bytes.size()) {
            if (bytes.size() > sizeLimit)
                return refuse(QStringLiteral("它超过 %1 字节的上限").arg(sizeLimit));
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, sizeLimit + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refuse(systemError(errno));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (!document.isArray())
        return refuse(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not a list"));
    return document.array();
}

std::optional<QString> HeldWritesFile::moveAside(QString* failure) const
{
    const QFileInfo info(path_);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QByteArray from = QFile::encodeName(path_);
    for (int n = 1; n < 1000; ++n) {
        // For "held.json" the first try is "held.unread-20250203-090507.json"; the second ends in
        // "-2.json".
        const QString name = info.completeBaseName() + QStringLiteral(".unread-") + stamp
            + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + QLatin1Char('.') + info.suffix();
        const QString target = info.absoluteDir().filePath(name);
        const QByteArray to = QFile::encodeName(target);
        // Never over another file: an earlier one moved aside stays as it is.
        int moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        // link fails with EEXIST when the name is taken, so this way doesn't overwrite either.
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without it: a second name, then the first one goes.
            moved = ::link(from.constData(), to.constData());
            if (moved == 0)
                ::unlink(from.constData());
        }
        if (moved == 0) {
            struct stat st {};
            // chmod follows links, so a link moved aside is left out and its target keeps its
            // mode.
            if (::lstat(to.constData(), &st) == 0 && !S_ISLNK(st.st_mode) && st.st_uid == ::geteuid())
                ::chmod(to.constData(), 0600);
            return target;
        }
        // Only a taken name is worth another try; the loop gives up after 999 of them.
        if (errno != EEXIST) {
            if (failure)
                *failure = systemError(errno);
            return std::nullopt;
        }
    }
    if (failure)
        *failure = systemError(EEXIST);
    return std::nullopt;
}

void HeldWritesFile::remove() const
{
    ::unlink(QFile::encodeName(path_).constData());
}
