// ctest-labels: nonui tsan
// Another connection holds the history database longer than the store waits for a lock: what the
// interview adds meanwhile is kept, in order, and written once the database is free; the user is
// told only when it stays locked, and once.
#include "DamagedFiles.h"
#include "StoreFixture.h"

#include "platform/dispatch/ManualExecutor.h"

#include <QDir>

#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace damaged;

namespace {

constexpr qint64 kInterview = 1700000000;

class LockedDatabase : public StoreFixture {
protected:
    HistoryStore::Options options()
    {
        HistoryStore::Options o;
        o.busyTimeoutMs = 50;
        o.retrySeconds = 2;
        o.lockNoticeSeconds = 30;
        o.timer = &timer;
        return o;
    }
    // One retry: its time comes, and the store's queue has run it.
    void retry(HistoryStore& store, double seconds = 2)
    {
        timer.advance(seconds);
        store.heldWrites();
    }
    static QStringList sources(const QList<TranslationDetailRecord>& lines)
    {
        QStringList out;
        for (const auto& l : lines)
            out << l.sourceText + "=" + l.aiResultText;
        return out;
    }

    qm::ManualExecutor timer;
    std::vector<QString> problems;
};

} // namespace

TEST_F(LockedDatabase, LinesWaitInOrderWhileItIsHeldAndAreWrittenOnceItIsFree)
{
    HistoryStore store(qm::Paths(documents()), options());
    ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
    store.setProblemHandler([&](const QString& title, const QString& message) {
        EXPECT_EQ(title, HistoryStore::problemTitle);
        problems.push_back(message);
    });
    auto other = inspect();
    other->execute("BEGIN EXCLUSIVE");
    log_.clear();

    const auto started = std::chrono::steady_clock::now();
    store.insertTranslation(line(kInterview, 1.0, 7));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50)) << "it waited for the lock";
    store.insertTranslation(line(kInterview, 2.0, 8));
    store.updateAIResultText(kInterview, 7, "answer 7");
    store.insertAIResponse(answer(kInterview, 3.0));
    store.insertTranslation(line(kInterview, 4.0, 9));
    store.updateAIResultText(kInterview, 9, "answer 9");
    EXPECT_EQ(store.heldWrites(), 6u);
    EXPECT_EQ(log_.lines().filter("插入 翻译 记录失败：").size(), 1) << "the failure is logged once";
    EXPECT_TRUE(log_.contains("database is locked")) << log_.joined().toStdString();
    EXPECT_FALSE(log_.contains("成功"));

    // Still held at the retries; after half a minute of it, the user hears of it once.
    for (int i = 0; i < 4; ++i)
        retry(store, 10);
    EXPECT_EQ(store.heldWrites(), 6u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].contains("其他程序占用")) << problems[0].toStdString();
    EXPECT_TRUE(store.fetchTranslations(kInterview).isEmpty());

    other->execute("ROLLBACK");
    retry(store);
    EXPECT_EQ(store.heldWrites(), 0u);
    EXPECT_EQ(sources(store.fetchTranslations(kInterview)),
              (QStringList{"line 1=answer 7", "line 2=", "line 4=answer 9"}));
    EXPECT_EQ(store.fetchAIResponses(kInterview).size(), 1);
    EXPECT_TRUE(log_.contains("暂存的历史记录已写入"));
    EXPECT_EQ(problems.size(), 1u);

    // Written straight away again, without waiting for a retry.
    store.insertTranslation(line(kInterview, 5.0, 10));
    EXPECT_EQ(store.fetchTranslations(kInterview).size(), 4);
}

