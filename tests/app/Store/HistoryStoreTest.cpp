#include "StoreFixture.h"
#include "fakes/platform/ScopedUmask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

using HistoryStoreOpen = StoreFixture;

namespace {

// "name type notnull default pk" for every column of `table`, in order.
QStringList columnsOf(SqliteDatabase& db, const QString& table)
{
    QStringList out;
    const QByteArray sql = QStringLiteral("PRAGMA table_info(%1)").arg(table).toUtf8();
    auto s = db.prepare(sql.constData());
    while (s.step())
        out.append(QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(s.text(1), s.text(2))
                       .arg(s.int64(3))
                       .arg(s.optionalText(4).value_or("-"))
                       .arg(s.int64(5)));
    return out;
}

using qm::test::modeOf;
using qm::test::ScopedUmask;

} // namespace

// Where the home folder is open to others, the history is still the user's alone: its folder and
// every file of the database, made now or left open by an earlier version.
TEST_F(HistoryStoreOpen, TheHistoryIsTheUsersAloneWhateverTheUmask)
{
    ScopedUmask open(0);
    const QStringList files{databasePath(), databasePath() + "-wal", databasePath() + "-shm"};
    auto modes = [&] {
        QList<int> m{modeOf(storeDirectory())};
        for (const QString& f : files)
            m << modeOf(f);
        return m;
    };
    {
        HistoryStore store{qm::Paths(documents())};
        ASSERT_TRUE(store.insertHistory(interview(1, "first")));
        EXPECT_EQ(modes(), (QList<int>{0700, 0600, 0600, 0600}));
        EXPECT_EQ(modeOf(documents()), 0700) << "a Documents folder made for the history";

        // An earlier version's open modes.
        ASSERT_EQ(::chmod(QFile::encodeName(storeDirectory()).constData(), 0755), 0);
        for (const QString& f : files)
            ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
    }
    auto other = inspect(); // keeps the log files, which take the database file's mode
    other->execute("SELECT count(*) FROM historyRecord");
    ASSERT_EQ(modes(), (QList<int>{0755, 0644, 0644, 0644}));
    HistoryStore store{qm::Paths(documents())};
    EXPECT_EQ(modes(), (QList<int>{0700, 0600, 0600, 0600}));
    EXPECT_EQ(names(store.fetchAllHistory()), QStringList{"first"});
}

TEST_F(HistoryStoreOpen, CreatesTheThreeTablesWithTheirIndexesAndForeignKeys)
{
    open();
    EXPECT_TRUE(log_.contains("数据库路径：" + databasePath()));
    ASSERT_TRUE(QFileInfo(databasePath()).isFile());
    close();

    auto db = inspect();
    EXPECT_EQ(column(*db, "SELECT type || ' ' || name FROM sqlite_master ORDER BY type, name"),
        (QStringList { "index aiResponseDetailRecord_on_historyId", "index historyRecord_on_timeStr",
            "index translationDetailRecord_on_historyId", "table aiResponseDetailRecord", "table historyRecord",
            "table translationDetailRecord" }));
    EXPECT_EQ(column(*db, "SELECT name || ' ' || desc FROM pragma_index_xinfo('historyRecord_on_timeStr') WHERE key"),
        QStringList { "timeStr 1" }) << "one key, newest first";

    EXPECT_EQ(columnsOf(*db, "historyRecord"),
        (QStringList { "id INTEGER 0 - 1", "title TEXT 1 - 0", "timeStr DOUBLE 1 - 0", "audioFileName TEXT 1 - 0",
            "sourceLanguage TEXT 0 - 0", "resultLanguage TEXT 0 - 0", "modelType INTEGER 1 - 0",
            "antoAnswerType INTEGER 1 - 0", "historyFileName TEXT 0 - 0", "time TEXT 1 - 0" }));
    EXPECT_EQ(columnsOf(*db, "translationDetailRecord"),
        (QStringList { "id INTEGER 0 - 1", "historyId INTEGER 1 - 0", "time TEXT 1 - 0", "timeStr DOUBLE 1 - 0",
            "sourceText TEXT 1 - 0", "resultText TEXT 1 - 0", "sourceColor TEXT 1 - 0", "resultColor TEXT 1 - 0",
            "streamID INTEGER 1 - 0", "aiResultText TEXT 1 '' 0", "startTime INTEGER 1 - 0",
            "endTime INTEGER 1 - 0" }));
    EXPECT_EQ(columnsOf(*db, "aiResponseDetailRecord"),
        (QStringList { "id INTEGER 0 - 1", "historyId INTEGER 1 - 0", "time TEXT 1 - 0", "timeStr DOUBLE 1 - 0",
            "aiQuestionText TEXT 1 - 0", "aiResultText TEXT 1 - 0" }));

    for (const char* table : { "translationDetailRecord", "aiResponseDetailRecord" }) {
        SCOPED_TRACE(table);
        const QByteArray fk = QStringLiteral("SELECT \"table\" || ' ' || \"from\" || ' ' || \"to\" || ' ' || on_update "
                                             "|| ' ' || on_delete FROM pragma_foreign_key_list('%1')")
                                  .arg(table)
                                  .toUtf8();
        EXPECT_EQ(column(*db, fk.constData()), QStringList { "historyRecord historyId id NO ACTION CASCADE" });
        const QByteArray index
            = QStringLiteral("SELECT il.\"unique\" || ' ' || ii.name FROM pragma_index_list('%1') il, "
                             "pragma_index_info(il.name) ii")
                  .arg(table)
                  .toUtf8();
        EXPECT_EQ(column(*db, index.constData()), QStringList { "0 historyId" });
    }
    // No AUTOINCREMENT: SQLite keeps no sequence table.
    EXPECT_EQ(column(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), QStringList { "0" });
}

