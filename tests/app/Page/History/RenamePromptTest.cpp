// ctest-labels: ui
#include "HistoryFixture.h"

#include "app/Page/History/RenamePrompt.h"
#include "app/Tools/ShownText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Each name gets a prompt of its own, from a single word to a long sentence, so no layout carries
// over from one case to the next.
TEST(RenamePromptTest, thePromptIsSizedToShowItsWholeTitleAndItsField)
{
    uiTestApp();
    const QString names[] = {
        QStringLiteral("AI面试"),
        QStringLiteral("AI面试_2026-12-16 10:00:00 后端工程师 第二轮"),
        QStringLiteral("一个很长很长的面试记录名称，用来看看名称在提示里如何换行而不被截断，并且整段都能看到为止"),
    };
    for (const QString& name : names) {
        RenamePrompt prompt(name);
        prompt.show();
        QLabel* title = prompt.messageLabel();
        EXPECT_EQ(title->text(), name);
        EXPECT_EQ(prompt.informativeLabel()->text(), QStringLiteral("请输入新的文本"));
        const QFontMetrics metrics(title->font());
        // Width times line count is the room the label offers: two lines of 300 pixels can hold a
        // name up to 600 pixels long. std::max counts one line when the height is below the line
        // spacing and the division gives 0.
        const int lines = title->height() / metrics.lineSpacing();
        EXPECT_GE(title->width() * std::max(lines, 1), metrics.horizontalAdvance(name)) << name.toStdString();
        EXPECT_GE(title->height(), title->heightForWidth(title->width())) << name.toStdString();
        EXPECT_TRUE(prompt.rect().contains(title->geometry())) << name.toStdString();
        EXPECT_GE(prompt.field()->width(), 200);
        EXPECT_GE(prompt.field()->height(), 24);
        EXPECT_TRUE(prompt.rect().contains(prompt.okButton()->geometry()));
        EXPECT_LE(prompt.width(), 520) << "a long name wraps instead of widening the prompt";
        // The present name serves as the title only; the field is not filled with it.
        EXPECT_TRUE(prompt.field()->text().isEmpty());
    }
}

// A name of a megabyte without a break is shown as the records table shows it, cut: the whole of
// it would take the title minutes to lay out.
TEST(RenamePromptTest, anUnbrokenMegabyteNameIsShownCut)
{
    uiTestApp();
    // 36 characters times 29128 is 1,048,608, which left() trims to exactly 1 << 20 = 1,048,576.
    const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(29128).left(1 << 20);
    RenamePrompt prompt(name);
    // Compared inside EXPECT_TRUE so that a failure prints the title's size, not two huge strings.
    EXPECT_TRUE(prompt.messageLabel()->text() == ShownText::of(name))
        << "the title holds " << prompt.messageLabel()->text().size() << " characters";
    prompt.show();
    EXPECT_LE(prompt.width(), 520);
}

TEST(RenamePromptTest, confirmGivesTheTypedTextAndCancelRejects)
{
    uiTestApp();
    RenamePrompt prompt(QStringLiteral("旧"));
    prompt.show();
    // The leading space shows that typedName() hands the text back untrimmed.
    QTest::keyClicks(prompt.field(), QStringLiteral(" new name"));
    QTest::mouseClick(prompt.okButton(), Qt::LeftButton);
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
    EXPECT_EQ(prompt.typedName(), QStringLiteral(" new name"));

    RenamePrompt other(QStringLiteral("旧"));
    other.show();
    QTest::mouseClick(other.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(other.result(), QDialog::Rejected);
}

} // namespace
