// ctest-labels: ui
// The live window's rows are painted from kept layouts; they must look exactly like the row cells
// they stand for, and a text that grows piece by piece must end up exactly like the same text
// laid out at once.
#include "app/Engine/StreamingClient.h"
#include "app/Page/AIInterviewPages/RowTextLayout.h"
#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"
#include "app/Page/AIInterviewPages/TranscriptTableView.h"
#include "app/Page/View/AiInterviewAiCellMac.h"
#include "app/Page/View/AiInterviewCellMac.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/RowTextSelector.h"
#include "app/Tools/ShownText.h"
#include "platform/ui/Clipboard.h"
#include "fakes/ui/UiTestApp.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

QApplication& app()
{
    return uiTestApp();
}

const QColor background(24, 26, 30);

QImage canvas(int width, int height)
{
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

// A row cell rendered the way a table row of it looks: the cell sized to the row less the gap
// below it, and drawn with its children.
QImage renderCell(QWidget& cell, int width, int* rowHeight)
{
    cell.setAttribute(Qt::WA_DontShowOnScreen);
    cell.show();
    const int h = cell.heightForWidth(width);
    *rowHeight = h + TranscriptCellDelegate::rowSpacing;
    cell.resize(width, h);
    if (QLayout* layout = cell.layout())
        layout->activate();
    QImage image = canvas(width, *rowHeight);
    QPainter painter(&image);
    cell.render(&painter, QPoint(), QRegion(QRect(0, 0, width, h)), QWidget::DrawChildren);
    return image;
}

// One row painted by the delegate, as the table paints it; a growing row is measured first with
// no text and then with every third character added, as pieces of an answer would come.
QImage renderRow(const TranscriptRow& row, int width, int* rowHeight)
{
    TranscriptRow shown = row;
    TranscriptCellDelegate delegate([&shown](int) { return std::optional<TranscriptRow>(shown); });
    if (row.growsAtEnd) {
        for (qsizetype n = 0; n < row.text.size(); n += 3) {
            shown.text = row.text.left(n);
            delegate.measure(0, width);
        }
        shown.text = row.text;
    }
    *rowHeight = delegate.measure(0, width);
    QImage image = canvas(width, *rowHeight);
    QPainter painter(&image);
    QStandardItemModel model(1, 1);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, *rowHeight);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

int differingPixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

const QString longAnswer = QStringLiteral(
    "您好，我叫李明，有六年的 C++ 开发经验，最近三年负责实时音频处理模块的设计与优化。"
    "The hardest part was keeping the lock-free ring buffer honest under load.\n\n"
    "第二段：我们用严格的线程归属解决了数据竞争，    保留了多个空格。\nA last line.");

struct LookCase {
    const char* name;
    bool answer;
    QString text;
    QString translation;
    int fontSize;
    int width;
};
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.name; }

class RowLooks : public testing::TestWithParam<LookCase> {};

} // namespace

