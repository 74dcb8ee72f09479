#pragma once

// Damaged and unreachable history files, for the tests that start the store or the application
// over one: a copy of a file's bytes, garbage, a process that holds a database locked, and a way
// to be refused by a read-only file even as root.

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <linux/capability.h>
#include <ostream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace damaged {

inline QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Bytes that follow no format, the same on every run.
inline QByteArray garbage(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 0x2545F491u;
    for (char& b : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Tests run as root in CI, and root writes through a file's permissions. While this lives, the
// calling thread (and the threads it starts) lose that override, so a read-only file is read-only
// for them too.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        changed_ = syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (changed_)
            syscall(SYS_capset, &header_, saved_);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_ {};
    __user_cap_data_struct saved_[2] {};
    bool changed_ = false;
};

// Another process that holds the database exclusively until it is released: it has taken the
// file's locks before this process opens it.
class LockingProcess {
public:
    explicit LockingProcess(const QString& path)
    {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            return;
        const QByteArray file = path.toUtf8();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            sqlite3* db = nullptr;
            const bool locked = sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
                && sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; "
                                    "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) == SQLITE_OK;
            const char answer = locked ? 'y' : 'n';
            (void)!write(ready[1], &answer, 1);
            char byte;
            (void)!read(release[0], &byte, 1); // returns once the test closes its end
            _exit(0); // with the transaction still open: nothing of it reaches the file
        }
        close(ready[1]);
        close(release[0]);
        char answer = 'n';
        locked_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
        release_ = release[1];
    }
    ~LockingProcess() { release(); }
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    bool locked() const { return locked_; }
    void release()
    {
        if (release_ >= 0)
            close(release_);
        release_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool locked_ = false;
};

struct Damage {
    const char* name;
    std::function<void(const QString& path)> apply;
};
inline void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

// The ways a history file is found damaged at start-up.
inline std::vector<Damage> damages()
{
    return {
        {"TruncatedToHalf",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.resize(file.size() / 2));
            }},
        {"TruncatedInsideItsHeader",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.resize(60));
            }},
        {"FilledWithGarbage", [](const QString& path) { overwrite(path, garbage(QFileInfo(path).size())); }},
        {"HeaderIntactRestGarbage",
            [](const QString& path) {
                const QByteArray bytes = contents(path);
                overwrite(path, bytes.left(100) + garbage(bytes.size() - 100));
            }},
    };
}

} // namespace damaged
