/*
 * Runs the history store's inserts, listings, search, rename and delete against a database file
 * and reads the results back through the same store. Inserting a line or an answer gives the tests
 * no result to check, so its outcome is judged from the log and from what a later fetch returns.
 * Where the stored rows themselves matter, a test closes the store and works on the tables
 * directly through inspect(). One test builds a defective table by hand before the store is
 * opened.
 */
#include "StoreFixture.h"

#include <QDir>
#include <QFile>

// The pointer refers to the store that open() hands out. A test that calls close() must not use it
// afterwards, and has to take the reference from a new open() instead.
class HistoryQueries : public StoreFixture {
protected:
    void SetUp() override { store = &open(); }
    HistoryStore* store = nullptr;
};

TEST_F(HistoryQueries, InsertsAndReadsBackEveryFieldInItsOrder)
{
    // The three records differ on purpose: one with the optional fields filled and a fractional
    // time, one without a name, one newer than both. Writing them as full, bare, newest and
    // expecting newest, full, bare shows that the listing sorts and does not follow insertion
    // order.
    HistoryRecord full = interview(1738544707, "AI面试250203_090507", 1738544707.5);
    full.sourceLanguage = "中文";
    full.resultLanguage = "English";
    full.modelType = 1;
    full.antoAnswerType = 1;
    full.time = "2025-02-03 09:05:07";
    HistoryRecord bare = interview(1738544000, std::nullopt);
    HistoryRecord newest = interview(1738549999, "newest");

    for (const auto& r : { full, bare, newest })
        EXPECT_EQ(store->insertHistory(r), r.id);
    EXPECT_EQ(log_.lines().count("插入一条 主表 成功"), 3);
    EXPECT_EQ(store->fetchAllHistory(), (QList<HistoryRecord> { newest, full, bare }));

    // Lines and answers come back oldest first, only those of the asked interview.
    const auto late = line(full.id.value(), 30.0, 7);
    // The later line is stored first, so the ascending order of the fetch cannot come from the
    // order of writing.
    const auto early = line(full.id.value(), 10.0, 8);
    store->insertTranslation(late);
    store->insertTranslation(early);
    store->insertTranslation(line(bare.id.value(), 20.0));
    EXPECT_EQ(log_.lines().count("插入一条 翻译 记录成功"), 3);
    const auto lines = store->fetchTranslations(full.id.value());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].id && lines[1].id);
    // The database assigns the ids of lines, so they are cleared before whole records are compared
    // with the ones handed in.
    auto withoutId = [](TranslationDetailRecord t) {
        t.id.reset();
        return t;
    };
    EXPECT_EQ(withoutId(lines[0]), early);
    EXPECT_EQ(withoutId(lines[1]), late);

    store->insertAIResponse(answer(full.id.value(), 5.0));
    store->insertAIResponse(answer(full.id.value(), 1.0));
    EXPECT_EQ(log_.lines().count("插入一条 AI 记录成功"), 2);
    const auto answers = store->fetchAIResponses(full.id.value());
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].aiQuestionText, "question 1");
    EXPECT_EQ(answers[1].aiResultText, "answer 5");

    EXPECT_TRUE(store->fetchTranslations(newest.id.value()).isEmpty());
    EXPECT_TRUE(store->fetchAIResponses(newest.id.value()).isEmpty());
    EXPECT_FALSE(log_.contains("失败"));
}

// Interviews of the same time keep the order of their ids, whatever order they were written in:
// the whole list, the list left after a delete, a search and the list's first page agree.
TEST_F(HistoryQueries, InterviewsOfTheSameTimeAreListedInTheOrderOfTheirIds)
{
    // Four interviews share the time 5.0 and are written with the ids 30, 10, 20, 50. Time sorts
    // descending and the id ascending within a tie: n40 (9.0) leads, then n10, n20, n30, n50, and
    // n5 (1.0) ends the list.
    const std::pair<qint64, double> written[] = { { 30, 5.0 }, { 10, 5.0 }, { 40, 9.0 }, { 20, 5.0 }, { 5, 1.0 },
                                                  { 50, 5.0 } };
    for (const auto& [id, time] : written)
        ASSERT_TRUE(store->insertHistory(interview(id, QStringLiteral("n%1").arg(id), time)));
    const QStringList expected { "n40", "n10", "n20", "n30", "n50", "n5" };

    EXPECT_EQ(names(store->fetchAllHistory()), expected);
    EXPECT_EQ(names(store->searchHistory("n").value_or(QList<HistoryRecord> {})), expected);
    // A page of 4 ends inside the tied group, after n30, so an unsettled order among equal times
    // would show up here. A call that fails gives an empty list through value_or, which then fails
    // the comparison.
    EXPECT_EQ(names(store->newestHistory(QString(), 4).value_or(QList<HistoryRecord> {})), expected.mid(0, 4));
    QStringList afterDelete = expected;
    afterDelete.removeOne("n20");
    EXPECT_EQ(names(store->deleteHistory(20).value_or(QList<HistoryRecord> {})), afterDelete);
}

