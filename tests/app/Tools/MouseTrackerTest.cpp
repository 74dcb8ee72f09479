// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/MouseTracker.h"

#include <QCursor>

// Checks how a hover handler set with onHover is told whether the pointer is inside a small
// widget. Enter and leave events are sent straight to the pin, and the reports collect in hovers
// in the order they arrive. The pin starts hidden, because showing it already produces a report;
// each case chooses whether to show it before or after the handler is set.
class MouseTrackerTest : public ToolsFixture {
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        QCursor::setPos(window->mapToGlobal(QPoint(700, 450))); // outside the pin
        pin = new QWidget(window.get());
        pin->setGeometry(10, 10, 40, 40);
    }
    QWidget* pin = nullptr;
    QList<bool> hovers;
};

TEST_F(MouseTrackerTest, ShowingReportsThePointersStateAtOnceAndEachCrossingReportsAgain)
{
    onHover(pin, {}, [this](bool inside) { hovers << inside; });
    pin->show();
    EXPECT_EQ(hovers, QList<bool>{false}); // exited before ever being inside

    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QCoreApplication::sendEvent(pin, &enter);
    QCoreApplication::sendEvent(pin, &leave);
    EXPECT_EQ(hovers, (QList<bool>{false, true, false}));
    EXPECT_EQ(mouseTracker(pin)->event(), MouseMoveEvent::exited);

    pin->resize(60, 60); // a refresh reports again: repeats are possible
    EXPECT_EQ(hovers, (QList<bool>{false, true, false, false}));
}

TEST_F(MouseTrackerTest, ASecondHandlerReplacesTheFirstOnTheSameTracker)
{
    MouseTracker* tracker = mouseTracker(pin);
    QList<bool> first;
    onHover(pin, {}, [&](bool inside) { first << inside; });
    onHover(pin, {}, [this](bool inside) { hovers << inside; });
    EXPECT_EQ(mouseTracker(pin), tracker);
    // The pin is still hidden here, so this event causes the first report, and the single true
    // shows that just the second handler is called.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(pin, &enter);
    EXPECT_TRUE(first.isEmpty());
    EXPECT_EQ(hovers, QList<bool>{true});
}

TEST_F(MouseTrackerTest, AClickEndsTheHoverOnlyWithExitOnMouseDown)
{
    // Shown before a handler exists, so the report made on showing does not end up in hovers.
    pin->show();
    const struct {
        const char* name;
        MouseTrackOption option;
        // With the option the press adds a false after the enter's true; without it the click adds
        // nothing.
        QList<bool> after;
    } cases[] = {{"empty", {}, {true}}, {"exitOnMouseDown", MouseTrackOption::exitOnMouseDown(), {true, false}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hovers.clear();
        onHover(pin, c.option, [this](bool inside) { hovers << inside; });
        QEvent enter(QEvent::Enter);
        QCoreApplication::sendEvent(pin, &enter);
        QTest::mouseClick(pin, Qt::LeftButton, {}, QPoint(20, 20));
        QCoreApplication::processEvents();
        EXPECT_EQ(hovers, c.after);
    }
}