// The lock lifts between two retries: whatever arrives before the next retry waits behind the
// held lines, so an answer never reaches the database before the line it fills in.
TEST_F(LockedDatabase, WritesArrivingAfterTheLockLiftsWaitForTheHeldOnes)
{
    struct Row {
        const char* what;
        std::function<void(HistoryStore&, qint64 interview)> arrive;
        std::size_t arrivals;
        QStringList stored;
    };
    const Row rows[] = {
        {"the held line's answer",
         [](HistoryStore& s, qint64 i) { s.updateAIResultText(i, 7, "answer 7"); }, 1, {"line 1=answer 7"}},
        {"a new line, then the held line's answer",
         [](HistoryStore& s, qint64 i) {
             s.insertTranslation(line(i, 2.0, 8));
             s.updateAIResultText(i, 7, "answer 7");
         },
         2, {"line 1=answer 7", "line 2="}},
        {"a line handed over without waiting, then its answer",
         [](HistoryStore& s, qint64 i) {
             s.insertTranslationLater(line(i, 2.0, 8));
             s.updateAIResultText(i, 8, "answer 8");
         },
         2, {"line 1=", "line 2=answer 8"}},
    };
    qint64 interviewId = kInterview;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ++interviewId;
        HistoryStore store(qm::Paths(documents()), options());
        ASSERT_TRUE(store.insertHistory(interview(interviewId, "interview")));
        auto other = inspect();
        other->execute("BEGIN EXCLUSIVE");
        store.insertTranslation(line(interviewId, 1.0, 7));
        ASSERT_EQ(store.heldWrites(), 1u);

        other->execute("ROLLBACK");
        row.arrive(store, interviewId);
        EXPECT_EQ(store.heldWrites(), 1u + row.arrivals) << "nothing overtakes the held line";
        EXPECT_TRUE(store.fetchTranslations(interviewId).isEmpty());

        retry(store);
        EXPECT_EQ(store.heldWrites(), 0u);
        EXPECT_EQ(sources(store.fetchTranslations(interviewId)), row.stored);
    }
}

// A lock that passes before the notice is due is never mentioned; the next long one is, and its
// end is told once what it held has been written.
TEST_F(LockedDatabase, ABriefLockIsNotMentionedAndEachLongOneIsToldOnce)
{
    HistoryStore store(qm::Paths(documents()), options());
    ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
    store.setProblemHandler([&](const QString&, const QString& message) { problems.push_back(message); });
    int recoveries = 0;
    store.setRecoveryHandler([&] { ++recoveries; });
    auto other = inspect();

    for (int spell = 0; spell < 2; ++spell) {
        other->execute("BEGIN EXCLUSIVE");
        store.insertTranslation(line(kInterview, 1.0 + spell));
        retry(store, 10);
        other->execute("ROLLBACK");
        retry(store);
        EXPECT_EQ(store.heldWrites(), 0u);
    }
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(recoveries, 0) << "nothing was said, so nothing is taken back";

    for (int spell = 0; spell < 2; ++spell) {
        other->execute("BEGIN EXCLUSIVE");
        store.insertTranslation(line(kInterview, 3.0 + spell));
        for (int i = 0; i < 4; ++i)
            retry(store, 10);
        EXPECT_EQ(recoveries, spell) << "still held";
        other->execute("ROLLBACK");
        retry(store);
        EXPECT_EQ(recoveries, spell + 1) << "the held lines are written";
    }
    EXPECT_EQ(problems.size(), 2u);
    EXPECT_EQ(store.fetchTranslations(kInterview).size(), 4);
}

// A line that can never go in (its interview was deleted meanwhile) is dropped with its failure;
// the lines after it still go in.
TEST_F(LockedDatabase, AHeldLineThatCanNeverBeWrittenDoesNotHoldUpTheRest)
{
    HistoryStore store(qm::Paths(documents()), options());
    ASSERT_TRUE(store.insertHistory(interview(kInterview, "kept")));
    auto other = inspect();
    other->execute("BEGIN EXCLUSIVE");
    store.insertTranslation(line(kInterview + 1, 1.0)); // no such interview
    store.insertTranslation(line(kInterview, 2.0));
    other->execute("ROLLBACK");
    log_.clear();
    retry(store);
    EXPECT_EQ(store.heldWrites(), 0u);
    EXPECT_TRUE(log_.contains("插入 翻译 记录失败：")) << log_.joined().toStdString();
    EXPECT_EQ(store.fetchTranslations(kInterview).size(), 1);
}

