// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/SubtitleDetail2AlertView.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Page/History/SubtitleExportCell.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Tools/LayerView.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Works the list the way a user does, by typing in the search field and clicking buttons where
// they are painted, so the wiring from widget to store is covered as well.
class HistoryViewTest : public HistoryFixture {
protected:
    void type(const QString& text)
    {
        // Typed as the user types (keyClicks takes ASCII only): select all, then replace.
        list().searchTextField()->selectAll();
        // With everything selected, Backspace clears the field as a user would, and an empty
        // search brings the full list back.
        if (text.isEmpty())
            QTest::keyClick(list().searchTextField(), Qt::Key_Backspace);
        else
            list().searchTextField()->insert(text);
        // Turns just the main queue. With the fixture's default that also runs the search read;
        // when readsOn points elsewhere, the read stays pending until the test runs it.
        executor.runPending();
    }

    // Clicks the button with `tag` of the row as painted on screen.
    void press(int row, int tag)
    {
        // The row may be scrolled into view by this call. The ASSERT below leaves this helper
        // alone, not the calling test, so a missing button is reported while the test goes on
        // without its click.
        const QRect button = list().contentView()->buttonRect(row, tag);
        ASSERT_FALSE(button.isEmpty());
        QTest::mouseClick(list().contentView()->mTableView()->viewport(), Qt::LeftButton, {}, button.center());
    }

    // The texts come in column order, time first and name second, so value(1) is the name in the
    // tests below.
    QStringList rowTexts(int row) { return list().contentView()->cell()->shownTexts(row); }
};

TEST_F(HistoryViewTest, listsEveryInterviewNewestFirstWithItsTimeAndName)
{
    // Stored in the order 100, 300, 200, so neither insertion order nor its reverse would pass as
    // newest first.
    addInterview(QStringLiteral("AI面试_早"), 100);
    addInterview(QStringLiteral("AI面试_晚"), 300);
    addInterview(QStringLiteral("Mid"), 200);
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("AI面试_晚"), QStringLiteral("Mid"), QStringLiteral("AI面试_早")}));
    EXPECT_EQ(list().tip1Lab()->text(), QStringLiteral("面试记录"));
    // The start time 300 leaves 0 seconds after the modulo, hence 10:00:00.
    EXPECT_EQ(rowTexts(0), (QStringList{QStringLiteral("2026-12-16 10:00:00"), QStringLiteral("AI面试_晚")}));
    EXPECT_EQ(list().contentView()->codeTitleView()->text(), QStringLiteral("编号"));
}

TEST_F(HistoryViewTest, anEmptyStoreShowsAnEmptyTableForAnySearch)
{
    // The first list() call happens here, on a store without interviews, and must give zero rows
    // rather than an error or a placeholder row.
    EXPECT_EQ(list().contentView()->rowCount(), 0);
    type(QStringLiteral("ai"));
    EXPECT_EQ(list().contentView()->rowCount(), 0);
}

TEST_F(HistoryViewTest, searchFiltersByNameAsTheUserTypes)
{
    // The times rise from 100 to 400, so the expected lists below name the interviews in the
    // reverse of this order.
    addInterview(QStringLiteral("AI面试_一"), 100);
    addInterview(QStringLiteral("Team sync"), 200);
    addInterview(QStringLiteral("O'Brien 面谈"), 300);
    addInterview(QStringLiteral("50% off_x"), 400);
    struct Case {
        QString typed;
        QStringList expected;
    };
    // The cases run in turn on one view, each replacing the text before it. Letter case is ignored
    // for "ai" and "o'b", and the final empty text, coming after a search without hits, must
    // restore the whole list.
    const Case cases[] = {
        {QStringLiteral("ai"), {QStringLiteral("AI面试_一")}},
        {QStringLiteral("AI"), {QStringLiteral("AI面试_一")}},
        {QStringLiteral("o'b"), {QStringLiteral("O'Brien 面谈")}}, // a quote is data, not SQL
        {QStringLiteral("%"), {QStringLiteral("50% off_x"), QStringLiteral("O'Brien 面谈"), QStringLiteral("Team sync"),
                               QStringLiteral("AI面试_一")}}, // "%" keeps its wildcard meaning
        {QStringLiteral("面"), {QStringLiteral("O'Brien 面谈"), QStringLiteral("AI面试_一")}},
        {QStringLiteral("nothing"), {}},
        {QString(), {QStringLiteral("50% off_x"), QStringLiteral("O'Brien 面谈"), QStringLiteral("Team sync"),
                     QStringLiteral("AI面试_一")}},
    };
    for (const Case& c : cases) {
        type(c.typed);
        EXPECT_EQ(shownNames(), c.expected) << c.typed.toStdString();
    }
}

