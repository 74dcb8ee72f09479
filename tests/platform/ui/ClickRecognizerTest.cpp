/*
 * Sends synthetic mouse events to widgets that have a recognizer attached, and counts how often
 * the attached actions run. The tests cover which presses and releases count as a click, where the
 * event stops, and what happens to the view and its actions afterwards. Each test calls
 * uiTestApp() first, because Qt needs an application object before a widget can be built.
 */
#include "fakes/ui/UiTestApp.h"
#include "platform/ui/ClickRecognizer.h"

#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// Counts the presses that reach it: a recognised click must stop at the child.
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

TEST(ClickRecognizer, AClickCallsTheActionOnceAndGoesNoFurther)
{
    uiTestApp();
    PressCounter parent;
    parent.resize(200, 200);
    auto* view = new QWidget(&parent);
    view->setGeometry(10, 10, 50, 50);
    parent.show();
    int clicks = 0;
    qm::ClickRecognizer::attach(view, [&] { ++clicks; });

    // The point is in the view's own coordinates. A plain QWidget ignores a press and Qt then
    // offers it to the parent, so presses would become 1 if the recognizer let it through.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(25, 25));

    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(parent.presses, 0);
}

TEST(ClickRecognizer, OnlyALeftPressReleasedInsideCounts)
{
    uiTestApp();
    QWidget view;
    view.resize(50, 50);
    view.show();
    int clicks = 0;
    auto* recognizer = qm::ClickRecognizer::attach(&view, [&] { ++clicks; });

    QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(25, 25));
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(25, 25));
    // The view is 50 wide, so x = 80 lies outside it although the release is still delivered to
    // the view.
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(80, 25)); // dragged out
    EXPECT_EQ(clicks, 0);

    recognizer->setEnabled(false);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(clicks, 0);
}

TEST(ClickRecognizer, AnActionMayDestroyTheView)
{
    uiTestApp();
    auto* view = new QWidget();
    view->resize(50, 50);
    view->show();
    int clicks = 0;
    qm::ClickRecognizer::attach(view, [&] {
        ++clicks;
        delete view;
    });
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(25, 25));
    // The event is a local of the test, so it outlives the view that the action deletes during
    // delivery.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(25, 25), QPointF(25, 25), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &release);
    EXPECT_EQ(clicks, 1);
}

TEST(ClickRecognizer, ASecondAttachAddsAnActionAndAClickRunsBothInOrder)
{
    uiTestApp();
    QWidget view;
    view.resize(50, 50);
    view.show();
    QStringList ran;
    auto* first = qm::ClickRecognizer::attach(&view, [&] { ran << "owner"; });
    auto* second = qm::ClickRecognizer::attach(&view, [&] { ran << "view"; });
    // The same pointer means that the second call extended the existing recognizer.
    EXPECT_EQ(first, second);
    QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(25, 25));
    EXPECT_EQ(ran, (QStringList{"owner", "view"}));
}