TEST_F(HistoryStoreOpen, ReopeningKeepsEveryInterviewAndChangesNoSchema)
{
    auto& store = open();
    ASSERT_EQ(store.insertHistory(interview(1700000000, "first")), 1700000000);
    store.insertTranslation(line(1700000000, 1.0));
    store.insertAIResponse(answer(1700000000, 2.0));
    close();
    QStringList schemaBefore = column(*inspect(), "SELECT sql FROM sqlite_master ORDER BY name");

    auto& again = open();
    EXPECT_EQ(names(again.fetchAllHistory()), QStringList { "first" });
    EXPECT_EQ(again.fetchTranslations(1700000000).size(), 1);
    EXPECT_EQ(again.fetchAIResponses(1700000000).size(), 1);
    EXPECT_FALSE(log_.contains("数据库初始化失败"));
    close();
    EXPECT_EQ(column(*inspect(), "SELECT sql FROM sqlite_master ORDER BY name"), schemaBefore);
}

// The list's first page is read at every keystroke of a search: with ten thousand interviews a
// sort of the whole table costs a frame. The page comes from the time index, without or with a
// keyword, also in a database made before the index existed.
TEST_F(HistoryStoreOpen, TheFirstPageIsReadAlongTheTimeIndexWithoutASort)
{
    open();
    close();
    inspect()->execute("DROP INDEX IF EXISTS historyRecord_on_timeStr"); // as an earlier version left it
    auto& store = open();
    for (qint64 id = 1700000000; id < 1700000040; ++id)
        ASSERT_TRUE(store.insertHistory(interview(id, QStringLiteral("ai %1").arg(id), double(id % 7))));
    close();

    auto db = inspect();
    db->execute("ANALYZE"); // the planner judges by the table's figures, as on a used database
    for (const bool withKeyword : { false, true }) {
        SCOPED_TRACE(withKeyword ? "keyword" : "no keyword");
        const std::string explain = "EXPLAIN QUERY PLAN " + HistoryStore::newestHistorySql(withKeyword);
        auto statement = db->prepare(explain.c_str());
        int index = 1;
        if (withKeyword)
            statement.bind(index++, QStringLiteral("%ai%"));
        statement.bind(index, qint64(50));
        QStringList plan;
        while (statement.step())
            plan << statement.text(3);
        EXPECT_EQ(plan, QStringList { "SCAN historyRecord USING INDEX historyRecord_on_timeStr" });
    }
}

TEST_F(HistoryStoreOpen, ADeletedDatabaseFileComesBackEmpty)
{
    open().insertHistory(interview(5, "gone"));
    close();
    ASSERT_TRUE(QFile::remove(databasePath()));

    auto& store = open();
    EXPECT_TRUE(store.fetchAllHistory().isEmpty());
    EXPECT_EQ(store.searchHistory(""), QList<HistoryRecord> {});
    close();
    EXPECT_EQ(column(*inspect(), "SELECT count(*) FROM sqlite_master"), QStringList { "6" });
}