TEST_F(HistoryViewTest, searchReadsRunOffTheMainQueueAndOnlyTheNewestResultShows)
{
    addInterview(QStringLiteral("alpha"), 100);
    addInterview(QStringLiteral("beta"), 200);
    const qint64 gamma = addInterview(QStringLiteral("gamma"), 300);
    qm::ManualExecutor reads;
    // With its own executor the read can be held back, which lets the test place keystrokes
    // between a read and the arrival of its rows.
    readsOn = &reads;
    list();
    // The first load takes a turn on each side: the rows are read here and reach the table in the
    // main queue's turn after it.
    reads.runPending();
    executor.runPending();
    const QStringList all{QStringLiteral("gamma"), QStringLiteral("beta"), QStringLiteral("alpha")};
    ASSERT_EQ(shownNames(), all);

    type(QStringLiteral("al")); // the main queue turns over; the read has not run
    EXPECT_EQ(shownNames(), all);
    // The rows for "al" now exist but are not shown. Typing "be" turns the main queue and so
    // delivers them, and they must be dropped because a newer search has begun.
    reads.runPending();         // "al" is read; its rows wait for the main queue
    type(QStringLiteral("be")); // the user typed on before they arrived
    EXPECT_EQ(shownNames(), all) << "the rows of an older keystroke do not show";
    reads.runPending();
    executor.runPending();
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("beta")});

    // All three names contain "a", so the rows read for this search still include gamma. If they
    // were shown after the delete, the removed interview would reappear.
    type(QStringLiteral("a"));
    reads.runPending();
    list().deleteRecord(gamma); // the delete shows the remaining list; the search read is dropped
    executor.runPending();
    EXPECT_EQ(shownNames(), (QStringList{QStringLiteral("beta"), QStringLiteral("alpha")}));
}

