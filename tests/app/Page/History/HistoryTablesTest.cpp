// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleDetailCell.h"
#include "app/Page/History/SubtitleExportCell.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Page/View/AiInterviewCellMac.h"

#include <QScrollBar>

namespace {

// Ids start at 1 and rows at 0, so row 4999 carries id 5000 and a mix-up of the two is visible.
QList<HistoryRecord> interviews(int count)
{
    QList<HistoryRecord> records;
    for (int i = 0; i < count; ++i) {
        HistoryRecord record(QStringLiteral("2026-12-16 10:00:00"));
        record.id = i + 1;
        record.historyFileName = QStringLiteral("AI面试_%1").arg(i);
        records << record;
    }
    return records;
}

class HistoryTablesTest : public HistoryFixture {
protected:
    // The table stands directly on the host without the history view around it, so tests set
    // dataArr and call reloadData themselves. The fixed 800 by 500 geometry bounds how many rows
    // fit.
    SubtitleExportView& table()
    {
        if (!table_) {
            table_ = new SubtitleExportView(&host);
            table_->setGeometry(0, 0, 800, 500);
            table_->show();
        }
        return *table_;
    }
    SubtitleExportView* table_ = nullptr;
};

TEST_F(HistoryTablesTest, aLongListLaysOutOnlyTheRowsOnScreenAndTheRowsScrolledTo)
{
    table().dataArr = interviews(5000);
    table().reloadData();
    HistoryTableView* view = table().mTableView();
    // A one-line row is 55 high: a 25-high button with 15 above and below. The 2 allows for partly
    // visible rows at the edges, so a viewport 440 high gives 8 + 2 = 10.
    const int onScreen = view->viewport()->height() / (30 + 25) + 2;
    EXPECT_EQ(table().rowCount(), 5000);
    // Counts how many row heights were computed. Measuring the whole list would give 5000 here and
    // make long histories slow to open.
    EXPECT_LE(view->measurements(), onScreen);

    std::vector<std::pair<int, int>> reported;
    // Keeps row and id together, so the click below has to report both correctly.
    table().didSelectItem = [&](int row, int, qint64 id) { reported.emplace_back(row, int(id)); };
    // Asking for a button's rectangle scrolls its row into view first, and the result is in
    // viewport coordinates, ready for a click.
    const QRect last = table().buttonRect(4999, SubtitleExportCell::deleteTag);
    EXPECT_TRUE(view->viewport()->rect().contains(last)) << "the last row scrolled into view";
    // The bound covers the first screen and the rows around the scroll target, but not the
    // thousands skipped between them.
    EXPECT_LE(view->measurements(), 3 * onScreen);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, last.center());
    EXPECT_EQ(reported, (std::vector<std::pair<int, int>>{{4999, 5000}}));
}

TEST_F(HistoryTablesTest, aLongNameWrapsInItsColumnAndTheButtonsStayCentred)
{
    QList<HistoryRecord> records = interviews(2);
    // Only the first name is long; the second row stays at one line and serves as the yardstick.
    records[0].historyFileName = QStringLiteral("一个很长很长的面试记录名称，用来看看名称列在二百二十点宽的时候如何换行并让这一行变高");
    table().dataArr = records;
    table().reloadData();
    HistoryTableView* view = table().mTableView();
    const QRect tall = view->rowRect(0);
    const QRect plain = view->rowRect(1);
    EXPECT_GT(tall.height(), plain.height() + 20) << "three lines against one";
    EXPECT_EQ(plain.height(), 15 + 25 + 15) << "one line: 15 above and below the button";
    for (const QRect& row : {tall, plain}) {
        const QRect look = SubtitleExportCell::buttonRect(row, SubtitleExportCell::lookTag);
        // Centres are whole pixels, so an odd and an even height can differ by one after rounding.
        EXPECT_LE(std::abs(look.center().y() - row.center().y()), 1);
        // QRect::right() is one less than the true edge, hence the + 1 on both sides. The look
        // button ends 180 before the row's edge, which leaves room for the buttons to its right.
        EXPECT_EQ(look.right() + 1, row.right() + 1 - 180);
    }
}

