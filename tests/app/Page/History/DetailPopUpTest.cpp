// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Engine/StreamingClient.h"
#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/History/SubtitleDetail2AlertView.h"
#include "app/Page/History/SubtitleDetailAlertShareView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleDetailCell.h"
#include "app/Page/History/SubtitleExportCell.h"
#include "app/Page/History/WrappedTextLayout.h"
#include "app/Tools/ShownText.h"
#include "app/Tools/LayerView.h"
#include "app/Tools/RowTextSelector.h"
#include "fakes/ui/RowGestures.h"

#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

namespace {

class DetailPopUpTest : public HistoryFixture {
protected:
    // Makes the window of `detail` the active one, as the hand finds it.
    static void activate(QWidget* detail)
    {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(detail->window()));
        detail->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(detail->window()));
    }
    // The detail of a manual interview with `lines`, and one question with its answer, in the
    // active window; null when it did not open.
    SubtitleDetail2AlertView* openManualDetail(const QStringList& lines, const QString& question, const QString& answer)
    {
        const qint64 id = addInterview(QStringLiteral("手动"), 100, 1);
        for (qsizetype i = 0; i < lines.size(); ++i)
            addLine(id, double(i + 1), lines[i], QString(), QString());
        addAnswer(id, 1, question, answer);
        auto* detail = qobject_cast<SubtitleDetail2AlertView*>(openDetail(id));
        if (detail)
            activate(detail);
        return HasFailure() ? nullptr : detail;
    }

    HistoryRecord recordOf(qint64 id)
    {
        for (const HistoryRecord& record : store.fetchAllHistory()) {
            if (record.id == id)
                return record;
        }
        return HistoryRecord();
    }

    // Opens the detail of the interview `id` and lets it read its lines.
    QWidget* openDetail(qint64 id)
    {
        QWidget* detail = list().openDetail(recordOf(id));
        executor.runPending();
        return detail;
    }
};

TEST_F(DetailPopUpTest, automaticInterviewShowsItsLinesWithAnswersOldestFirst)
{
    const qint64 id = addInterview(QStringLiteral("自动"), 100, 0);
    addLine(id, 2, QStringLiteral("第二句"), QString(), QString());
    addLine(id, 1, QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("回答一"));
    auto* detail = static_cast<SubtitleDetailAlertView*>(openDetail(id));
    ASSERT_EQ(detail->dataArr.size(), 2);
    EXPECT_EQ(detail->dataArr.at(0).sourceText, QStringLiteral("你好"));
    EXPECT_EQ(detail->transcriptRowCount(), 2);
    EXPECT_EQ(detail->transcriptCell()->shownTexts(0),
              (QStringList{QStringLiteral("问题：你好"), QStringLiteral("hello"), QStringLiteral("回答：回答一")}));
    EXPECT_EQ(detail->transcriptCell()->shownTexts(1), QStringList{QStringLiteral("第二句")});
    EXPECT_EQ(detail->contentView()->geometry(), QRect(75, 52, 850, 595));
}