TEST_F(HistoryViewTest, aLongHistoryShowsItsNewestPageFirstThenEveryInterviewInTheSameOrder)
{
    // Pairs of interviews share a start time: the page must order them as the whole list does.
    const int count = HistoryView::firstPageRows + 21;
    // The count is 21 above the first page, so a list that stopped after that page would be too
    // short.
    for (int i = 0; i < count; ++i) {
        HistoryRecord record(QStringLiteral("2026-12-16 10:00:00"));
        record.id = 1000 + i;
        // Integer division pairs the interviews: 0 and 1 start at 100, 2 and 3 at 101. Equal times
        // make the order depend on the tie-break, which both queries must share or rows would jump
        // when the full list replaces the page.
        record.timeStr = 100 + i / 2;
        // Every third name starts with "other_" and does not match "ai", so the filtered list
        // differs from the whole one.
        record.historyFileName = (i % 3 ? QStringLiteral("AI面试_%1") : QStringLiteral("other_%1")).arg(i);
        ASSERT_TRUE(store.insertHistory(record));
    }
    // Ids alone tell whether two lists hold the same interviews in the same order. A record
    // without an id counts as -1, which none of the stored ones has.
    auto ids = [](const QList<HistoryRecord>& records) {
        std::vector<qint64> out;
        for (const HistoryRecord& r : records)
            out.push_back(r.id.value_or(-1));
        return out;
    };
    const QList<HistoryRecord> all = store.fetchAllHistory();
    const QList<HistoryRecord> matching = *store.searchHistory(QStringLiteral("ai"));
    // The short query must equal the first 50 of the long one, with and without a search text.
    EXPECT_EQ(ids(*store.newestHistory(QString(), 50)), ids(all.mid(0, 50)));
    EXPECT_EQ(ids(*store.newestHistory(QStringLiteral("ai"), 50)), ids(matching.mid(0, 50)));

    qm::ManualExecutor reads;
    readsOn = &reads;
    list();
    EXPECT_EQ(list().contentView()->rowCount(), 0) << "nothing is read on the main queue";
    // One turn of the reads and one of the main queue must bring both the first page and the full
    // list that follows it.
    reads.runPending();
    executor.runPending();
    EXPECT_EQ(ids(list().contentView()->dataArr), ids(all));
    EXPECT_EQ(list().contentView()->rowCount(), count);
    type(QStringLiteral("ai"));
    reads.runPending();
    executor.runPending();
    EXPECT_EQ(ids(list().contentView()->dataArr), ids(matching));
    // Looks at the last matching row, far below the first screen, to show that its texts belong to
    // the filtered list too.
    EXPECT_EQ(list().contentView()->cell()->shownTexts(int(matching.size()) - 1).value(1),
              matching.last().historyFileName.value_or(QString()));
}

TEST_F(HistoryViewTest, renameStoresTheTypedNameEvenWhenEmptyAndCancelChangesNothing)
{
    const qint64 id = addInterview(QStringLiteral("AI面试_旧"), 100);
    list();
    // Taken in this order by the three clicks below: a new name, an empty name, and a cancel.
    renameAnswers = {QStringLiteral("新名字"), QString(), std::nullopt};

    press(0, SubtitleExportCell::renameTag);
    executor.runPending();
    // The prompt is handed the current name, so the user edits it instead of starting from
    // nothing.
    EXPECT_EQ(renamePrompts.back(), QStringLiteral("AI面试_旧"));
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("新名字")});

    press(0, SubtitleExportCell::renameTag);
    executor.runPending();
    // An empty answer is stored as a present but empty name. A missing name or the old one would
    // mean it had been treated as a cancel.
    EXPECT_EQ(store.fetchAllHistory().at(0).historyFileName, std::optional<QString>(QString())) << id;
    EXPECT_EQ(rowTexts(0).value(1), QString());

    press(0, SubtitleExportCell::renameTag); // cancelled
    EXPECT_EQ(renamePrompts.back(), QString());
    // runPending returns how many tasks it ran, so 0 shows that nothing at all was queued.
    EXPECT_EQ(executor.runPending(), 0) << "a cancelled rename does not reload the list";
    EXPECT_EQ(store.fetchAllHistory().at(0).historyFileName, std::optional<QString>(QString()));
}