// A table that already exists is taken as it is; a row that breaks the record's rules then fails
// the whole listing rather than coming back half read.
TEST_F(HistoryStoreOpen, KeepsAnExistingTableAndFailsAListingThatMeetsANullInARequiredColumn)
{
    ASSERT_TRUE(QDir().mkpath(storeDirectory()));
    {
        SqliteDatabase db(databasePath());
        db.execute("CREATE TABLE historyRecord (id INTEGER PRIMARY KEY, title TEXT, timeStr DOUBLE, "
                   "audioFileName TEXT, sourceLanguage TEXT, resultLanguage TEXT, modelType INTEGER, "
                   "antoAnswerType INTEGER, historyFileName TEXT, time TEXT, extra TEXT);"
                   "INSERT INTO historyRecord VALUES (1, 'fine', 1, 'a', NULL, NULL, 0, 0, 'fine', 't', NULL);"
                   "INSERT INTO historyRecord VALUES (2, NULL, 2, 'a', NULL, NULL, 0, 0, 'broken', 't', NULL);");
    }

    auto& store = open();
    EXPECT_TRUE(store.fetchAllHistory().isEmpty());
    EXPECT_TRUE(log_.contains("查询历史记录失败："));
    EXPECT_FALSE(store.searchHistory("broken"));
    EXPECT_TRUE(log_.contains("查询失败: "));
    const auto fine = store.searchHistory("fine");
    ASSERT_TRUE(fine);
    EXPECT_EQ(names(*fine), QStringList { "fine" });
    close();

    EXPECT_EQ(column(*inspect(), "SELECT count(*) FROM pragma_table_info('historyRecord') WHERE name = 'extra'"),
        QStringList { "1" });
}

// When the folder for the database cannot be made, the store stays closed: every operation gives
// its failure result at once and no file is written.
TEST_F(HistoryStoreOpen, AFolderThatCannotBeCreatedLeavesTheStoreClosed)
{
    struct Case {
        const char* name;
        QString blocker; // a regular file placed where a folder is needed
        QString documentsDir; // the Documents folder the store is given
    };
    const QString base = tmp_.path();
    const Case cases[] = {
        { "store folder name taken by a file", base + "/docs/" + HistoryStore::directoryName, base + "/docs" },
        { "Documents folder cannot be created", base + "/blocked", base + "/blocked/Documents" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().mkpath(QFileInfo(c.blocker).path());
        QFile blocker(c.blocker);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
        blocker.close();
        log_.clear();

        HistoryStore store { qm::Paths(c.documentsDir) };
        EXPECT_TRUE(log_.contains("数据库初始化失败：")) << log_.joined().toStdString();
        const QStringList openingLines = log_.lines();
        for (const auto& l : openingLines)
            EXPECT_TRUE(l.startsWith("数据库路径：") || l.startsWith("数据库初始化失败：")) << l.toStdString();

        EXPECT_EQ(store.insertHistory(interview(1, "x")), std::nullopt);
        store.insertTranslation(line(1, 1));
        store.insertAIResponse(answer(1, 1));
        store.updateAIResultText(1, 0, "answer");
        store.renameHistory(1, "renamed");
        EXPECT_TRUE(store.fetchAllHistory().isEmpty());
        EXPECT_TRUE(store.fetchTranslations(1).isEmpty());
        EXPECT_TRUE(store.fetchAIResponses(1).isEmpty());
        EXPECT_EQ(store.searchHistory(""), std::nullopt);
        EXPECT_EQ(store.deleteHistory(1), std::nullopt);

        EXPECT_EQ(log_.lines(), openingLines); // nothing claims a success
        QFile again(c.blocker);
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), QByteArray("not a folder"));
        EXPECT_FALSE(QFileInfo::exists(c.blocker + "/history.sqlite"));
    }
}

TEST_F(HistoryStoreOpen, TheSharedStoreStillWritesWhileTheProcessExits)
{
    // In a child process whose Documents folder is this test's: something that outlives the
    // store's first use (an answer stream's completion) writes through it during the exit.
    GTEST_FLAG_SET(death_test_style, "fast"); // a fork: the child knows this test's folder
    const QByteArray home = tmp_.path().toLocal8Bit();
    EXPECT_EXIT(
        {
            qputenv("HOME", home);
            qputenv("XDG_CONFIG_HOME", home + "/config");
            std::atexit([] { HistoryStore::shared().insertHistory(interview(2, "at exit")); });
            HistoryStore::shared().insertHistory(interview(1, "running"));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    ASSERT_TRUE(QFileInfo(databasePath()).isFile()) << "the child used this test's Documents folder";
    auto db = inspect();
    EXPECT_EQ(column(*db, "SELECT historyFileName FROM historyRecord ORDER BY id"), (QStringList { "running", "at exit" }));
}