// The lines are read on the reads executor, never in a turn of the main thread (a line may hold
// megabytes): the first page shows once read, the rest after it.
TEST_F(DetailPopUpTest, aLongInterviewShowsItsFirstPageWhenReadAndTheRestAfter)
{
    qm::ManualExecutor reads;
    readsOn = &reads;
    const int lines = SubtitleDetailAlertView::firstPageRows + 30;
    const qint64 id = addInterview(QStringLiteral("长"), 100, 1);
    for (int i = 0; i < lines; ++i)
        addLine(id, i, QStringLiteral("第%1句").arg(i), QString(), QString());
    for (int i = 0; i < lines; ++i)
        addAnswer(id, i, QStringLiteral("问%1").arg(i), QStringLiteral("答"));
    list();
    reads.runPending(); // the list's own read
    executor.runPending();
    auto* detail = qobject_cast<SubtitleDetail2AlertView*>(list().openDetail(recordOf(id)));
    ASSERT_NE(detail, nullptr);
    executor.runPending();
    EXPECT_EQ(detail->transcriptRowCount(), 0) << "nothing is read on the main thread";
    EXPECT_EQ(detail->questionRowCount(), 0);
    reads.runPending();
    executor.runPending();
    EXPECT_EQ(detail->transcriptRowCount(), SubtitleDetailAlertView::firstPageRows);
    EXPECT_EQ(detail->questionRowCount(), SubtitleDetailAlertView::firstPageRows);
    const int measured = detail->scrollView()->measurements();
    EXPECT_LT(measured, 40) << "only the rows on screen are laid out";

    reads.runPending();
    executor.runPending();
    ASSERT_EQ(detail->transcriptRowCount(), lines);
    EXPECT_EQ(detail->questionRowCount(), lines);
    EXPECT_EQ(detail->dataArr.last().sourceText, QStringLiteral("第%1句").arg(lines - 1));
    EXPECT_EQ(detail->transcriptCell()->shownTexts(lines - 1), QStringList{QStringLiteral("第%1句").arg(lines - 1)});
    EXPECT_EQ(detail->dataArrRight.last().aiQuestionText, QStringLiteral("问%1").arg(lines - 1));
    EXPECT_EQ(detail->scrollView()->measurements(), measured) << "the rows on screen stay as they were";
}

TEST_F(DetailPopUpTest, theDetailAndExportPopUpsCoverTheWindowAsItIsResized)
{
    const qint64 id = addInterview(QStringLiteral("手动"), 100, 1);
    QWidget* detail = openDetail(id);
    QWidget* options = list().showExportOptions(recordOf(id));
    for (const QSize size : {QSize(1300, 900), QSize(800, 560)}) {
        host.resize(size);
        EXPECT_EQ(detail->geometry(), host.rect());
        EXPECT_EQ(options->geometry(), host.rect());
        EXPECT_EQ(list().geometry(), QRect(0, 0, 1000, 700)) << "the list itself is pinned by its owner";
    }
    EXPECT_EQ(host.childAt(QPoint(1, 1)), options) << "nothing beneath takes the clicks";
}

TEST_F(DetailPopUpTest, manualInterviewShowsTheQuestionTableBesideTheTranscript)
{
    const qint64 id = addInterview(QStringLiteral("手动"), 100, 1);
    addLine(id, 1, QStringLiteral("听到的"), QString(), QString());
    addAnswer(id, 1, QStringLiteral("问什么"), QStringLiteral("答什么"));
    auto* detail = qobject_cast<SubtitleDetail2AlertView*>(openDetail(id));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->transcriptRowCount(), 1);
    EXPECT_EQ(detail->questionRowCount(), 1);
    const QRect left = detail->scrollView()->geometry();
    const QRect right = detail->scroll2View()->geometry();
    EXPECT_EQ(right.left(), left.right() + 1);
    EXPECT_EQ(right.right() + 1, detail->contentView()->width() - 50);
}