TEST_P(RowLooks, AsTheRowCellShowsIt)
{
    app();
    const LookCase& c = GetParam();
    int cellHeight = 0;
    QImage expected;
    TranscriptRow row;
    row.prefix = QStringLiteral("12:");
    row.text = c.text;
    row.fontSize = c.fontSize;
    if (c.answer) {
        AiInterviewAiCellMac cell;
        cell.setPrefixedText(row.prefix, c.text, c.fontSize);
        expected = renderCell(cell, c.width, &cellHeight);
        row.growsAtEnd = true;
    } else {
        AiInterviewCellMac cell;
        QMTranslationHistoryDetailsModel m;
        m.sourceText = c.text;
        m.resultText = c.translation;
        m.index = 12;
        m.font = c.fontSize;
        cell.setModel(m);
        expected = renderCell(cell, c.width, &cellHeight);
        row.secondText = c.translation;
    }
    int rowHeight = 0;
    const QImage painted = renderRow(row, c.width, &rowHeight);
    EXPECT_EQ(rowHeight, cellHeight);
    EXPECT_EQ(differingPixels(painted, expected), 0);
    if (HasFailure()) {
        expected.save(QStringLiteral("/tmp/row-%1-expected.png").arg(c.name));
        painted.save(QStringLiteral("/tmp/row-%1-painted.png").arg(c.name));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowLooks,
    testing::Values(LookCase{"short_answer", true, QStringLiteral("回答。"), {}, 16, 600},
                    LookCase{"empty_answer", true, QString(), {}, 16, 600},
                    LookCase{"long_answer_narrow", true, longAnswer, {}, 14, 260},
                    LookCase{"long_answer_wide_big", true, longAnswer.repeated(6), {}, 24, 877},
                    LookCase{"line", false, QStringLiteral("请介绍一下你自己。"), {}, 16, 877},
                    LookCase{"line_with_translation", false, QStringLiteral("你在上一个项目里遇到的最大困难是什么？"),
                             QStringLiteral("What was the biggest difficulty in your last project? ").repeated(4),
                             18, 400}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptRows, ALongTableKeepsFewLayoutsAndARowLaidOutAgainLooksTheSame)
{
    app();
    const int width = 600;
    const auto rowOf = [](int row) {
        TranscriptRow shown;
        shown.prefix = QString::number(row + 1) + QLatin1Char(':');
        shown.text = longAnswer.left(40 + row % 50);
        shown.secondText = QStringLiteral("The translation of row %1.").arg(row);
        shown.fontSize = 16;
        return std::optional<TranscriptRow>(shown);
    };
    TranscriptCellDelegate delegate(rowOf);
    std::vector<int> heights;
    for (int row = 0; row < 2000; ++row)
        heights.push_back(delegate.measure(row, width));
    EXPECT_LE(delegate.keptLayouts(), TranscriptCellDelegate::keptRows) << "layouts only for the rows used last";
    // A few screenfuls, whatever the constant says: a table of thousands of rows keeps no more.
    EXPECT_LE(delegate.keptLayouts(), 64);

    // The first row was given up long ago: painted now, it is laid out again and looks exactly as
    // a row laid out once.
    const auto paint = [&](TranscriptCellDelegate& d, int row) {
        QImage image = canvas(width, heights[std::size_t(row)]);
        QPainter painter(&image);
        QStandardItemModel model(row + 1, 1);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, width, heights[std::size_t(row)]);
        d.paint(&painter, option, model.index(row, 0));
        return image;
    };
    TranscriptCellDelegate fresh(rowOf);
    EXPECT_EQ(fresh.measure(0, width), heights[0]);
    EXPECT_EQ(differingPixels(paint(delegate, 0), paint(fresh, 0)), 0);
    EXPECT_EQ(delegate.measure(0, width), heights[0]);
}

TEST(RowTextLayout, TextGrownPieceByPieceIsLaidOutAsTheWholeTextAtOnce)
{
    app();
    const QFont font = systemFont(16);
    const QString text = longAnswer.repeated(12);
    RowTextLayout whole(font, RowTextLayout::Spacing::RichLabel);
    whole.setWidth(500);
    whole.setText(QStringLiteral("3:"), Qt::red, text);
    ASSERT_GT(whole.lineCount(), 3 * RowTextLayout::tailLines) << "the text spans several chunks";

    RowTextLayout grown(font, RowTextLayout::Spacing::RichLabel);
    grown.setWidth(500);
    grown.setText(QStringLiteral("3:"), Qt::red, QString());
    for (qsizetype at = 0; at < text.size(); at += 7) {
        const QString sofar = text.left(at + 7);
        ASSERT_TRUE(grown.grewFrom(sofar));
        grown.append(QStringView(sofar).mid(grown.length()));
    }
    EXPECT_EQ(grown.text(), text);
    EXPECT_EQ(grown.lineCount(), whole.lineCount());
    EXPECT_EQ(grown.height(), whole.height());
    QImage a = canvas(500, whole.height());
    QImage b = canvas(500, whole.height());
    QPainter pa(&a);
    QPainter pb(&b);
    pa.setPen(Qt::white);
    pb.setPen(Qt::white);
    whole.draw(&pa, QPointF(0, 0), QRectF(a.rect()));
    grown.draw(&pb, QPointF(0, 0), QRectF(b.rect()));
    EXPECT_EQ(differingPixels(a, b), 0);

    // Another width lays the same text out again from its start.
    grown.setWidth(300);
    whole.setWidth(300);
    EXPECT_EQ(grown.height(), whole.height());
    EXPECT_EQ(grown.text(), text);
}

TEST(RowTextLayout, ATextThatChangedBeforeItsEndIsNotTakenForGrowth)
{
    app();
    RowTextLayout layout(systemFont(16), RowTextLayout::Spacing::RichLabel);
    layout.setWidth(400);
    layout.setText(QStringLiteral("1:"), Qt::red, QStringLiteral("first line\nsecond"));
    EXPECT_TRUE(layout.grewFrom(QStringLiteral("first line\nsecond and more")));
    EXPECT_TRUE(layout.grewFrom(QStringLiteral("first line\nsecond")));
    EXPECT_FALSE(layout.grewFrom(QStringLiteral("first line\nsecont")));
    EXPECT_FALSE(layout.grewFrom(QStringLiteral("first line")));
}

namespace {

// `size` characters without a single place to break a line.
QString unbroken(qsizetype size)
{
    QString text;
    text.reserve(size);
    while (text.size() < size)
        text += QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    text.truncate(size);
    return text;
}

// Measures `row` of `delegate` at `width` and paints what of it a table 500 high shows, as the
// table paints it.
void paintRow(TranscriptCellDelegate& delegate, int row, int width)
{
    const int height = delegate.measure(row, width);
    QImage image = canvas(width, 500);
    QPainter painter(&image);
    painter.setClipRect(image.rect());
    QStandardItemModel model(row + 1, 1);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, height);
    delegate.paint(&painter, option, model.index(row, 0));
}

class UnbrokenRows : public testing::TestWithParam<qsizetype> {};

} // namespace