// A file the user may only read: the start of an interview says why it cannot be stored, and the
// interview's lines are said once not to be kept.
TEST_F(LockedDatabase, AReadOnlyFileSaysWhyNothingCanBeStored)
{
    open();
    close();
    ASSERT_TRUE(QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    WithoutPermissionOverride asAUser;
    HistoryStore store(qm::Paths(documents()), options());
    store.setProblemHandler([&](const QString&, const QString& message) { problems.push_back(message); });
    EXPECT_TRUE(store.writeProblem().isEmpty());
    EXPECT_EQ(store.insertHistory(interview(kInterview, "new")), std::nullopt);
    EXPECT_TRUE(store.writeProblem().contains("只读")) << store.writeProblem().toStdString();
    store.insertTranslation(line(kInterview, 1.0));
    store.insertTranslation(line(kInterview, 2.0));
    EXPECT_EQ(store.heldWrites(), 0u);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].contains("只读")) << problems[0].toStdString();
}

// The application quits while another program still holds the database, and starts again while it
// still does: nothing held is lost, and once the database is free every line and answer is there
// once, in order, with every digit and character it had.
TEST_F(LockedDatabase, WhatIsHeldAtAQuitIsWrittenOnceByTheFirstStartThatFindsTheDatabaseFree)
{
    const qint64 bigStream = 9007199254740993; // beyond what a double holds exactly
    TranslationDetailRecord odd = line(kInterview, 1700000003.123456, bigStream);
    odd.sourceText = QStringLiteral("\"引号\"\n第二行 \\ 🙂");
    const auto sourcesOf = [&](HistoryStore& s) {
        QStringList out;
        for (const auto& l : s.fetchTranslations(kInterview))
            out << l.sourceText + "=" + l.aiResultText + QStringLiteral("@%1/%2").arg(l.timeStr, 0, 'f', 6).arg(l.streamID);
        return out;
    };
    const TranslationDetailRecord late = line(kInterview, 1700000004.0);
    const TranslationDetailRecord later = line(kInterview, 1700000005.0);
    const QStringList expected{"line 1=answer 7@1.000000/7", "line 2=@2.000000/8",
                               odd.sourceText + "=answer big@1700000003.123456/" + QString::number(bigStream),
                               late.sourceText + "=@1700000004.000000/0", later.sourceText + "=@1700000005.000000/0"};
    {
        HistoryStore store(qm::Paths(documents()), options());
        ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
    }
    auto other = inspect();
    other->execute("BEGIN EXCLUSIVE");
    const QString heldFile = storeDirectory() + "/history-held.json";
    {
        HistoryStore store(qm::Paths(documents()), options());
        store.insertTranslation(line(kInterview, 1.0, 7));
        store.insertTranslation(line(kInterview, 2.0, 8));
        store.updateAIResultText(kInterview, 7, "answer 7");
        store.insertAIResponse(answer(kInterview, 3.0));
        store.insertTranslationLater(odd);
        store.updateAIResultText(kInterview, bigStream, "answer big");
        ASSERT_EQ(store.heldWrites(), 6u);
        log_.clear();

        bool done = false;
        store.finishAtQuit([&] { done = true; });
        EXPECT_EQ(store.heldWrites(), 0u) << "the file has them now";
        EXPECT_TRUE(done);
        EXPECT_TRUE(log_.contains("6 条历史记录未能写入")) << log_.joined().toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(heldFile).constData(), &st), 0) << "kept in a file";
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "the user's alone";
        // Still quitting: a line that comes now joins them.
        store.insertTranslation(late);
        EXPECT_EQ(store.heldWrites(), 0u);
        retry(store, 60);
    }

    // The next start finds the lock still there: it keeps the file and writes nothing twice; a
    // store that goes without a quit keeps what it held too, after the file's.
    {
        HistoryStore store(qm::Paths(documents()), options());
        EXPECT_EQ(store.heldWrites(), 7u);
        store.insertTranslation(later);
        EXPECT_EQ(store.heldWrites(), 8u);
        EXPECT_TRUE(QFile::exists(heldFile));
    }
    const QByteArray savedTwice = contents(heldFile);
    ASSERT_FALSE(savedTwice.isEmpty());
    other->execute("ROLLBACK");

    {
        HistoryStore store(qm::Paths(documents()), options());
        EXPECT_EQ(store.heldWrites(), 0u);
        EXPECT_EQ(sourcesOf(store), expected);
        EXPECT_EQ(store.fetchAIResponses(kInterview).size(), 1);
        EXPECT_FALSE(QFile::exists(heldFile)) << "the file goes once its lines are in";
        EXPECT_EQ(QDir(storeDirectory()).entryList({"history-held*"}, QDir::Files | QDir::Hidden), QStringList());
    }
    // The process ended after the lines were written but before the file went: they are not
    // written again.
    overwrite(heldFile, savedTwice);
    {
        HistoryStore store(qm::Paths(documents()), options());
        EXPECT_EQ(store.heldWrites(), 0u);
        EXPECT_EQ(sourcesOf(store), expected);
        EXPECT_EQ(store.fetchAIResponses(kInterview).size(), 1);
        EXPECT_FALSE(QFile::exists(heldFile));
    }
}