TEST_F(HistoryTablesTest, aClickCountsOnlyWhenPressedAndReleasedOnTheSameButton)
{
    table().dataArr = interviews(1);
    table().reloadData();
    int reports = 0;
    // Counts every report whatever its button, so a click credited to the wrong button would be
    // noticed too.
    table().didSelectItem = [&](int, int, qint64) { ++reports; };
    QWidget* viewport = table().mTableView()->viewport();
    const QRect look = table().buttonRect(0, SubtitleExportCell::lookTag);
    const QRect rename = table().buttonRect(0, SubtitleExportCell::renameTag);
    // Pressing on one button and sliding to another before letting go must trigger neither of
    // them.
    QTest::mousePress(viewport, Qt::LeftButton, {}, look.center());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, rename.center());
    // Two pixels left of the rename button lies the gap between buttons, which belongs to none.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(rename.left() - 2, rename.center().y())); // between
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, rename.center().y()));               // the time
    QTest::mouseClick(viewport, Qt::RightButton, {}, look.center());
    EXPECT_EQ(reports, 0);
    // The counterpart to the zero above: on the same row a proper click does report, so the
    // earlier silence was not a dead table.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rename.center());
    EXPECT_EQ(reports, 1);
}

// The painted detail rows keep the heights of the transcript cells they replace, so the pop-ups
// look as they did.
TEST(DetailRowsTest, aPaintedRowIsAsTallAsTheTranscriptCellWithTheSameContent)
{
    // This test does not use the fixture, so it has to start the application itself before
    // creating a widget.
    uiTestApp();
    const QString longText = QStringLiteral("请介绍一下你最近负责的项目，以及你在其中承担的角色。Please introduce your recent project "
                                            "and your role in it, with the numbers that show how it went.");
    // A set response makes the case a question with its answer, and record is then ignored;
    // otherwise record is the transcript line to show.
    struct Case {
        const char* what;
        TranslationDetailRecord record;
        std::optional<AIResponseDetailRecord> response;
    };
    auto line = [](const QString& source, const QString& result, const QString& answer) {
        TranslationDetailRecord r;
        r.sourceText = source;
        r.resultText = result;
        r.aiResultText = answer;
        return r;
    };
    auto asked = [](const QString& question, const QString& answer) {
        AIResponseDetailRecord r;
        r.aiQuestionText = question;
        r.aiResultText = answer;
        return r;
    };
    const Case cases[] = {
        {"line with translation and answer", line(QStringLiteral("你好"), QStringLiteral("hello"), QStringLiteral("答")), {}},
        {"line without answer", line(QStringLiteral("你好"), QStringLiteral("hello"), QString()), {}},
        {"answer, no translation", line(QStringLiteral("你好"), QString(), QStringLiteral("答")), {}},
        {"long wrapping line", line(longText, longText, longText), {}},
        {"question with answer", {}, asked(QStringLiteral("问什么"), longText)},
        {"question without answer", {}, asked(QStringLiteral("问什么"), QString())},
    };
    // At 300 the long texts wrap into more lines than at 640, so both the wrapping and the fixed
    // spacing are compared.
    for (int width : {300, 640}) {
        for (const Case& c : cases) {
            // A fresh widget for each case, so no text or hidden label is carried over from the
            // one before.
            AiInterviewCellMac widget;
            SubtitleDetailCell::Content content;
            if (c.response) {
                widget.setResponse(*c.response);
                content = SubtitleDetailCell::ofResponse(*c.response);
            } else {
                widget.setRecord(c.record);
                content = SubtitleDetailCell::ofRecord(c.record);
            }
            // The painted cell asks this callback for a row's content. The lambda ignores the row
            // and refers to the local content, which must outlive the measuring.
            SubtitleDetailCell painted([&](int) { return content; });
            // The real widget's layout is the reference, so a changed margin or font in one of the
            // two shows up here as a difference in height.
            EXPECT_EQ(painted.measure(0, width), widget.heightForWidth(width)) << c.what << " at " << width;
        }
    }
}

} // namespace