TEST_F(DetailPopUpTest, theShareIconOpensTheOptionsAndTheBackdropClosesOnlyWhatWasClicked)
{
    const qint64 id = addInterview(QStringLiteral("手动"), 100, 1);
    QPointer<SubtitleDetailAlertView> detail(static_cast<SubtitleDetailAlertView*>(openDetail(id)));
    QTest::mouseClick(detail->iconImg(), Qt::LeftButton);
    QPointer<SubtitleDetailAlertShareView> options(host.findChild<SubtitleDetailAlertShareView*>());
    ASSERT_FALSE(options.isNull());
    EXPECT_FALSE(options->selectLab3()->isHidden());

    QTest::mouseClick(options, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(options.isNull() || options->parentWidget() == nullptr);
    ASSERT_FALSE(detail.isNull());
    EXPECT_EQ(detail->parentWidget(), &host) << "the detail pop-up stays";

    QTest::mouseClick(detail->contentView(), Qt::LeftButton, {}, QPoint(300, 300)); // inside the panel
    EXPECT_EQ(detail->parentWidget(), &host);
    QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(detail.isNull() || detail->parentWidget() == nullptr);
}

// Where the text of `row` of `table` begins, in its viewport.
QPoint rowTextStart(HistoryTableView* table, int row)
{
    return table->rowRect(row).topLeft() + QPoint(11, 4 + 8);
}

TEST_F(DetailPopUpTest, theTextOfAPastAnswerCanBeSelectedAndCopied)
{
    const qint64 id = addInterview(QStringLiteral("自动"), 100, 0);
    addLine(id, 1, QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("回答一"));
    addLine(id, 2, QStringLiteral("第二句 second line"), QString(), QStringLiteral("回答二"));
    auto* detail = static_cast<SubtitleDetailAlertView*>(openDetail(id));
    HistoryTableView* table = detail->scrollView();
    ASSERT_EQ(table->rowsModel()->rowCount(), 2);

    // A press on a row opens its editor; select-all and Ctrl+C give every line the row shows.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowTextStart(table, 1));
    RowTextSelector* selector = table->findChild<RowTextSelector*>();
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->row(), 1);
    QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("问题：第二句 second line\n回答：回答二"));

    // A double click on the first row takes one word of it, and only that.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rowTextStart(table, 0));
    ASSERT_EQ(selector->row(), 0);
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(clipboard.texts.size(), 2u);
    EXPECT_FALSE(clipboard.texts.back().isEmpty());
    EXPECT_TRUE(QStringLiteral("问题：你好").contains(clipboard.texts.back())) << clipboard.texts.back().toStdString();

    // A press below the rows lets the editor go; the row is painted again.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, table->viewport()->height() - 5));
    EXPECT_EQ(selector->row(), -1);
}

