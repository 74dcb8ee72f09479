#include "StoreFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <functional>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// A history file that is damaged or out of reach when the application starts: the store says so
// in the log, and whatever is then asked of it, the file stays byte for byte as it was, so that
// the user may still rescue it.

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void overwrite(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Bytes that follow no format, the same on every run.
QByteArray garbage(qsizetype size)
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
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class DamagedDatabase : public StoreFixture, public ::testing::WithParamInterface<Damage> {
protected:
    // A history with one interview, its transcript line and its answer, closed again.
    void keepOneInterview()
    {
        auto& store = open();
        ASSERT_TRUE(store.insertHistory(interview(1700000000, "kept")));
        store.insertTranslation(line(1700000000, 1.0, 9));
        store.insertAIResponse(answer(1700000000, 2.0));
        close();
        ASSERT_EQ(QDir(storeDirectory()).entryList(QDir::Files), QStringList { "history.sqlite" });
    }

    // Everything the screens may ask of the store. None of it may claim to have worked on a file
    // the store could not use.
    void useEverything(HistoryStore& store)
    {
        EXPECT_EQ(store.insertHistory(interview(1800000000, "new")), std::nullopt);
        store.insertTranslation(line(1700000000, 3.0, 9));
        store.insertAIResponse(answer(1700000000, 4.0));
        store.updateAIResultText(9, "answer");
        store.renameHistory(1700000000, "renamed");
        EXPECT_EQ(store.deleteHistory(1700000000), std::nullopt);
        store.fetchAllHistory();
        store.fetchTranslations(1700000000);
        store.fetchAIResponses(1700000000);
        store.searchHistory("kept");
        for (const char* success : { "插入一条 主表 成功", "插入一条 翻译 记录成功", "插入一条 AI 记录成功", "更新成功" })
            EXPECT_FALSE(log_.contains(success)) << success;
    }
};

TEST_P(DamagedDatabase, IsReportedAndLeftAsItWas)
{
    keepOneInterview();
    GetParam().apply(databasePath());
    const QByteArray before = contents(databasePath());
    log_.clear();

    {
        HistoryStore store { qm::Paths(documents()) };
        EXPECT_TRUE(log_.contains("数据库初始化失败：")) << log_.joined().toStdString();
        useEverything(store);
    }

    EXPECT_TRUE(contents(databasePath()) == before) << "the damaged file was changed";
    for (const char* companion : { "-wal", "-journal" })
        EXPECT_LE(QFileInfo(databasePath() + companion).size(), 0) << companion;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDatabase,
    ::testing::Values(
        Damage { "TruncatedToHalf",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.resize(file.size() / 2));
            } },
        Damage { "TruncatedInsideItsHeader",
            [](const QString& path) {
                QFile file(path);
                ASSERT_TRUE(file.resize(60));
            } },
        Damage { "FilledWithGarbage",
            [](const QString& path) { overwrite(path, garbage(QFileInfo(path).size())); } },
        Damage { "HeaderIntactRestGarbage",
            [](const QString& path) {
                const QByteArray bytes = contents(path);
                overwrite(path, bytes.left(100) + garbage(bytes.size() - 100));
            } }),
    [](const auto& info) { return std::string(info.param.name); });

// Another process holds the database: the store says so, the other process's data stays as it
// is, and the store works normally once the other process has let go.
TEST_F(StoreFixture, ADatabaseLockedByAnotherProcessIsReportedAndLeftAlone)
{
    auto& first = open();
    ASSERT_TRUE(first.insertHistory(interview(1700000000, "kept")));
    close();
    const QByteArray before = contents(databasePath());
    log_.clear();

    LockingProcess other(databasePath());
    ASSERT_TRUE(other.locked());
    {
        HistoryStore store { qm::Paths(documents()) };
        EXPECT_TRUE(log_.contains("数据库初始化失败：")) << log_.joined().toStdString();
        EXPECT_EQ(store.insertHistory(interview(1800000000, "new")), std::nullopt);
        EXPECT_TRUE(log_.contains("插入主表失败：")) << log_.joined().toStdString();
        EXPECT_TRUE(store.fetchAllHistory().isEmpty());
        EXPECT_EQ(store.deleteHistory(1700000000), std::nullopt);
        EXPECT_TRUE(contents(databasePath()) == before);

        other.release();
        EXPECT_EQ(names(store.fetchAllHistory()), QStringList { "kept" });
    }
}

// A file the user may only read: the store says it cannot write, still lists what is there, and
// changes nothing.
TEST_F(StoreFixture, AReadOnlyDatabaseIsReportedListedAndNotWritten)
{
    auto& first = open();
    ASSERT_TRUE(first.insertHistory(interview(1700000000, "kept")));
    first.insertTranslation(line(1700000000, 1.0, 9));
    close();
    ASSERT_TRUE(QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = contents(databasePath());
    log_.clear();

    {
        WithoutPermissionOverride asAUser;
        HistoryStore store { qm::Paths(documents()) };
        EXPECT_TRUE(log_.contains("数据库初始化失败：")) << log_.joined().toStdString();
        EXPECT_EQ(names(store.fetchAllHistory()), QStringList { "kept" });
        EXPECT_EQ(store.fetchTranslations(1700000000).size(), 1);
        EXPECT_EQ(store.insertHistory(interview(1800000000, "new")), std::nullopt);
        store.renameHistory(1700000000, "renamed");
        EXPECT_EQ(store.deleteHistory(1700000000), std::nullopt);
        EXPECT_EQ(names(store.fetchAllHistory()), QStringList { "kept" });
    }
    EXPECT_TRUE(contents(databasePath()) == before);
}

} // namespace
