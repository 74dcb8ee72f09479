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

#include <atomic>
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

// A disk that fills up: while this lives, every SQLite file opened goes through it, and while
// `full` is set each write to such a file fails as on a full disk (SQLITE_FULL, as SQLite's own
// file layer says ENOSPC). Reads, locks and the shared memory of the write-ahead log go on as
// usual. One at a time; files opened before it keep writing.
class FullDisk {
public:
    FullDisk()
    {
        base() = sqlite3_vfs_find(nullptr);
        sqlite3_vfs& v = vfs();
        v = *base();
        v.zName = "qm-full-disk";
        v.szOsFile = int(sizeof(File)) + base()->szOsFile;
        v.xOpen = &open;
        sqlite3_vfs_register(&v, 1);
    }
    ~FullDisk()
    {
        full() = false;
        sqlite3_vfs_unregister(&vfs());
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void fill() { full() = true; }
    void free() { full() = false; }

private:
    struct File {
        sqlite3_file file; // first: SQLite sees this
        sqlite3_file* real;
    };
    static std::atomic<bool>& full()
    {
        static std::atomic<bool> value{false};
        return value;
    }
    static sqlite3_vfs*& base()
    {
        static sqlite3_vfs* value = nullptr;
        return value;
    }
    static sqlite3_vfs& vfs()
    {
        static sqlite3_vfs value{};
        return value;
    }
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
    static const sqlite3_io_methods& methods()
    {
        static const sqlite3_io_methods value = [] {
            sqlite3_io_methods m{};
            m.iVersion = 3;
            m.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
            m.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); };
            m.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
                return full() ? SQLITE_FULL : real(f)->pMethods->xWrite(real(f), b, n, o);
            };
            m.xTruncate = [](sqlite3_file* f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); };
            m.xSync = [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); };
            m.xFileSize = [](sqlite3_file* f, sqlite3_int64* s) { return real(f)->pMethods->xFileSize(real(f), s); };
            m.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
            m.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
            m.xCheckReservedLock = [](sqlite3_file* f, int* r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); };
            m.xFileControl = [](sqlite3_file* f, int op, void* a) { return real(f)->pMethods->xFileControl(real(f), op, a); };
            m.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
            m.xDeviceCharacteristics = [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); };
            m.xShmMap = [](sqlite3_file* f, int i, int s, int e, void volatile** p) {
                const sqlite3_io_methods* r = real(f)->pMethods;
                return r->iVersion >= 2 && r->xShmMap ? r->xShmMap(real(f), i, s, e, p) : SQLITE_IOERR_SHMMAP;
            };
            m.xShmLock = [](sqlite3_file* f, int o, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), o, n, flags); };
            m.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
            m.xShmUnmap = [](sqlite3_file* f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
            m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
                const sqlite3_io_methods* r = real(f)->pMethods;
                if (r->iVersion >= 3 && r->xFetch)
                    return r->xFetch(real(f), o, n, p);
                *p = nullptr;
                return SQLITE_OK;
            };
            m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
                const sqlite3_io_methods* r = real(f)->pMethods;
                return r->iVersion >= 3 && r->xUnfetch ? r->xUnfetch(real(f), o, p) : SQLITE_OK;
            };
            return m;
        }();
        return value;
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags)
    {
        auto* file = reinterpret_cast<File*>(f);
        file->real = reinterpret_cast<sqlite3_file*>(file + 1);
        file->file.pMethods = nullptr;
        const int rc = base()->xOpen(base(), name, file->real, flags, outFlags);
        if (file->real->pMethods)
            file->file.pMethods = &methods();
        return rc;
    }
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