// The lock lifts while the application is still quitting: an answer that arrives then for a line
// the quit saved is not written ahead of its line (where it would fill in nothing) but follows it
// to the next start.
TEST_F(LockedDatabase, WhatArrivesAfterTheQuitSavedFollowsTheSavedLines)
{
    {
        HistoryStore store(qm::Paths(documents()), options());
        ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
        auto other = inspect();
        other->execute("BEGIN EXCLUSIVE");
        store.insertTranslation(line(kInterview, 1.0, 7));
        store.finishAtQuit([] {});
        ASSERT_EQ(store.heldWrites(), 0u);
        other->execute("ROLLBACK");
        store.updateAIResultText(kInterview, 7, "answer 7");
        store.insertTranslation(line(kInterview, 2.0, 8));
        EXPECT_TRUE(store.fetchTranslations(kInterview).isEmpty()) << "nothing overtakes the saved line";
    }
    HistoryStore store(qm::Paths(documents()), options());
    EXPECT_EQ(sources(store.fetchTranslations(kInterview)), (QStringList{"line 1=answer 7", "line 2="}));
}

// The quit finds the database locked by another program: its one more try of what is held does
// not wait for the lock, however long the store otherwise waits for one (the quit is over within
// seconds, and what it could not save in that time would be lost). Whatever is written after the
// quit waits for a lock as before.
TEST_F(LockedDatabase, TheQuitsTryOfWhatIsHeldDoesNotWaitForTheLock)
{
    FullDisk disk; // holds lines without a wait for a lock first
    HistoryStore::Options o = options();
    o.busyTimeoutMs = 60000;
    HistoryStore store(qm::Paths(documents()), o);
    ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
    disk.fill();
    store.insertTranslation(line(kInterview, 1.0));
    store.insertTranslation(line(kInterview, 2.0));
    ASSERT_EQ(store.heldWrites(), 2u);
    disk.free();
    auto other = inspect();
    other->execute("BEGIN EXCLUSIVE");
    log_.clear();

    std::promise<void> finished;
    store.finishAtQuit([&] { finished.set_value(); });
    EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the quit's try waited for the lock";
    EXPECT_TRUE(log_.contains("2 条历史记录未能写入")) << log_.joined().toStdString();
    EXPECT_TRUE(QFile::exists(storeDirectory() + "/history-held.json"));

    // The other program lets go a moment after a new interview starts: the interview waits for it.
    // (However soon it lets go, the interview is stored; only a store that no longer waits fails.)
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        other->execute("ROLLBACK");
    });
    EXPECT_TRUE(store.insertHistory(interview(kInterview + 1, "next"))) << "it waited for the lock";
    letGo.join();
}

