// ctest-labels: ui
#include "app/Page/View/AiInterviewAiCellMac.h"
#include "fakes/ui/UiTestApp.h"
#include "app/Page/View/AiInterviewCellMac.h"
#include "app/Tools/Colors.h"

#include <QApplication>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <gtest/gtest.h>

namespace {


// The characters of a label's text drawn in the theme colour.
QString themed(const QLabel* label)
{
    // Parses the label's HTML into a document and walks its fragments, each a run of characters in
    // one format, collecting those in the theme colour. The result checks what is drawn, whatever
    // markup the cell used.
    QTextDocument doc;
    doc.setHtml(label->text());
    QString out;
    for (auto block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const auto fragment = it.fragment();
            // An unset foreground still returns a default brush with a colour, so the property
            // test is needed to count only text that was coloured explicitly.
            if (fragment.charFormat().foreground().color() == themeColor()
                && fragment.charFormat().hasProperty(QTextFormat::ForegroundBrush))
                out += fragment.text();
        }
    }
    return out;
}

// Returns the text as a reader sees it. Rich text goes through a document, which removes tags and
// decodes entities; other labels hold their text literally.
QString plain(const QLabel* label)
{
    if (label->textFormat() != Qt::RichText)
        return label->text();
    QTextDocument doc;
    doc.setHtml(label->text());
    return doc.toPlainText();
}

// A cell laid out at a width, as a table row would be.
int layOut(QWidget& cell, int width = 400)
{
    // Lets the cell count as shown, so its layout runs and isVisible() is meaningful, without a
    // window appearing on the screen.
    cell.setAttribute(Qt::WA_DontShowOnScreen);
    cell.show();
    const int h = cell.heightForWidth(width);
    cell.resize(width, h);
    // Delivers pending layout events, so the heights of the labels are final when the caller reads
    // them.
    QApplication::processEvents();
    return h;
}

QMTranslationHistoryDetailsModel liveRow(const QString& source, const QString& translation, qint64 index, qint64 font)
{
    QMTranslationHistoryDetailsModel m;
    m.sourceText = source;
    m.resultText = translation;
    m.index = index;
    m.font = font;
    return m;
}

} // namespace

// Index 12 becomes the prefix "12:", and just those three characters may be coloured.
TEST(TranscriptCells, TheLivePrefixTakesTheThemeColourAndTheRowsFontSize)
{
    uiTestApp();
    AiInterviewCellMac cell;
    cell.setModel(liveRow("Tell me about yourself", "", 12, 20));
    EXPECT_EQ(plain(cell.sourceLab()), "12:Tell me about yourself");
    EXPECT_EQ(themed(cell.sourceLab()), "12:");
    EXPECT_EQ(cell.sourceLab()->font().pixelSize(), 20);
}

// Without a translation the row is 4 + source + 4. With one it is 4 + source + 4 + translation +
// 8, so the bottom gap grows along with the second line.
TEST(TranscriptCells, ALiveRowWithoutTranslationIsOneLineWithFourPointsAboveAndBelow)
{
    uiTestApp();
    AiInterviewCellMac one, two;
    one.setModel(liveRow("你好", "", 1, 15));
    two.setModel(liveRow("你好", "Hello", 1, 15));
    const int h1 = layOut(one);
    const int h2 = layOut(two);
    EXPECT_TRUE(one.resultLab()->isHidden());
    EXPECT_EQ(one.bottomGap(), 4);
    EXPECT_EQ(h1, one.sourceLab()->height() + 8);
    EXPECT_FALSE(two.resultLab()->isHidden());
    EXPECT_EQ(two.bottomGap(), 8);
    EXPECT_EQ(h2, 4 + two.sourceLab()->height() + 4 + two.resultLab()->height() + 8);
    EXPECT_EQ(two.resultLab()->font().pixelSize(), 15);
}

TEST(TranscriptCells, RowsGrowWithTheirTextAndShrinkWithTheirWidth)
{
    uiTestApp();
    AiInterviewCellMac cell;
    cell.setModel(liveRow("短", "", 1, 15));
    const int shortRow = layOut(cell);
    cell.setModel(liveRow(QString("很长的一句话，").repeated(30), "", 1, 15));
    const int longRow = layOut(cell);
    // The same text at half the width has to wrap onto more lines, which shows that the height
    // depends on the width asked for.
    const int narrow = layOut(cell, 200);
    EXPECT_GT(longRow, shortRow);
    EXPECT_GT(narrow, longRow);
}

// One stored record and what the cell should make of it: the text of the three lines, whether the
// second and third are visible, and the gap at the bottom.
struct StoredCase {
    const char* name;
    QString source, translation, answer;
    QString line1, line2, line3;
    bool line2Shown, line3Shown;
    int bottom;
};
// Makes a failing case print its name; the test library would otherwise dump the bytes of the
// struct.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
class StoredLines : public testing::TestWithParam<StoredCase> {};