// The first gesture on a row of the detail, as the hand makes it through the window: a double click
// selects the word under the pointer, a right click opens the menu; each on a row nobody pressed.
TEST_F(DetailPopUpTest, aRowAnswersTheFirstDoubleClickAndTheFirstRightClick)
{
    auto* detail = openManualDetail({QStringLiteral("alpha bravo charlie"), QStringLiteral("delta echo foxtrot")},
                                    QStringLiteral("golf hotel"), QStringLiteral("india juliet"));
    ASSERT_NE(detail, nullptr);

    using enum RowGestures::Gesture;
    const struct {
        const char* name;
        bool questions;
        int row;
        RowGestures::Gesture gesture;
    } cases[] = {
        {"double click on a transcript row", false, 1, doubleClick},
        {"right click on the other transcript row", false, 0, rightClick},
        {"double click on a question", true, 0, doubleClick},
        {"right click on the transcript again", false, 1, rightClick},
        {"right click on the question", true, 0, rightClick},
        {"two plain presses on a transcript row", false, 0, plainDoubleClick},
        {"two plain presses on a question", true, 0, plainDoubleClick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryTableView* table = c.questions ? detail->scroll2View() : detail->scrollView();
        auto* selector = table->findChild<RowTextSelector*>();
        ASSERT_NE(selector, nullptr);
        selector->close();
        const QPoint at = rowTextStart(table, c.row) + QPoint(20, 0);
        ASSERT_NO_FATAL_FAILURE(RowGestures::expectRowTextAnswers(table, selector, c.row, at, c.gesture));
    }
}

TEST_F(DetailPopUpTest, theRowMenuCopiesWhatADragSelected)
{
    auto* detail = openManualDetail({QStringLiteral("alpha bravo charlie delta"), QStringLiteral("echo foxtrot")},
                                    QStringLiteral("golf hotel india"), QStringLiteral("juliet kilo"));
    ASSERT_NE(detail, nullptr);

    HistoryTableView* lines = detail->scrollView();
    HistoryTableView* questions = detail->scroll2View();
    auto* lineSelector = lines->findChild<RowTextSelector*>();
    auto* questionSelector = questions->findChild<RowTextSelector*>();
    ASSERT_NE(lineSelector, nullptr);
    ASSERT_NE(questionSelector, nullptr);

    const QPoint line = rowTextStart(lines, 0);
    ASSERT_NO_FATAL_FAILURE(RowGestures::expectMenuCopiesTheDraggedSelection(lines, lineSelector, 0, line,
                                                                             line + QPoint(80, 0), clipboard.texts));
    ASSERT_NO_FATAL_FAILURE(RowGestures::expectRightClickOpensTheRowForSelectAll(
        lines, lineSelector, 1, rowTextStart(lines, 1) + QPoint(20, 0), QStringLiteral("echo foxtrot")));

    const QPoint question = rowTextStart(questions, 0) + QPoint(45, 0);
    ASSERT_NO_FATAL_FAILURE(RowGestures::expectMenuCopiesTheDraggedSelection(
        questions, questionSelector, 0, question, question + QPoint(60, 0), clipboard.texts));
    ASSERT_NO_FATAL_FAILURE(RowGestures::expectRightClickOpensTheRowForSelectAll(
        lines, lineSelector, 0, rowTextStart(lines, 0) + QPoint(20, 0), QStringLiteral("alpha bravo charlie delta")));
}

// A reader halfway down a long detail right-clicks one line, leaves the menu with Escape,
// right-clicks another, presses Escape and Tab in its text: the detail stays where it was.
TEST_F(DetailPopUpTest, rowGesturesLeaveTheDetailWhereTheReaderScrolledIt)
{
    const qint64 id = addInterview(QStringLiteral("长"), 100, 0);
    for (int i = 0; i < 60; ++i)
        addLine(id, i, QStringLiteral("第%1句 words").arg(i), QString(), QString());
    auto* detail = static_cast<SubtitleDetailAlertView*>(list().openDetail(recordOf(id)));
    executor.runPending();
    ASSERT_NO_FATAL_FAILURE(activate(detail));
    HistoryTableView* table = detail->scrollView();
    auto* selector = table->findChild<RowTextSelector*>();
    ASSERT_NE(selector, nullptr);
    table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum() / 2);
    const int value = table->verticalScrollBar()->value();
    ASSERT_GT(value, 0);
    const int first = table->rowAt(0) + 1;

    EXPECT_EQ(RowGestures::rightClick(table, rowTextStart(table, first) + QPoint(20, 0)).size(), 2);
    EXPECT_EQ(RowGestures::rightClick(table, rowTextStart(table, first + 1) + QPoint(20, 0)).size(), 2);
    ASSERT_EQ(selector->row(), first + 1);
    ASSERT_TRUE(selector->editor()->hasFocus());
    QTest::keyClick(detail->window()->windowHandle(), Qt::Key_Escape);
    QTest::keyClick(detail->window()->windowHandle(), Qt::Key_Tab);
    QTest::qWait(600); // anything the table would do later, it has done
    EXPECT_EQ(table->verticalScrollBar()->value(), value);
}

TEST_F(DetailPopUpTest, theQuestionsOfAManualInterviewCanBeCopiedToo)
{
    const qint64 id = addInterview(QStringLiteral("手动"), 100, 1);
    addAnswer(id, 1, QStringLiteral("问什么"), QStringLiteral("答什么"));
    auto* detail = qobject_cast<SubtitleDetail2AlertView*>(openDetail(id));
    ASSERT_NE(detail, nullptr);
    HistoryTableView* table = detail->scroll2View();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowTextStart(table, 0));
    RowTextSelector* selector = table->findChild<RowTextSelector*>();
    ASSERT_NE(selector, nullptr);
    ASSERT_EQ(selector->row(), 0);
    QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_FALSE(clipboard.texts.empty());
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("问题：问什么\n回答：答什么"));
}