TEST_F(HistoryQueries, FailedInsertsAreLoggedAndChangeNothing)
{
    ASSERT_TRUE(store->insertHistory(interview(42, "original")));
    HistoryRecord clash = interview(42, "clash");
    HistoryRecord noTitle = interview(43, "x");

    // The id 42 is taken, so the primary key refuses the second interview and the first must keep
    // its name.
    EXPECT_EQ(store->insertHistory(clash), std::nullopt);
    EXPECT_TRUE(log_.contains("插入主表失败：")) << log_.joined().toStdString();
    EXPECT_TRUE(log_.contains("UNIQUE"));

    log_.clear();
    // There is no interview 999, so the foreign key refuses the line, and likewise the answer
    // below. The log must name the failure and must not carry the success message as well.
    store->insertTranslation(line(999, 1.0));
    EXPECT_TRUE(log_.contains("插入 翻译 记录失败：")) << log_.joined().toStdString();
    EXPECT_TRUE(log_.contains("FOREIGN KEY"));
    EXPECT_FALSE(log_.contains("插入一条 翻译 记录成功"));

    log_.clear();
    store->insertAIResponse(answer(999, 1.0));
    EXPECT_TRUE(log_.contains("插入 AI 记录失败：")) << log_.joined().toStdString();
    EXPECT_FALSE(log_.contains("插入一条 AI 记录成功"));

    EXPECT_EQ(names(store->fetchAllHistory()), QStringList { "original" });
    EXPECT_TRUE(store->fetchTranslations(999).isEmpty());
    EXPECT_TRUE(store->fetchAIResponses(999).isEmpty());
}

TEST_F(HistoryQueries, AnInterviewWithoutAnIdGetsARowIdItDoesNotReadBack)
{
    HistoryRecord r = interview(0, "no id");
    r.id.reset();
    // Here nullopt does not mean failure: the row is stored, but the call does not report the id
    // that the database chose. A caller that needs the id has to set it beforehand.
    EXPECT_EQ(store->insertHistory(r), std::nullopt);
    const auto all = store->fetchAllHistory();
    ASSERT_EQ(all.size(), 1);
    EXPECT_TRUE(all[0].id.has_value());
}

TEST_F(HistoryQueries, ALineStoredWithoutAnAnswerGetsTheEmptyText)
{
    ASSERT_TRUE(store->insertHistory(interview(1, "one")));
    close();
    // The statement leaves out aiResultText, as a row written without an answer would. The store
    // is closed first and opened again afterwards, so the row is read by a store that did not
    // write it.
    inspect()->execute("INSERT INTO translationDetailRecord (historyId, time, timeStr, sourceText, resultText, "
                       "sourceColor, resultColor, streamID, startTime, endTime) "
                       "VALUES (1, 't', 1, 's', 'r', '#fff', '#fff', 3, 0, 1)");
    const auto lines = open().fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].aiResultText, "");
}

TEST_F(HistoryQueries, AnAnswerGoesToEveryLineOfItsStream)
{
    store->insertHistory(interview(1, "one"));
    store->insertTranslation(line(1, 1.0, 7));
    store->insertTranslation(line(1, 2.0, 7));
    store->insertTranslation(line(1, 3.0, 8));
    log_.clear();

    store->updateAIResultText(1, 7, "it's \"the\" answer");
    // No line has stream 99, yet success is logged: the message tells that the statement ran, not
    // that it changed a row.
    store->updateAIResultText(1, 99, "nobody");
    EXPECT_EQ(log_.lines(), (QStringList { "更新成功 streamID=7", "更新成功 streamID=99" }));

    const auto one = store->fetchTranslations(1);
    ASSERT_EQ(one.size(), 3);
    EXPECT_EQ(one[0].aiResultText, "it's \"the\" answer");
    EXPECT_EQ(one[1].aiResultText, "it's \"the\" answer");
    EXPECT_EQ(one[2].aiResultText, "");
}

