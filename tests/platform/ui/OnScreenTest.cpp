/*
 * Queues work that should wait for a window to be on screen, then shows a window, destroys a
 * context or shows nothing, and checks when the work runs. These tests use real time and a running
 * event loop, so they wait with a limit.
 */
#include "fakes/ui/UiTestApp.h"
#include "platform/ui/OnScreen.h"

#include <QGuiApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using qm::OnScreen;

namespace {
// A window that is still showing from elsewhere in the process would release the work at once.
void hideEveryWindow()
{
    for (QWindow* w : QGuiApplication::topLevelWindows())
        w->hide();
}
} // namespace

TEST(OnScreen, WorkWaitsUntilAWindowIsOnScreenAndNotForAContextThatIsGone)
{
    uiTestApp();
    hideEveryWindow();
    QObject context;
    auto gone = std::make_unique<QObject>();
    std::vector<std::string> ran;
    OnScreen::whenAWindowIsShown(&context, [&] { ran.push_back("first"); });
    OnScreen::whenAWindowIsShown(gone.get(), [&] { ran.push_back("gone"); });
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(ran.empty()) << "nothing is on screen yet";

    // The context goes while its work is still queued, before any window is shown.
    gone.reset();
    QWidget window;
    window.resize(120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ran.empty(); }, 1000));
    EXPECT_EQ(ran, (std::vector<std::string>{"first"}));

    // A window is on screen already: the next turn.
    OnScreen::whenAWindowIsShown(&context, [&] { ran.push_back("second"); });
    // Even with a window exposed, the work must not run inside the call itself.
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 1000));
    EXPECT_EQ(ran.back(), "second");
}

TEST(OnScreen, WithoutAWindowOnScreenTheWorkRunsAfterAWhile)
{
    uiTestApp();
    hideEveryWindow();
    QObject context;
    bool ran = false;
    OnScreen::whenAWindowIsShown(&context, [&] { ran = true; });
    // Three times the fallback delay leaves room for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, OnScreen::kFallbackMs * 3));
}