// `size` characters without a single place to break a line.
QString unbroken(qsizetype size, char16_t first = u'a')
{
    QString text;
    text.reserve(size);
    while (text.size() < size) {
        for (char16_t c = first; c < first + 26 && text.size() < size; ++c)
            text += QChar(c);
    }
    return text;
}

class UnbrokenTextTest : public DetailPopUpTest, public testing::WithParamInterface<qsizetype> {};

// An interview whose name, line, translation, answer and question are each a megabyte or ten
// without a break: the records table and both tables of the detail lay out no more than their rows
// show at most, the rows' editors hold no more either, and a copy or an export holds every text whole.
TEST_P(UnbrokenTextTest, isShownCutAndCopiedAndExportedWhole)
{
    const qsizetype size = GetParam();
    const QString name = unbroken(size, u'A');
    const QString source = unbroken(size);
    const QString result = unbroken(size, u'A');
    // An answer cut off, as the live window keeps it: its mark stays in sight.
    const QString answer = QStringLiteral("答") + unbroken(size) + StreamingClient::cutOffMarker;
    const qint64 id = addInterview(name, 100, 1);
    addLine(id, 1, source, result, answer);
    addAnswer(id, 1, source, answer);
    // At most, with the row's prefix, the mark of the cut and an answer's cut-off mark.
    const qint64 shownRow = ShownText::limit + 4 + StreamingClient::cutOffMarker.size();

    qint64 start = WrappedTextLayout::charactersLaidOut();
    list();
    host.grab();
    ASSERT_EQ(list().contentView()->rowCount(), 1);
    ASSERT_LE(WrappedTextLayout::charactersLaidOut() - start, 2 * shownRow) << "the records table";
    EXPECT_EQ(list().contentView()->cell()->shownTexts(0).at(1), ShownText::of(name));

    start = WrappedTextLayout::charactersLaidOut();
    auto* detail = qobject_cast<SubtitleDetail2AlertView*>(openDetail(id));
    ASSERT_NE(detail, nullptr);
    executor.runPending();
    host.grab();
    // Five texts, each laid out at most twice: at the table's width and again when a scroll bar narrows it.
    ASSERT_LE(WrappedTextLayout::charactersLaidOut() - start, 2 * 5 * shownRow) << "the detail's two tables";

    const struct {
        HistoryTableView* table;
        QString whole;
    } tables[] = {
        {detail->scrollView(), QStringLiteral("问题：") + source + u'\n' + result + QStringLiteral("\n回答：") + answer},
        {detail->scroll2View(), QStringLiteral("问题：") + source + QStringLiteral("\n回答：") + answer},
    };
    for (const auto& t : tables) {
        QTest::mouseClick(t.table->viewport(), Qt::LeftButton, {}, rowTextStart(t.table, 0));
        auto* selector = t.table->findChild<RowTextSelector*>();
        ASSERT_NE(selector, nullptr);
        ASSERT_EQ(selector->row(), 0);
        EXPECT_LE(selector->editor()->document()->characterCount(), 3 * shownRow) << "the editor's text";
        EXPECT_TRUE(selector->editor()->toPlainText().endsWith(QChar(0x2026) + StreamingClient::cutOffMarker))
            << "the answer's cut-off mark is shown";
        QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
        ASSERT_FALSE(clipboard.texts.empty());
        EXPECT_TRUE(clipboard.texts.back() == t.whole) << "copied " << clipboard.texts.back().size() << " characters of "
                                                       << t.whole.size();
    }
    const QString exported = HistoryView::questionAnswersText(store, recordOf(id));
    EXPECT_TRUE(exported.contains(QStringLiteral("问题：") + source + u'\n')) << "the export";
    EXPECT_TRUE(exported.contains(QStringLiteral("答案：") + answer + u'\n')) << "the export";
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnbrokenTextTest, testing::Values(qsizetype(1) << 20, qsizetype(10) << 20),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MB"; });

} // namespace