// Stream ids may repeat from one interview to another, so an update has to match both the
// interview and the stream. With the stream alone, the second update would overwrite the first
// interview's answers.
TEST_F(HistoryQueries, AnAnswerOfOneInterviewLeavesAnotherInterviewsLinesOfTheSameStreamAlone)
{
    store->insertHistory(interview(1, "one"));
    store->insertHistory(interview(2, "two"));
    store->insertTranslation(line(1, 1.0, 7));
    store->insertTranslation(line(1, 2.0, 7));
    store->insertTranslation(line(2, 3.0, 7));
    store->insertTranslation(line(1, 4.0, 8));

    store->updateAIResultText(1, 7, "answer of one");
    store->updateAIResultText(2, 7, "answer of two");

    const auto one = store->fetchTranslations(1);
    ASSERT_EQ(one.size(), 3);
    EXPECT_EQ(one[0].aiResultText, "answer of one");
    EXPECT_EQ(one[1].aiResultText, "answer of one");
    EXPECT_EQ(one[2].aiResultText, "");
    const auto two = store->fetchTranslations(2);
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two[0].aiResultText, "answer of two");
}

TEST_F(HistoryQueries, RenameChangesOnlyTheListNameAndIsSilent)
{
    HistoryRecord r = interview(1, "old");
    store->insertHistory(r);
    store->insertHistory(interview(2, "other"));
    log_.clear();

    // The name contains quotes and SQL, so it comes back unchanged only if it is bound as a value
    // and not pasted into the statement. A missing id and an unknown id change no row, and neither
    // is logged.
    store->renameHistory(1, "O'Brien\"; DROP TABLE historyRecord; --");
    store->renameHistory(std::nullopt, "lost");
    store->renameHistory(12345, "lost");
    EXPECT_TRUE(log_.lines().isEmpty()) << log_.joined().toStdString();

    const auto all = store->fetchAllHistory();
    ASSERT_EQ(all.size(), 2);
    HistoryRecord expected = r;
    expected.historyFileName = "O'Brien\"; DROP TABLE historyRecord; --";
    EXPECT_EQ(all[1], expected); // title and audio file name keep their first values
    EXPECT_EQ(all[0].historyFileName, "other");
}

TEST_F(HistoryQueries, SearchMatchesTheKeywordAsBoundTextWithLikeWildcards)
{
    // The ids rise from 1 to 8 in this order, so results listed newest first appear in reverse.
    // The last interview has no name.
    const std::optional<QString> stored[] = {
        "Backend Interview",
        "backend-2",
        "前端面试",
        "O'Brien's round",
        "100% sure",
        "a_c",
        "abc",
        std::nullopt,
    };
    qint64 id = 1;
    for (const auto& name : stored)
        ASSERT_TRUE(store->insertHistory(interview(id++, name)));

    struct Case {
        QString keyword;
        QStringList expected; // newest first
    };
    // LIKE ignores case for ASCII letters, and its wildcards stay active in the keyword: the
    // underscore in a_c also matches the b of abc, and 0%s spans the text between 0 and s in "100%
    // sure". The empty keyword finds seven of the eight, since a NULL name matches no pattern. The
    // keywords holding SQL must find nothing.
    const Case cases[] = {
        { "BACKEND", { "backend-2", "Backend Interview" } },
        { "前端", { "前端面试" } },
        { "前后", {} },
        { "O'Brien", { "O'Brien's round" } },
        { "'", { "O'Brien's round" } },
        { "a_c", { "abc", "a_c" } },
        { "0%s", { "100% sure" } },
        { "", { "abc", "a_c", "100% sure", "O'Brien's round", "前端面试", "backend-2", "Backend Interview" } },
        { "' OR '1'='1", {} },
        { "%' OR historyFileName IS NULL --", {} },
        { "'; DROP TABLE historyRecord; --", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword.toStdString());
        const auto found = store->searchHistory(c.keyword);
        ASSERT_TRUE(found);
        EXPECT_EQ(names(*found), c.expected);
    }
    // All eight rows, the nameless one included, show that no keyword was run as a statement.
    EXPECT_EQ(store->fetchAllHistory().size(), 8);
    EXPECT_FALSE(log_.contains("失败"));
}

