#include "fakes/ui/UiTestApp.h"
#include "platform/ui/WindowRegistry.h"

#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

using qm::WindowRegistry;

TEST(WindowRegistry, AClosedAndDestroyedMainWindowReadsAsNone)
{
    uiTestApp();
    WindowRegistry registry;
    auto* window = new QWidget();
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    registry.setMainWindow(window);
    EXPECT_EQ(registry.mainWindow(), window);

    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    EXPECT_EQ(registry.mainWindow(), nullptr);
    EXPECT_TRUE(registry.setMainWindowIfEmpty(new QWidget()));
    delete registry.mainWindow();
}

TEST(WindowRegistry, AChildStoresItsWindowAndAStoredWindowIsNotReplacedIfEmpty)
{
    uiTestApp();
    WindowRegistry registry;
    QWidget window;
    auto* content = new QWidget(&window);
    registry.setMainWindow(content);
    EXPECT_EQ(registry.mainWindow(), &window);

    QWidget second;
    EXPECT_FALSE(registry.setMainWindowIfEmpty(&second));
    EXPECT_EQ(registry.mainWindow(), &window);
}

TEST(WindowRegistry, TheKeyWindowIsTheActiveWindow)
{
    uiTestApp();
    WindowRegistry registry;
    QWidget first, second;
    first.show();
    second.show();
    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    EXPECT_EQ(registry.keyWindow(), &second);

    first.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&first));
    EXPECT_EQ(registry.keyWindow(), &first);
}

// Where a HUD or an alert goes: the window the user is looking at, never a hidden one.
TEST(WindowRegistry, TheFrontWindowIsTheOneTheUserIsLookingAt)
{
    uiTestApp();
    WindowRegistry registry;
    EXPECT_EQ(registry.frontWindow(), nullptr) << "no window stored: nowhere to show anything";

    QWidget main;
    main.show();
    registry.setMainWindow(&main);
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    EXPECT_EQ(registry.frontWindow(), &main);

    // An interview: the live window stays on top, the main window is hidden. A row stamp that is
    // shown off screen never counts.
    QWidget stamp;
    stamp.setAttribute(Qt::WA_DontShowOnScreen);
    stamp.show();
    QWidget live;
    live.setWindowFlag(Qt::WindowStaysOnTopHint);
    live.show();
    main.hide();
    QApplication::setActiveWindow(nullptr);
    EXPECT_EQ(registry.frontWindow(), &live) << "with the focus in another program";

    // A dialog or an alert of the live window stands for it.
    QWidget other;
    other.show();
    auto* dialog = new QWidget(&live, Qt::Dialog);
    dialog->show();
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(registry.frontWindow(), &live);
    delete dialog;
    QWidget alert(nullptr, Qt::Dialog);
    alert.winId();
    alert.windowHandle()->setTransientParent(live.windowHandle());
    alert.show();
    alert.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&alert));
    EXPECT_EQ(registry.frontWindow(), &live);

    // The user clicked another window of the application: that one.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(registry.frontWindow(), &other);

    // Nothing on screen: the stored window, hidden as it is.
    for (QWidget* w : {&other, &alert, &live, &stamp})
        w->hide();
    EXPECT_EQ(registry.frontWindow(), &main);
}
