#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace qm::test {

// A umask for the life of a test: what it leaves open shows what the code itself asks for.
struct ScopedUmask {
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    mode_t previous;
};

// The access bits of a path; -1 when it is not there.
inline int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace qm::test
