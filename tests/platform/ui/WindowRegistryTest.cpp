#include "fakes/ui/UiTestApp.h"
#include "platform/ui/WindowRegistry.h"

#include <QTest>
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
