// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/CustomButton.h"
#include "app/Tools/PopView/CustomSuccessTipView.h"
#include "app/Tools/PopView/TipAlertView.h"

#include <QLabel>

// Checks that one shared success tip covers the right widget, takes new texts and closes only by
// its button. The shared tip outlives each test, so TearDown calls sureTip1 while the base
// fixture's window still exists. Tests reach the tip through suceessView() and use tipsIn() to see
// whether it sits directly on a given widget.
class TipAlertViewTest : public ToolsFixture {
protected:
    void TearDown() override { TipAlertView::shared().sureTip1(); }
    QList<CustomSuccessTipView*> tipsIn(QWidget* w) const
    {
        return w->findChildren<CustomSuccessTipView*>(Qt::FindDirectChildrenOnly);
    }
};

TEST_F(TipAlertViewTest, TheOneTipCoversTheAnchorsSuperviewAndIsReusedWithTheNewTexts)
{
    auto* list = new QWidget(window.get());
    list->setGeometry(10, 10, 300, 300);
    TipAlertView& tips = TipAlertView::shared();
    // The list is a child of the window, so the tip has to fill the window and not the 300 × 300
    // list.
    tips.showSuccessTip(list, QStringLiteral("导出成功"), QStringLiteral("确定"));
    CustomSuccessTipView* tip = tips.suceessView();
    tips.showSuccessTip(list, QStringLiteral("删除成功"), QStringLiteral("知道了"));

    ASSERT_EQ(tipsIn(window.get()), QList<CustomSuccessTipView*>{tip});
    EXPECT_EQ(tip->geometry(), window->rect());
    EXPECT_EQ(tip->tipLab()->text(), QStringLiteral("删除成功"));
    EXPECT_EQ(tip->sureBtn()->titleLab()->text(), QStringLiteral("知道了"));
    EXPECT_EQ(tip->bgView()->geometry(), QRect((750 - 300) / 2, (500 - 200) / 2, 300, 200));
    // Relative to the card: 40 + 220 + 40 fills its width of 300.
    EXPECT_EQ(tip->sureBtn()->geometry(), QRect(40, 140, 220, 40));
    // The tip must follow the new size without another show call.
    window->resize(900, 600);
    EXPECT_EQ(tip->geometry(), window->rect());

    // An anchor without a superview is covered itself.
    QWidget lonely;
    lonely.resize(400, 300);
    lonely.show();
    tips.showSuccessTip(&lonely, QStringLiteral("保存成功"), QStringLiteral("确定"));
    EXPECT_EQ(tip->parentWidget(), &lonely);
    EXPECT_TRUE(tipsIn(window.get()).isEmpty());
}

TEST_F(TipAlertViewTest, OnlyTheButtonClosesTheTip)
{
    TipAlertView& tips = TipAlertView::shared();
    auto* anchor = new QWidget(window.get());
    tips.showSuccessTip(anchor, QStringLiteral("导出成功"), QStringLiteral("确定"));
    CustomSuccessTipView* tip = tips.suceessView();

    // The card starts at (225, 150), so this point misses it.
    QTest::mouseClick(tip, Qt::LeftButton, {}, QPoint(10, 10));             // the dimmed area
    QTest::mouseClick(tip->bgView(), Qt::LeftButton, {}, QPoint(150, 20));  // the card
    EXPECT_EQ(tip->parentWidget(), window.get());

    QTest::mouseClick(tip->sureBtn(), Qt::LeftButton);
    // Closing detaches and hides the tip without deleting it, so the next show can use the same
    // object.
    EXPECT_EQ(tip->parentWidget(), nullptr);
    EXPECT_FALSE(tip->isVisible());

    tips.showSuccessTip(anchor, QStringLiteral("再次导出成功"), QStringLiteral("确定"));
    EXPECT_EQ(tips.suceessView(), tip);
    EXPECT_TRUE(tip->isVisible());
}
