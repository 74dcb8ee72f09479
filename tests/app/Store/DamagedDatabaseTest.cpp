#include "DamagedFiles.h"
#include "StoreFixture.h"

#include "platform/dispatch/ManualExecutor.h"

#include <QDir>

// A history file that is damaged or out of reach when the application starts: the store says so
// in the log, and whatever is then asked of it, the file stays byte for byte as it was, so that
// the user may still rescue it.

using namespace damaged;

namespace {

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
        store.updateAIResultText(1700000000, 9, "answer");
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

INSTANTIATE_TEST_SUITE_P(Table, DamagedDatabase, ::testing::ValuesIn(damages()),
    [](const auto& info) { return std::string(info.param.name); });

// Another process holds the database: the store says so, the other process's data stays as it
// is, an interview started meanwhile is held, and the store works normally once the other process
// has let go.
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
        qm::ManualExecutor retries;
        HistoryStore::Options waitBriefly;
        waitBriefly.busyTimeoutMs = 50;
        waitBriefly.timer = &retries;
        HistoryStore store { qm::Paths(documents()), waitBriefly };
        EXPECT_TRUE(log_.contains("数据库初始化失败：")) << log_.joined().toStdString();
        EXPECT_EQ(store.insertHistory(interview(1800000000, "new")), 1800000000) << "held";
        EXPECT_TRUE(log_.contains("插入主表失败：")) << log_.joined().toStdString();
        EXPECT_EQ(store.heldWrites(), 1u);
        EXPECT_TRUE(store.fetchAllHistory().isEmpty());
        EXPECT_EQ(store.deleteHistory(1700000000), std::nullopt);
        EXPECT_TRUE(contents(databasePath()) == before);

        other.release();
        EXPECT_EQ(names(store.fetchAllHistory()), QStringList { "kept" });
        retries.advance(waitBriefly.retrySeconds);
        EXPECT_EQ(store.heldWrites(), 0u);
        EXPECT_EQ(names(store.fetchAllHistory()), (QStringList { "new", "kept" }));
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
