// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/PopView/CommonTipView.h"
#include "app/Tools/PopView/MYCenterPopView.h"

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QVBoxLayout>

// Shows content in MYCenterPopView pop-ups over the active window and follows them through their
// fades to closing. Showing and dismissing both look up the key window through the registry, so
// SetUp must make the fixture's window active first. Fades run on the fixture's clock, and a
// closed pop-up gives its content back without a parent. The last cases cover CommonTipView, whose
// buttons close the pop-up it sits in.
class PopViewTest : public ToolsFixture {
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Qt keeps child widgets in stacking order, so the first entry is the back-most pop-up and the
    // last the front-most. Searching direct children leaves out anything nested inside a pop-up.
    QList<MYCenterPopView*> popUps(QWidget* in) const
    {
        return in->findChildren<MYCenterPopView*>(Qt::FindDirectChildrenOnly);
    }
    MYCenterPopView* show(QWidget* content) { return MYCenterPopView::showInKeyWindow(content, windows, clock); }
};

TEST_F(PopViewTest, ACardIsCentredOverADimmedBackdropThatFadesIn)
{
    // The card is on the stack but gets a parent that outlives it. That works because a destroyed
    // widget removes itself from its parent, so the window does not delete it again.
    QWidget card;
    card.resize(260, 260);
    MYCenterPopView* pop = show(&card);
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->parentWidget(), window.get());
    EXPECT_EQ(pop->objectName(), QStringLiteral("MYCenterPopView"));
    EXPECT_EQ(pop->geometry(), QRect(0, 0, 750, 500));
    // The card keeps its size: (750 - 260) / 2 = 245 and (500 - 260) / 2 = 120.
    EXPECT_EQ(card.geometry(), QRect(245, 120, 260, 260));
    EXPECT_EQ(pop->contentAlpha(), 0);
    clock.advance(0.25);
    EXPECT_DOUBLE_EQ(pop->contentAlpha(), 1);
    EXPECT_NEAR(pop->backdropAlpha(), 0.2, 1e-9);
    EXPECT_EQ(popUps(window.get()).last(), pop); // front-most

    // Nothing follows a later resize, and a click on the backdrop closes nothing.
    window->resize(1000, 700);
    EXPECT_EQ(pop->geometry(), QRect(0, 0, 750, 500));
    QTest::mouseClick(pop, Qt::LeftButton, {}, QPoint(10, 10));
    clock.advance(1);
    EXPECT_EQ(popUps(window.get()).size(), 1);
}

TEST_F(PopViewTest, TheBackdropCoversTheContentAreaAndLeavesTheWindowsMenuBarUsable)
{
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QMenuBar(window.get());
    bar->addMenu(QStringLiteral("Window"));
    layout->setMenuBar(bar);
    const int barHeight = bar->sizeHint().height();
    // The extra height leaves exactly 750 x 500 below the bar, so the card's offsets stay 245 and
    // 120, now counted from the bar's lower edge.
    window->resize(750, 500 + barHeight);
    QCoreApplication::processEvents();
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. The check makes sure
    // the layout has placed the bar before the pop-up measures the content area.
    ASSERT_EQ(bar->geometry().bottom() + 1, barHeight);

    QWidget card;
    card.resize(260, 260);
    MYCenterPopView* pop = show(&card);
    ASSERT_NE(pop, nullptr);
    EXPECT_EQ(pop->geometry(), QRect(0, barHeight, 750, 500));
    EXPECT_EQ(card.mapTo(window.get(), QPoint(0, 0)), QPoint(245, barHeight + 120));
    EXPECT_EQ(window->childAt(QPoint(20, barHeight / 2)), bar) << "the menu bar takes its clicks";
}

TEST_F(PopViewTest, ALargerContentOverhangsEquallyOnBothSides)
{
    QWidget card;
    card.resize(850, 300);
    show(&card);
    // Centring gives a negative offset when the content is wider than the window: (750 - 850) / 2
    // = -50, so 50 pixels are cut off on each side.
    EXPECT_EQ(card.geometry(), QRect(-50, 100, 850, 300));
}