TEST_F(HistoryViewTest, aRenamedNameIsStoredWithoutControlOrInvisibleCharacters)
{
    const qint64 id = addInterview(QStringLiteral("旧"), 100);
    struct Case {
        QString typed;
        QString stored;
    };
    // Built from pieces because the joiners are invisible in source text. This name must come back
    // unchanged, which guards against a filter that removes too much.
    const QString asTyped = QStringLiteral("  名 字 ") + QChar(0x200C) + QChar(0x200D) + QStringLiteral("שלום 😀 é%_' 👩")
        + QChar(0x200D) + QStringLiteral("💻");
    // Unwanted characters are removed without a substitute: "a\tb\nc\rd" becomes "abcd". The
    // default names for exports differ here, putting an underscore in place of a tab or line feed.
    const Case cases[] = {
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("abcd")},
        {QString(QChar(0)) + QStringLiteral("x") + QChar(0x1F) + QChar(0x7F), QStringLiteral("x")},
        {QStringLiteral("面试") + QChar(0x202E) + QStringLiteral("txt.exe") + QChar(0x202C), QStringLiteral("面试txt.exe")},
        {QChar(0x2066) + QStringLiteral("a") + QChar(0x2069) + QChar(0x202A) + QChar(0x202B) + QChar(0x202D)
             + QChar(0x2067) + QChar(0x2068),
         QStringLiteral("a")},
        // C1 controls, drawn as boxes.
        {QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") + QChar(0x80) + QChar(0x9B) + QChar(0x9F),
         QStringLiteral("ab")},
        // The invisible marks: zero-width space, direction marks, the Arabic letter mark, word
        // joiner and invisible operators, the byte-order mark.
        {QChar(0x200B) + QStringLiteral("面") + QChar(0x200E) + QChar(0x200F) + QChar(0x061C) + QStringLiteral("试")
             + QChar(0x2060) + QChar(0x2061) + QChar(0x2064) + QChar(0xFEFF),
         QStringLiteral("面试")},
        // The line and paragraph separators would break the name onto a second line in the list
        // and carry into an export's file name, like the line feed.
        {QStringLiteral("面") + QChar(0x2028) + QStringLiteral("试"), QStringLiteral("面试")},
        {QChar(0x2029) + QStringLiteral("a b") + QChar(0x2028) + QChar(0x2029), QStringLiteral("a b")},
        // Everything else is kept as typed: spaces, marks, emoji, right-to-left letters, and the
        // zero-width non-joiner and joiner that scripts and emoji sequences need.
        {asTyped, asTyped},
    };
    for (const Case& c : cases) {
        renameAnswers = {c.typed};
        // The record is fetched anew each time, so every case renames the same interview from
        // whatever name the last one left. The next line reads the store without turning a queue,
        // so the rename is written before this call returns.
        list().renameRecord(store.fetchAllHistory().at(0));
        EXPECT_EQ(store.fetchAllHistory().at(0).historyFileName, c.stored) << c.stored.toStdString() << " " << id;
    }
}

TEST_F(HistoryViewTest, deleteRemovesTheInterviewWithItsLinesAndTipsAQuarterSecondLater)
{
    // Start time 200 puts this interview above the one at 100, so it is row 0 for the click below.
    const qint64 gone = addInterview(QStringLiteral("删除我"), 200);
    addInterview(QStringLiteral("留下"), 100);
    // One transcript line and one answer, because they are stored apart and both have to go with
    // the interview.
    addLine(gone, 1, QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("答"));
    addAnswer(gone, 1, QStringLiteral("问"), QStringLiteral("答"));
    list();

    press(0, SubtitleExportCell::deleteTag);
    // No queue is run between the click and this check, so the row has to leave the table during
    // the click itself. Just the tip is delayed.
    EXPECT_EQ(shownNames(), QStringList{QStringLiteral("留下")});
    EXPECT_TRUE(store.fetchTranslations(gone).isEmpty());
    EXPECT_TRUE(store.fetchAIResponses(gone).isEmpty());
    // The tip must still be waiting at 0.2 s and appear when the next step completes 0.25 s.
    executor.advance(0.2);
    EXPECT_TRUE(tips.empty());
    executor.advance(0.05);
    EXPECT_EQ(tips, std::vector<QString>{QStringLiteral("删除成功")});
    EXPECT_TRUE(alerts.alerts().empty()) << "deletion asks for no confirmation";
}

TEST_F(HistoryViewTest, deletingTheRunningInterviewIsRefusedWithAMessage)
{
    const qint64 live = addInterview(QStringLiteral("进行中"), 200);
    addLine(live, 1, QStringLiteral("你好"), QString(), QString());
    // Marks the interview as the one in progress. The list asks for this id through its
    // collaborator when it needs it.
    runningId = live;
    list();

    press(0, SubtitleExportCell::deleteTag);
    // One second is enough for a tip or a delayed removal to show itself, so the checks below
    // cover late effects as well.
    executor.advance(1);
    EXPECT_EQ(store.fetchAllHistory().size(), 1);
    // The refusal has to come before anything is removed, so the transcript line is checked along
    // with the interview.
    EXPECT_EQ(store.fetchTranslations(live).size(), 1);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts().front().messageText, QStringLiteral("无法删除"));
    EXPECT_TRUE(tips.empty());
}