// An interview started while another program holds the database: its record is held like its
// lines, ahead of them, and the interview starts all the same. Once the lock goes (in this run, or
// at a start after a quit) it is in the list once, with every line and answer in order, and no row
// ever refers to an interview the list does not have. The user hears of a lock that lasts, once.
TEST_F(LockedDatabase, AnInterviewStartedWhileTheDatabaseIsLockedIsKeptAheadOfItsLines)
{
    const QString heldFile = storeDirectory() + "/history-held.json";
    const auto orphans = [this] {
        auto db = inspect();
        return column(*db, "SELECT count(*) FROM translationDetailRecord WHERE historyId NOT IN "
                           "(SELECT id FROM historyRecord)")
            + column(*db, "SELECT count(*) FROM aiResponseDetailRecord WHERE historyId NOT IN "
                          "(SELECT id FROM historyRecord)");
    };
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "the application quits before the lock goes" : "the lock goes in this run");
        const qint64 id = kInterview + (quitFirst ? 1 : 0);
        const QString name = QStringLiteral("locked %1").arg(id);
        problems.clear();
        auto store = std::make_unique<HistoryStore>(qm::Paths(documents()), options());
        store->setProblemHandler([&](const QString&, const QString& message) { problems.push_back(message); });
        auto other = inspect();
        other->execute("BEGIN EXCLUSIVE");

        EXPECT_EQ(store->insertHistory(interview(id, name)), id) << "the interview starts";
        store->insertTranslation(line(id, 1.0, 7));
        store->updateAIResultText(id, 7, "answer 7");
        store->insertAIResponse(answer(id, 2.0));
        store->insertTranslationLater(line(id, 3.0, 8));
        EXPECT_EQ(store->heldWrites(), 5u);
        for (int i = 0; i < 4; ++i)
            retry(*store, 10);
        ASSERT_EQ(problems.size(), 1u) << "a lock that lasts is told, as for held lines";
        EXPECT_TRUE(problems[0].contains("其他程序占用")) << problems[0].toStdString();

        QByteArray savedAtQuit;
        if (quitFirst) {
            store->finishAtQuit([] {});
            EXPECT_EQ(store->heldWrites(), 0u);
            savedAtQuit = contents(heldFile);
            store.reset();
            other->execute("ROLLBACK");
            store = std::make_unique<HistoryStore>(qm::Paths(documents()), options());
        } else {
            other->execute("ROLLBACK");
            retry(*store);
        }
        EXPECT_EQ(store->heldWrites(), 0u);
        EXPECT_EQ(names(store->fetchAllHistory()).count(name), 1) << names(store->fetchAllHistory()).join(", ").toStdString();
        EXPECT_EQ(sources(store->fetchTranslations(id)), (QStringList{"line 1=answer 7", "line 3="}));
        EXPECT_EQ(store->fetchAIResponses(id).size(), 1);
        EXPECT_EQ(orphans(), (QStringList{"0", "0"}));
        EXPECT_FALSE(QFile::exists(heldFile));

        if (quitFirst) {
            // The process ended after writing them but before the file went: nothing is doubled.
            store.reset();
            overwrite(heldFile, savedAtQuit);
            store = std::make_unique<HistoryStore>(qm::Paths(documents()), options());
            EXPECT_EQ(names(store->fetchAllHistory()).count(name), 1);
            EXPECT_EQ(sources(store->fetchTranslations(id)), (QStringList{"line 1=answer 7", "line 3="}));
            EXPECT_EQ(store->fetchAIResponses(id).size(), 1);
        }
    }
}

