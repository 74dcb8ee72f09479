// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/CustomBacTextField.h"
#include "app/Tools/CustomButton.h"
#include "app/Tools/SettingSelectBtnView.h"
#include "platform/ui/ClickRecognizer.h"

#include <QLabel>
#include <QMouseEvent>

namespace {
// Counts the presses its children let through. Qt hands a mouse press that a child ignores to the
// parent widget, so a count of zero means the child kept it.
class PressCounter : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        ++presses;
        e->accept();
    }
};
} // namespace

TEST_F(ToolsFixture, CustomButtonKeepsItsTitleBetweenTheInsetsAndItsArrowAtTheRight)
{
    CustomButton button(window.get());
    button.show();
    EXPECT_EQ(button.tagIndex, 0);
    EXPECT_FALSE(button.iconImg()->pixmap().isNull());
    for (int width : {60, 220, 400}) {
        button.resize(width, 40);
        EXPECT_EQ(button.titleLab()->geometry().left(), 10);
        // QRect::right() is the last pixel inside, hence the extra 1: width 60 gives 49.
        EXPECT_EQ(button.titleLab()->geometry().right(), width - 10 - 1);
        EXPECT_EQ(button.titleLab()->geometry().center().y(), 19);
        // At width 60 the arrow starts at x 45, and its y is 33 / 2, cut to 16.
        EXPECT_EQ(button.iconImg()->geometry(), QRect(width - 15, (40 - 7) / 2, 10, 7));
    }
}

TEST_F(ToolsFixture, SettingSelectBtnViewSpansItsTitleAndPutsTheBadgeInTheCorner)
{
    SettingSelectBtnView view(window.get());
    view.show();
    view.resize(80, 30);
    EXPECT_FALSE(view.isSelect);
    EXPECT_EQ(view.titleLab()->font().pixelSize(), 13);
    EXPECT_EQ(view.titleLab()->geometry().width(), 80);
    // The badge touches both edges: 80 - 15 is 65 and 30 - 15 is 15.
    EXPECT_EQ(view.iconImg()->geometry(), QRect(65, 15, 15, 15));
}

TEST_F(ToolsFixture, SmallButtonsStopPressesButTheOwnersRecogniserStillClicks)
{
    PressCounter parent;
    parent.resize(300, 100);
    auto* button = new CustomButton(&parent);
    button->setGeometry(10, 10, 100, 40);
    auto* select = new SettingSelectBtnView(&parent);
    select->setGeometry(150, 10, 80, 30);
    parent.show();

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(50, 20));
    QTest::mouseClick(select, Qt::LeftButton, {}, QPoint(40, 15));
    // Both presses landed on the buttons before any recogniser was attached, so the buttons
    // themselves stop them.
    EXPECT_EQ(parent.presses, 0);

    int clicks = 0;
    qm::ClickRecognizer::attach(button, [&] { ++clicks; });
    qm::ClickRecognizer::attach(select, [&] { ++clicks; });
    QTest::mouseClick(button->titleLab(), Qt::LeftButton); // on the title: still the button's click
    QTest::mouseClick(select, Qt::LeftButton, {}, QPoint(40, 15));
    // One click comes from each widget, so the click on the title label was counted once and not
    // twice.
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(parent.presses, 0);
}

TEST_F(ToolsFixture, CustomBacTextFieldCentresItsTextEvenWhenWiderThanTheBoxAndClearsItsBackground)
{
    CustomBacTextField field(window.get());
    field.show();
    field.resize(200, 40);
    field.setText(QStringLiteral("示例文本"));
    QRect text = field.textField()->geometry();
    // QRect halves downwards, so the centre is (99, 19).
    EXPECT_EQ(text.center(), QRect(0, 0, 200, 40).center());

    field.setText(QStringLiteral("这是一段比示例框宽得多的示例文本，用来检查两侧超出的宽度是否相同"));
    text = field.textField()->geometry();
    EXPECT_GT(text.width(), 200);
    // Both sides are overhangs in pixels. A text 260 wide would run from -30 to 229, giving 30 on
    // each side.
    EXPECT_EQ(-text.left(), text.right() + 1 - 200);

    field.textField()->setText(QStringLiteral("短"));
    // The text was set on the inner field, not through setText() of the outer one, so pending
    // events are delivered before its position is read.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(field.textField()->geometry().center().x(), 99);

    field.setBackgroundColor(QColor(240, 240, 240));
    field.setCornerRadius(10);
    // The point is near the top edge but halfway across, clear of the rounded corners, so it shows
    // the plain fill.
    EXPECT_EQ(field.grab().toImage().pixelColor(100, 3), QColor(240, 240, 240));
    field.setBackgroundColor(std::nullopt);
    EXPECT_FALSE(field.backgroundColor().has_value());
}
