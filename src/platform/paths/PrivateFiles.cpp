/*
 * Sets permissions in the call that creates a folder or file, so it is never open to others in
 * between, and tightens existing entries separately. makeFile and closeToOthers report no failure.
 */
#include "platform/paths/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm {

bool PrivateFiles::makeFolder(const QString& folder)
{
    const QFileInfo info(folder);
    if (info.isDir())
        return true;
    const QString parent = info.absolutePath();
    if (!QDir().mkpath(parent))
        return false;
    // EEXIST is accepted because another process may have made it meanwhile; the last check
    // settles whether it is a folder.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(folder).isDir();
}

void PrivateFiles::makeFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the call fail on an existing file or link, leaving its content alone.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

void PrivateFiles::closeToOthers(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // The mask 077 covers group and others: 0644 becomes 0600, while 0600 returns here.
    if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & 077) == 0)
        return;
    ::fchmodat(AT_FDCWD, name.constData(), st.st_mode & 07700, AT_SYMLINK_NOFOLLOW);
}

} // namespace qm