TEST_F(PopViewTest, DismissFromKeyWindowClosesTheBackMostPopUpOnceAndHandsTheContentBack)
{
    QWidget first, second;
    first.resize(100, 100);
    second.resize(200, 100);
    MYCenterPopView* back = show(&first);
    MYCenterPopView* front = show(&second);
    clock.advance(0.25);

    MYCenterPopView::dismissFromKeyWindow(windows);
    clock.advance(0.1);
    // Had this call picked the front pop-up, that one would also be gone by the end, since 0.25 s
    // is enough for a closing fade.
    MYCenterPopView::dismissFromKeyWindow(windows); // during the fade: the same pop-up again
    EXPECT_EQ(popUps(window.get()).size(), 2);
    clock.advance(0.25);
    EXPECT_EQ(popUps(window.get()), (QList<MYCenterPopView*>{front}));
    // The content must be released before its pop-up is deleted; first is a stack object, and a
    // parent deleting it would be an error.
    EXPECT_EQ(first.parentWidget(), nullptr);
    EXPECT_EQ(second.parentWidget(), front);
    Q_UNUSED(back);
}

TEST_F(PopViewTest, WithoutAKeyWindowNothingIsShownOrClosed)
{
    QWidget card;
    card.resize(100, 100);
    show(&card);
    clock.advance(0.25);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    MYCenterPopView::dismissFromKeyWindow(windows); // the key window holds no pop-up
    clock.advance(1);
    EXPECT_EQ(popUps(window.get()).size(), 1);

    other.hide();
    window->hide();
    // Hiding both windows is followed by clearing the active window explicitly, so that
    // keyWindow() has nothing to return; the assertion confirms it before the show.
    QApplication::setActiveWindow(nullptr);
    ASSERT_EQ(windows.keyWindow(), nullptr);
    QWidget lonely;
    EXPECT_EQ(show(&lonely), nullptr);
    EXPECT_EQ(lonely.parentWidget(), nullptr);
}

TEST_F(PopViewTest, ThePromptsButtonsDismissAndConfirmRunsTheBlockAfterwards)
{
    const struct {
        const char* name;
        bool confirm;
    } cases[] = {{"cancel", false}, {"confirm", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommonTipView tip(windows);
        tip.resize(400, 200);
        QStringList order;
        // The block records how many pop-ups exist while it runs. A count of 1 means it runs
        // during the closing fade, not after it.
        tip.sureBlock = [&] {
            order << QStringLiteral("block, pop-up closing: %1").arg(popUps(window.get()).size());
        };
        show(&tip);
        clock.advance(0.25);
        QTest::mouseClick(c.confirm ? tip.sureButton() : tip.cancelButton(), Qt::LeftButton);
        // Checked before the clock moves, so confirm has to run the block within the click itself.
        EXPECT_EQ(order, c.confirm ? QStringList{"block, pop-up closing: 1"} : QStringList{});
        clock.advance(0.25);
        EXPECT_TRUE(popUps(window.get()).isEmpty());
        EXPECT_EQ(tip.parentWidget(), nullptr); // the owner keeps it for another showing
    }
}

TEST_F(PopViewTest, ThePromptsLongMessageWrapsInsideItsInsetsWithTheButtonsBelowIt)
{
    CommonTipView tip(windows);
    EXPECT_EQ(tip.titleLabel()->text(), QStringLiteral("更新提示"));
    EXPECT_EQ(tip.cancelButton()->text(), QStringLiteral("忽略"));
    EXPECT_EQ(tip.sureButton()->text(), QStringLiteral("去更新"));
    tip.contentLabel()->setText(QStringLiteral("注销后账号的全部数据将被删除且无法恢复，包括面试记录、消费记录与个人资料，请确认是否继续注销当前账号。"));
    tip.resize(360, 240);
    tip.show();
    // Delivers the pending layout request at once, so the geometries read below are final.
    QCoreApplication::sendPostedEvents(&tip, QEvent::LayoutRequest);
    const QRect content = tip.contentLabel()->geometry();
    EXPECT_EQ(content.left(), 23);
    // QRect::right() is inclusive: with insets of 23 in a width of 360 the last column is 336.
    EXPECT_EQ(content.right(), 360 - 23 - 1);
    EXPECT_GT(content.height(), 2 * QFontMetrics(tip.contentLabel()->font()).height() - 1); // wrapped
    EXPECT_EQ(tip.titleLabel()->geometry().topLeft(), QPoint(23, 23));
    const QRect sure = tip.sureButton()->geometry();
    const QRect cancel = tip.cancelButton()->geometry();
    EXPECT_EQ(sure.top(), content.bottom() + 1 + 16);
    EXPECT_EQ(sure.size(), QSize(85, 35));
    EXPECT_EQ(sure.right(), 360 - 23 - 1);
    EXPECT_EQ(cancel.size(), QSize(85, 35));
    // Counted from the right: the confirm button covers 252 to 336, a gap of 11 follows, and the
    // cancel button ends at 240.
    EXPECT_EQ(cancel.right() + 1 + 11, sure.left());
    EXPECT_EQ(cancel.center().y(), sure.center().y());
}