// An answer of a megabyte or ten without a break, streamed into a row that is measured and painted
// after every piece: no piece lays out more than twice what a row shows at most (measured, then
// painted), however long the answer is.
TEST_P(UnbrokenRows, AStreamedAnswerLaysOutNoMoreThanARowShows)
{
    app();
    const QString answer = unbroken(GetParam());
    const qsizetype piece = answer.size() / 1024;
    TranscriptRow shown;
    shown.prefix = QStringLiteral("1:");
    shown.fontSize = 16;
    shown.growsAtEnd = true;
    shown.text.reserve(answer.size()); // grown in place, as the answer grows
    TranscriptCellDelegate delegate([&shown](int) { return std::optional<TranscriptRow>(shown); });
    const qint64 start = RowTextLayout::charactersLaidOut();
    qint64 most = 0;
    for (qsizetype at = 0; at < answer.size(); at += piece) {
        shown.text.append(QStringView(answer).mid(at, piece));
        const qint64 before = RowTextLayout::charactersLaidOut();
        paintRow(delegate, 0, 600);
        most = std::max(most, RowTextLayout::charactersLaidOut() - before);
        ASSERT_LE(most, 2 * (ShownText::limit + 3)) << "characters laid out for the piece ending at " << at + piece;
    }
    EXPECT_LE(RowTextLayout::charactersLaidOut() - start, 10 * ShownText::limit) << "the whole answer";
}

// A line of that length with a translation as long, in a table: measuring and painting it lay out
// what the row shows, the row's editor holds no more, and a copy of the row holds the whole text.
TEST_P(UnbrokenRows, ALineIsShownCutAndCopiedWhole)
{
    app();
    const QString line = unbroken(GetParam());
    const QString translation = QStringLiteral("译") + unbroken(GetParam());
    QWidget host;
    host.resize(700, 500);
    auto* table = new TranscriptTableView([] { return 1; },
                                          [&](int) {
                                              TranscriptRow shown;
                                              shown.prefix = QStringLiteral("1:");
                                              shown.text = line;
                                              shown.secondText = translation;
                                              shown.fontSize = 16;
                                              return std::optional<TranscriptRow>(shown);
                                          },
                                          &host);
    table->setGeometry(host.rect());
    qm::RecordingClipboard clipboard;
    table->setClipboard(&clipboard);
    const qint64 start = RowTextLayout::charactersLaidOut();
    host.show();
    table->reload(0);
    host.grab();
    ASSERT_LE(RowTextLayout::charactersLaidOut() - start, 4 * (ShownText::limit + 3)) << "the row measured and painted";

    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(30, 12));
    RowTextSelector* selector = table->textSelector();
    ASSERT_EQ(selector->row(), 0);
    EXPECT_LE(selector->editor()->document()->characterCount(), 2 * (ShownText::limit + 3)) << "the editor's text";
    QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(selector->editor(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_TRUE(clipboard.texts.back() == QStringLiteral("1:") + line + u'\n' + translation)
        << "copied " << clipboard.texts.back().size() << " characters";

    // A selection from the middle of the shown text to its end copies the rest of the whole text;
    // one that ends before the cut copies what it covers.
    QTextCursor cursor = selector->editor()->textCursor();
    cursor.setPosition(2 + 100);
    cursor.setPosition(2 + 110, QTextCursor::KeepAnchor);
    selector->editor()->setTextCursor(cursor);
    EXPECT_EQ(selector->selectedText(), line.mid(100, 10));
    cursor.setPosition(2 + 100);
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    selector->editor()->setTextCursor(cursor);
    EXPECT_TRUE(selector->selectedText() == line.mid(100)) << "selected " << selector->selectedText().size();
}

// An answer cut off past the shown length still shows that it was cut off: the mark follows the
// "…", and a copy of the row holds the whole answer with its mark.
TEST_P(UnbrokenRows, AnAnswerCutOffPastTheShownLengthShowsItsMark)
{
    TranscriptRow row;
    row.prefix = QStringLiteral("1:");
    row.text = unbroken(GetParam()) + StreamingClient::cutOffMarker;
    const RowTextSelector::Content content = TranscriptCellDelegate::selectableContent(row);
    ASSERT_EQ(content.paragraphs.size(), 1);
    const RowTextSelector::Paragraph& shown = content.paragraphs.front();
    EXPECT_TRUE(shown.text.endsWith(QChar(0x2026) + StreamingClient::cutOffMarker)) << "ends with " << shown.text.right(12).toStdString();
    EXPECT_LE(shown.text.size(), ShownText::limit + 1 + StreamingClient::cutOffMarker.size());
    EXPECT_TRUE(shown.whole == row.text);
    // A text that only contains the mark somewhere is cut as any other.
    row.text = StreamingClient::cutOffMarker + unbroken(GetParam());
    EXPECT_TRUE(TranscriptCellDelegate::selectableContent(row).paragraphs.front().text.endsWith(QChar(0x2026)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, UnbrokenRows, testing::Values(qsizetype(1) << 20, qsizetype(10) << 20),
                         [](const auto& info) { return std::to_string(info.param >> 20) + "MB"; });