TEST_F(HistoryQueries, DeleteTakesTheInterviewsLinesAndAnswersButNotItsAudioFile)
{
    for (qint64 id : { 1, 2, 3 })
        store->insertHistory(interview(id, QStringLiteral("n%1").arg(id)));
    for (qint64 id : { 1, 2 }) {
        store->insertTranslation(line(id, 1.0));
        store->insertTranslation(line(id, 2.0));
        store->insertAIResponse(answer(id, 1.0));
    }
    const QString audio = documents() + "/AI面试2.wav";
    QFile file(audio);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    EXPECT_EQ(names(store->deleteHistory(2).value_or(QList<HistoryRecord> {})), (QStringList { "n3", "n1" }));
    EXPECT_TRUE(store->fetchTranslations(2).isEmpty());
    EXPECT_TRUE(store->fetchAIResponses(2).isEmpty());
    EXPECT_EQ(store->fetchTranslations(1).size(), 2);
    EXPECT_EQ(store->fetchAIResponses(1).size(), 1);
    EXPECT_TRUE(QFile::exists(audio));

    // Deleting an unknown id is not an error: it returns the current list, not nullopt.
    EXPECT_EQ(names(store->deleteHistory(777).value_or(QList<HistoryRecord> {})), (QStringList { "n3", "n1" }));
    EXPECT_FALSE(log_.contains("删除失败"));
    close();
    // Counting in the table itself shows that the lines are gone from the file, and not merely
    // left out by a fetch for an interview that no longer exists.
    EXPECT_EQ(
        column(*inspect(), "SELECT count(*) FROM translationDetailRecord WHERE historyId = 2"), QStringList { "0" });
}

// The listing that follows a delete fails on a broken row (a table from before, without NOT NULL):
// the delete inside the same transaction must not survive it.
TEST_F(StoreFixture, AFailedDeleteRollsBackAndReturnsNoList)
{
    // This test uses StoreFixture directly, because the SetUp of HistoryQueries would open the
    // store before the table could be made by hand. The second row has a NULL time, which the
    // store cannot read into a record.
    ASSERT_TRUE(QDir().mkpath(storeDirectory()));
    SqliteDatabase(databasePath())
        .execute("CREATE TABLE historyRecord (id INTEGER PRIMARY KEY, title TEXT, timeStr DOUBLE, "
                 "audioFileName TEXT, sourceLanguage TEXT, resultLanguage TEXT, modelType INTEGER, "
                 "antoAnswerType INTEGER, historyFileName TEXT, time TEXT);"
                 "INSERT INTO historyRecord VALUES (1, 'kept', 1, 'a', NULL, NULL, 0, 0, 'kept', 't');"
                 "INSERT INTO historyRecord VALUES (2, 'broken', 2, 'a', NULL, NULL, 0, 0, 'broken', NULL);");
    auto& store = open();
    store.insertTranslation(line(1, 1.0));

    // Interview 1 itself can be deleted; what fails is the listing afterwards, when it reaches row
    // 2. Its line must still be there too, which shows that the rollback also covers the rows
    // deleted along with the interview.
    EXPECT_EQ(store.deleteHistory(1), std::nullopt);
    EXPECT_TRUE(log_.contains("删除失败：")) << log_.joined().toStdString();
    EXPECT_EQ(store.fetchTranslations(1).size(), 1);
    // A search for "kept" leaves the broken row out of the result, so the list can be read here
    // where a full listing would fail.
    const auto kept = store.searchHistory("kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(names(*kept), QStringList { "kept" });
}

TEST_F(HistoryQueries, ALineHandedOverWithoutWaitingIsInPlaceForWhatFollows)
{
    store->insertHistory(interview(1, "one"));
    // The 50 lines get the streams 100 to 149 and rising times. The update for stream 149 finds
    // its line only if every line handed over earlier is written first, and the fetch likewise has
    // to see all 50 in order.
    for (int i = 0; i < 50; ++i)
        store->insertTranslationLater(line(1, 1.0 + i, 100 + i));
    store->updateAIResultText(1, 149, "the last line's answer");
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 50);
    EXPECT_EQ(lines[0].streamID, 100);
    EXPECT_EQ(lines[49].aiResultText, "the last line's answer");
    EXPECT_FALSE(log_.contains("失败")) << log_.joined().toStdString();
}
