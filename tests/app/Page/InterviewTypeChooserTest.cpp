// ctest-labels: ui
#include "PageFixture.h"

#include "app/Main/TopBarView.h"
#include "app/Page/View/InterviewContentView.h"
#include "app/Page/View/InterviewTypeView.h"
#include "app/Tools/PopView/MYCenterPopView.h"

#include <QLabel>
#include <QPushButton>

namespace {

// Drives the chooser panel with callbacks that only record: dismiss counts and
// selectInterviewBlock appends the type. Nothing here hides the panel on a dismissal, so a test
// can go on clicking after one.
class InterviewTypeChooserTest : public PageFixture {
protected:
    InterviewTypeChooserTest()
    {
        panel.resize(400, 430);
        panel.dismiss = [this] { ++dismissals; };
        panel.selectInterviewBlock = [this](int type) { chosen << type; };
        panel.show();
    }

    // Entry n - 1 stands for card n and is true only when the selected state, the visible check
    // image and the 1 pixel border all agree. isVisible() is false inside a hidden panel, so the
    // panel has to be on show when this is called.
    QList<bool> marks() const
    {
        QList<bool> out;
        for (int n = 1; n <= 3; ++n)
            out << (panel.card(n)->isSelected() && panel.card(n)->selectImageView()->isVisible() && panel.card(n)->borderWidth() == 1);
        return out;
    }

    InterviewTypeView panel;
    int dismissals = 0;
    QList<int> chosen;
};

// A card with an empty subtitle keeps the height of 72, but its title starts at 26 instead of 17.
TEST_F(InterviewTypeChooserTest, theCardsShowTheirChoicesAndATitleWithoutDescriptionSitsLower)
{
    struct Case {
        int type;
        QString title;
        QString subtitle;
        int titleTop;
    } cases[] = {
        {1, "国内面试AI", "适用于国内校招、公司、机构", 17},
        {2, "国外面试AI", "适应于海外求职或学术面试，涉及翻译", 17},
        {3, "都可能涉及", "", 26},
    };
    for (const Case& c : cases) {
        InterviewContentView* card = panel.card(c.type);
        EXPECT_EQ(card->titleLabel()->text(), c.title);
        EXPECT_EQ(card->subtitleLabel()->text(), c.subtitle);
        EXPECT_EQ(card->titleLabel()->y(), c.titleTop);
        EXPECT_EQ(card->height(), 72);
    }
    EXPECT_EQ(marks(), (QList<bool>{false, false, false}));
}

// Card 1 takes the mark from card 2, and only the confirm reports a type, so chosen holds the
// single value 1.
TEST_F(InterviewTypeChooserTest, theLastCardClickedIsHandedOverOnConfirm)
{
    QTest::mouseClick(panel.card(2), Qt::LeftButton);
    QTest::mouseClick(panel.card(1), Qt::LeftButton);
    EXPECT_EQ(marks(), (QList<bool>{true, false, false}));
    EXPECT_EQ(dismissals, 0); // a card click does not close
    QTest::mouseClick(panel.sureButton(), Qt::LeftButton);
    EXPECT_EQ(chosen, QList<int>{1});
    EXPECT_EQ(dismissals, 1);
}

// The first dismissal comes from a confirm with nothing marked, the second from skip. Card 3 is
// marked before the skip, yet its type is not reported.
TEST_F(InterviewTypeChooserTest, confirmWithoutAChoiceAndSkipOnlyClose)
{
    QTest::mouseClick(panel.sureButton(), Qt::LeftButton);
    QTest::mouseClick(panel.card(3), Qt::LeftButton);
    QTest::mouseClick(panel.skipButton(), Qt::LeftButton);
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_EQ(dismissals, 2);
    // Shown again, the panel still marks the last choice.
    panel.hide();
    panel.show();
    EXPECT_EQ(marks(), (QList<bool>{false, false, true}));
}

TEST_F(InterviewTypeChooserTest, theTopBarsHiddenButtonShowsTheChooserAndAConfirmChangesTheUserType)
{
    reply("PUT", "/api/v1/user/change_user_type/4", QJsonValue());
    QWidget window;
    window.resize(1000, 700);
    TopBarView bar(*http, &window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    requestsTo("/api/v1/user/change_user_type/4"); // the bar's own request when it is built

    // click() fires the button without its being visible, which a simulated mouse press could not
    // rely on.
    bar.modeSwithButton()->click();
    InterviewTypeView* chooser = bar.interviewTypeView();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->size(), QSize(400, 430));
    EXPECT_EQ(chooser->cornerRadius, 10);
    auto* popup = window.findChild<MYCenterPopView*>(MYCenterPopView::identifier);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->contentView(), chooser);

    QTest::mouseClick(chooser->card(2), Qt::LeftButton);
    QTest::mouseClick(chooser->sureButton(), Qt::LeftButton);
    // Two in all: the request made when the bar was built and the one from this confirm. Card 2
    // leads to the path ending in 4, so the card's number is not what the path carries.
    EXPECT_EQ(requestsTo("/api/v1/user/change_user_type/4", 2).size(), 2);
}

} // namespace
