// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/ProgressHUD/HUD.h"
#include "app/Tools/ProgressHUD/MacProgressHUD.h"

#include <QLabel>

// Runs a HUD against the fixture's clock and window registry and checks which MacProgressHUD box
// stays in the main window and when the completion runs. Time moves by clock.advance, so durations
// pass without real waiting. One rule links the timed cases: the hide belongs to the box of its
// own show, spares a different one, and completes either way.
class HUDTest : public ToolsFixture {
protected:
    HUD hud{windows, clock};
    int completions = 0;
    std::function<void()> completion = [this] { ++completions; };
};

TEST_F(HUDTest, TwoShowsLeaveOneCentredBoxWithTheSecondMessage)
{
    hud.show(QStringLiteral("Loading..."));
    hud.show(QStringLiteral("加载中"));
    ASSERT_EQ(countChildren<MacProgressHUD>(window.get()), 1);
    MacProgressHUD* box = hud.current();
    EXPECT_EQ(box->messageLabel()->text(), QStringLiteral("加载中"));
    // Centred in 750 x 500: (750 - 120) / 2 = 315 and (500 - 80) / 2 = 210. The resize to 1000 x
    // 700 moves it to 440, 310 without another show.
    EXPECT_EQ(box->geometry(), QRect(315, 210, 120, 80));
    window->resize(1000, 700);
    EXPECT_EQ(box->geometry(), QRect(440, 310, 120, 80));
}

TEST_F(HUDTest, ATimedShowRemovesItsBoxAfterTheDurationThenCompletesOnce)
{
    hud.showForDuration(QStringLiteral("Saving..."), 2, completion);
    clock.advance(1.99);
    EXPECT_NE(hud.current(), nullptr);
    EXPECT_EQ(completions, 0);
    clock.advance(0.01);
    EXPECT_EQ(hud.current(), nullptr);
    EXPECT_EQ(countChildren<MacProgressHUD>(window.get()), 0);
    EXPECT_EQ(completions, 1);
    clock.advance(10);
    EXPECT_EQ(completions, 1);
}

TEST_F(HUDTest, ATimedHideLeavesABoxShownAfterItAndStillCompletes)
{
    hud.showForDuration(QStringLiteral("已停止"), 1.5, completion);
    clock.advance(1);
    // This replaces the timed box at 1 s, so the hide due at 1.5 s finds a box that is not its
    // own.
    hud.show(QStringLiteral("Loading..."));
    clock.advance(0.5);
    ASSERT_NE(hud.current(), nullptr);
    EXPECT_EQ(hud.current()->messageLabel()->text(), QStringLiteral("Loading..."));
    EXPECT_EQ(completions, 1);
}

TEST_F(HUDTest, WithoutAMainWindowNothingShowsAndTheTimedCompletionStillRuns)
{
    hud.show(QStringLiteral("Loading..."));
    MacProgressHUD* older = hud.current();
    windows.setMainWindow(nullptr);
    hud.show(QStringLiteral("Saving..."));
    EXPECT_EQ(hud.current(), older); // nothing changed

    hud.showForDuration(QStringLiteral("Saving..."), 2, completion);
    clock.advance(2);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(hud.current(), older); // not this hide's box
}

TEST_F(HUDTest, AHideWithoutABoxOnlyCompletesAndADestroyedWindowTakesItsBox)
{
    hud.hide(completion);
    EXPECT_EQ(completions, 1);
    hud.show(QStringLiteral("Loading..."));
    // The box is a child of the window and dies with it, so current() must turn null rather than
    // dangle.
    window.reset();
    EXPECT_EQ(hud.current(), nullptr);
    hud.hide(completion);
    EXPECT_EQ(completions, 2);
}