TEST_P(StoredLines, ShowTheQuestionTranslationAndAnswerAsTheRecordHasThem)
{
    uiTestApp();
    const auto& c = GetParam();
    TranslationDetailRecord record;
    record.sourceText = c.source;
    record.resultText = c.translation;
    record.aiResultText = c.answer;
    AiInterviewCellMac cell;
    cell.setRecord(record);
    layOut(cell);
    EXPECT_EQ(plain(cell.sourceLab()), c.line1);
    EXPECT_EQ(cell.resultLab()->text(), c.line2);
    EXPECT_EQ(cell.aiAnswerLab()->text(), c.line3);
    EXPECT_EQ(cell.resultLab()->isVisible(), c.line2Shown);
    EXPECT_EQ(cell.aiAnswerLab()->isVisible(), c.line3Shown);
    EXPECT_EQ(cell.bottomGap(), c.bottom);
    EXPECT_EQ(cell.sourceLab()->palette().color(QPalette::WindowText), QColor(Qt::black));
    EXPECT_EQ(cell.aiAnswerLab()->palette().color(QPalette::WindowText), themeColor());
    // The hidden third line keeps its place: the row is as tall as with it shown.
    const int lines = cell.sourceLab()->height() + (c.line2Shown ? 4 + cell.resultLab()->height() : 0) + 4
        + cell.aiAnswerLab()->sizeHint().height();
    // The third line counts even when hidden, by its size hint, since a hidden label is not laid
    // out. For "Everything" the sum is 4 + source + 4 + translation + 4 + answer + 11; the
    // tolerance of 2 allows for small layout differences.
    EXPECT_NEAR(cell.height(), 4 + lines + c.bottom, 2);
}

// The question gets its "问题：" prefix when the record has an answer. Without one the third label
// still holds the bare "回答：" but stays hidden, and the bottom gap is 1 where it would be 11.
INSTANTIATE_TEST_SUITE_P(Table, StoredLines,
    testing::Values(
        StoredCase{"NoAnswer", "源", "source", "", "源", "source", "回答：", true, false, 1},
        StoredCase{"AnswerNoTranslation", "源", "", "答", "问题：源", "", "回答：答", false, true, 11},
        StoredCase{"Everything", "源", "source", "答", "问题：源", "source", "回答：答", true, true, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptCells, AQuestionWithoutAnswerShowsOnlyTheQuestion)
{
    uiTestApp();
    AIResponseDetailRecord response;
    response.aiQuestionText = "q";
    AiInterviewCellMac cell;
    cell.setResponse(response);
    layOut(cell);
    EXPECT_EQ(cell.sourceLab()->text(), "问题：q");
    EXPECT_FALSE(cell.resultLab()->isVisible());
    EXPECT_FALSE(cell.aiAnswerLab()->isVisible());
    EXPECT_EQ(cell.bottomGap(), 1);

    response.aiResultText = "a";
    // A response puts its answer in the second label, in the theme colour, whereas a stored record
    // uses the third. A new cell keeps the unanswered state from influencing this check.
    AiInterviewCellMac answered;
    answered.setResponse(response);
    layOut(answered);
    EXPECT_EQ(answered.resultLab()->text(), "回答：a");
    EXPECT_TRUE(answered.resultLab()->isVisible());
    EXPECT_EQ(answered.resultLab()->palette().color(QPalette::WindowText), themeColor());
}

// An empty optional must be ignored by all three setters, so the row bound before stays as it was.
TEST(TranscriptCells, BindingNothingLeavesTheCellAsItWas)
{
    uiTestApp();
    AiInterviewCellMac cell;
    cell.setModel(liveRow("kept", "", 3, 15));
    cell.setModel(std::nullopt);
    cell.setRecord(std::nullopt);
    cell.setResponse(std::nullopt);
    EXPECT_EQ(plain(cell.sourceLab()), "3:kept");
}

TEST(TranscriptCells, AStreamingAnswerKeepsItsPrefixColourAndTakesTheFontSizeEachTime)
{
    uiTestApp();
    AiInterviewAiCellMac cell;
    cell.setPrefixedText("2:", "我是", 16);
    // Each call passes the whole answer so far, so the text is replaced and not appended. The tags
    // must appear as typed characters and the line break must survive, although the label itself
    // is rich text for the sake of the coloured prefix.
    cell.setPrefixedText("2:", "我是一名 <b>工程师</b>\n第二行", 22);
    EXPECT_EQ(plain(cell.sourceLab()), "2:我是一名 <b>工程师</b>\n第二行");
    EXPECT_EQ(themed(cell.sourceLab()), "2:");
    EXPECT_EQ(cell.sourceLab()->font().pixelSize(), 22);
}