TEST_F(HistoryViewTest, rowActionsActOnTheRowsInterviewEvenWhenTheListHasShifted)
{
    // The newer interview is shown in row 0, so the row and the id passed below point to different
    // interviews.
    const qint64 older = addInterview(QStringLiteral("older"), 100);
    const qint64 newer = addInterview(QStringLiteral("newer"), 200);
    list();
    // A report for row 0 that names the older interview (the list changed under the row).
    renameAnswers = {QStringLiteral("renamed")};
    // The id decides and the row does not: the prompt must offer "older" although row 0 shows
    // "newer". Going by the row would rename or delete the wrong interview once the list has
    // moved.
    list().handleRecordAction(0, SubtitleExportCell::renameTag, older);
    executor.runPending();
    EXPECT_EQ(renamePrompts.back(), QStringLiteral("older"));
    list().handleRecordAction(0, SubtitleExportCell::deleteTag, older);
    ASSERT_EQ(store.fetchAllHistory().size(), 1);
    // The interview that row 0 showed is the one left, so the delete also followed the id.
    EXPECT_EQ(store.fetchAllHistory().at(0).id, newer);
}

TEST_F(HistoryViewTest, lookAndExportOpenTheDetailPopUpOfTheInterviewsAnswerMode)
{
    // The later start puts the manual interview in row 0 and the automatic one in row 1, hence
    // press(1) before press(0).
    addInterview(QStringLiteral("manual"), 200, 1);
    addInterview(QStringLiteral("automatic"), 100, 0);
    list();
    press(1, SubtitleExportCell::lookTag);
    auto* automatic = host.findChild<SubtitleDetailAlertView*>();
    ASSERT_NE(automatic, nullptr);
    // findChild also matches derived classes, so finding the base type is not enough; the cast
    // rules out the pop-up for manual interviews.
    EXPECT_EQ(qobject_cast<SubtitleDetail2AlertView*>(automatic), nullptr);
    EXPECT_EQ(automatic->history()->historyFileName, QStringLiteral("automatic"));
    // Closed before the second one opens, so the two do not overlap on the host.
    automatic->close();

    press(0, SubtitleExportCell::exportTag);
    auto* manual = host.findChild<SubtitleDetail2AlertView*>();
    ASSERT_NE(manual, nullptr);
    // The pop-up fills the host and not just the list's panel, so it covers everything behind it.
    EXPECT_EQ(manual->geometry(), host.rect());
}

TEST_F(HistoryViewTest, theDimmedMarginAndTheCloseImageCloseTheListButThePanelDoesNot)
{
    list();
    // A click on the panel or its table must not reach the list as a click on the margin, or using
    // the table would close the window.
    QTest::mouseClick(list().bgView(), Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_EQ(list().parentWidget(), &host);
    QTest::mouseClick(list().contentView(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(list().parentWidget(), &host);
    // Near the corner of the list itself lies the dimmed margin. Closing detaches the view from
    // the host without deleting it, which is why list() can still be used afterwards.
    QTest::mouseClick(&list(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(list().parentWidget(), nullptr);

    // Puts the same view back to try the second way of closing. Changing the parent hides a
    // widget, so it has to be shown again before it is clicked.
    list().setParent(&host);
    list().show();
    QTest::mouseClick(list().closeImg(), Qt::LeftButton);
    EXPECT_EQ(list().parentWidget(), nullptr);
    // Detached by the close, the view no longer belongs to the host and would not be freed with
    // it.
    delete view;
}

} // namespace