// A large file of held writes goes in a batch at a time, each in a task of its own: the list comes
// up and new lines are taken meanwhile, and a quit on the way tries one batch more and saves what
// is left for the next start, which writes nothing twice, also after a process that died between
// two batches.
TEST_F(LockedDatabase, HeldWritesFromTheFileGoInBatchByBatch)
{
    const QString heldFile = storeDirectory() + "/history-held.json";
    {
        HistoryStore store(qm::Paths(documents()), options());
        ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
        auto other = inspect();
        other->execute("BEGIN EXCLUSIVE");
        for (int i = 1; i <= 5; ++i)
            store.insertTranslation(line(kInterview, i, i));
        store.updateAIResultText(kInterview, 5, "answer 5");
        store.finishAtQuit([] {});
        ASSERT_EQ(store.heldWrites(), 0u) << "all in the file";
        other->execute("ROLLBACK");
    }
    const QByteArray savedAtQuit = contents(heldFile);
    const QStringList all{"line 1=", "line 2=", "line 3=", "line 4=", "line 5=answer 5", "line 6="};
    HistoryStore::Options o = options();
    o.heldBatchRows = 2;
    {
        HistoryStore store(qm::Paths(documents()), o);
        EXPECT_EQ(store.heldWrites(), 4u) << "the start wrote one batch, and left the rest to tasks of their own";
        EXPECT_EQ(names(store.fetchAllHistory()), QStringList{"interview"});
        EXPECT_EQ(sources(store.fetchTranslations(kInterview)), all.mid(0, 2));
        EXPECT_EQ(contents(heldFile), savedAtQuit) << "the file stays until its writes are in";
    }
    // That process died between two batches: the next start finds the first two lines in already.
    overwrite(heldFile, savedAtQuit);
    {
        HistoryStore store(qm::Paths(documents()), o);
        EXPECT_EQ(store.heldWrites(), 4u);
        store.insertTranslation(line(kInterview, 6, 6));
        EXPECT_EQ(store.heldWrites(), 5u) << "a new line waits behind the file's";
        timer.runPending();
        EXPECT_EQ(store.heldWrites(), 3u) << "the next batch";
        store.finishAtQuit([] {});
        EXPECT_EQ(store.heldWrites(), 0u);
        EXPECT_EQ(sources(store.fetchTranslations(kInterview)), all.mid(0, 5)) << "the quit tried one batch more";
    }
    HistoryStore store(qm::Paths(documents()), o);
    EXPECT_EQ(store.heldWrites(), 0u);
    EXPECT_EQ(sources(store.fetchTranslations(kInterview)), all) << "every line once, in order";
    EXPECT_FALSE(QFile::exists(heldFile));
}

// The disk is full as an interview starts: its record is held, and the user hears of it from the
// interview's window, which hears the store only once it listens, after the start.
TEST_F(LockedDatabase, AProblemAsAnInterviewStartsIsToldToItsWindowThatHearsTheStoreAfterwards)
{
    FullDisk disk;
    HistoryStore store(qm::Paths(documents()), options());
    disk.fill();
    EXPECT_EQ(store.insertHistory(interview(kInterview, "full")), kInterview);
    store.setProblemHandler([&](const QString&, const QString& message) { problems.push_back(message); });
    store.insertTranslation(line(kInterview, 1.0));
    retry(store);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(problems[0].startsWith("磁盘空间已满。")) << problems[0].toStdString();
    disk.free();
    retry(store);
    EXPECT_EQ(names(store.fetchAllHistory()), QStringList{"full"});
    EXPECT_EQ(store.fetchTranslations(kInterview).size(), 1);
}

// A file too large to read at once is read beside the store's queue. A line that arrives meanwhile
// waits behind it, and a quit that comes before it has been read saves it whole, with that line.
TEST_F(LockedDatabase, ALargeFileOfHeldWritesIsKeptWholeByAQuitThatComesWhileItIsRead)
{
    const auto longLine = [](int i) {
        TranslationDetailRecord l = line(kInterview, i);
        l.resultText = QString(200000, QChar('x'));
        return l;
    };
    QStringList all;
    std::unique_ptr<SqliteDatabase> other;
    {
        HistoryStore store(qm::Paths(documents()), options());
        ASSERT_TRUE(store.insertHistory(interview(kInterview, "interview")));
        other = inspect();
        other->execute("BEGIN EXCLUSIVE");
        for (int i = 1; i <= 12; ++i) {
            store.insertTranslationLater(longLine(i));
            all << QStringLiteral("line %1=").arg(i);
        }
        store.finishAtQuit([] {});
        ASSERT_EQ(store.heldWrites(), 0u);
    }
    ASSERT_GT(QFileInfo(storeDirectory() + "/history-held.json").size(), 2 * 1024 * 1024);
    {
        HistoryStore store(qm::Paths(documents()), options());
        store.insertTranslation(line(kInterview, 13));
        all << "line 13=";
        store.finishAtQuit([] {});
        EXPECT_EQ(store.heldWrites(), 0u);
    }
    other->execute("ROLLBACK");
    HistoryStore store(qm::Paths(documents()), options());
    for (int i = 0; i < 20 && store.heldWrites() > 0; ++i)
        timer.runPending();
    EXPECT_EQ(store.heldWrites(), 0u);
    EXPECT_EQ(sources(store.fetchTranslations(kInterview)), all);
}
