// ctest-labels: ui
#include "app/Main/BaseView.h"
#include "app/Main/BaseViewController.h"
#include "app/Main/ScreenFixture.h"

#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Records the order of the hooks; setupUI adds a field, setupConstraints lays it out.
template <class Base>
class Probe : public Base {
public:
    using Base::Base;
    // One entry per hook run, in call order, so a repeated run shows up as extra entries.
    QStringList calls;
    QLineEdit* field = nullptr;
    // Read inside setupUI, so it has to be set after construction and before the first show or
    // loadIfNeeded; later changes have no effect on a page already built.
    bool focusInSetup = false;

protected:
    void setupUI() override
    {
        calls << QStringLiteral("setupUI");
        field = new QLineEdit(this);
        if (focusInSetup)
            field->setFocus();
    }
    void setupConstraints() override
    {
        // A different string goes in when field is still null, so a swapped order fails the
        // comparison of the lists.
        calls << (field ? QStringLiteral("setupConstraints") : QStringLiteral("setupConstraints before the build"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(field);
    }
};

class PlainView : public BaseView {
public:
    using BaseView::BaseView;
};
class PlainController : public BaseViewController {
public:
    using BaseViewController::BaseViewController;
};

QColor background(QWidget& w)
{
    // Without autoFillBackground the palette colour would not be painted by Qt, so an invalid
    // QColor comes back and matches no expected colour.
    return w.autoFillBackground() ? w.palette().color(QPalette::Window) : QColor();
}

class BaseViewTest : public ScreenFixture {};

TEST_F(BaseViewTest, hooksRunOnceInBuildThenConstrainOrderOnFirstShowNotInTheConstructor)
{
    Probe<BaseView> view;
    Probe<BaseViewController> controller(executor);
    EXPECT_TRUE(view.calls.isEmpty());
    EXPECT_TRUE(controller.calls.isEmpty());

    view.show();
    controller.show();
    // A second show and a loadIfNeeded after showing must add no entries: the expected list holds
    // exactly two.
    view.hide();
    view.show();
    controller.loadIfNeeded();

    const QStringList expected{QStringLiteral("setupUI"), QStringLiteral("setupConstraints")};
    EXPECT_EQ(view.calls, expected);
    EXPECT_EQ(controller.calls, expected);
}

TEST_F(BaseViewTest, loadIfNeededBuildsWithoutShowing)
{
    Probe<BaseViewController> controller(executor);
    controller.loadIfNeeded();
    EXPECT_EQ(controller.calls.size(), 2);
    EXPECT_NE(controller.field, nullptr);
    EXPECT_FALSE(controller.isVisible());
}

TEST_F(BaseViewTest, emptySubclassesAreWhiteViewsAndTintedPages)
{
    PlainView view;
    PlainController page(executor);
    view.loadIfNeeded();
    page.loadIfNeeded();
    EXPECT_EQ(background(view), QColor(Qt::white));
    EXPECT_EQ(background(page), QColor(240, 251, 249));
}

TEST_F(BaseViewTest, aFieldFocusedWhileBuildingLosesTheFocusATenthOfASecondLater)
{
    QWidget window;
    // The page is a child of the window, so window.show() shows it too and builds its field; the
    // window also deletes it.
    auto* page = new Probe<BaseViewController>(executor, &window);
    page->focusInSetup = true;
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_NE(page->field, nullptr);
    page->field->setFocus();
    ASSERT_EQ(window.focusWidget(), page->field);

    // 0.09 s is just short of the tenth and 0.09 + 0.02 = 0.11 s just past it, so the two checks
    // bracket the reset.
    executor.advance(0.09);
    EXPECT_EQ(window.focusWidget(), page->field);
    executor.advance(0.02);
    EXPECT_EQ(window.focusWidget(), nullptr);
}

TEST_F(BaseViewTest, theFocusResetTouchesNoWindowWhenThePageLeftItOrIsGone)
{
    QWidget window;
    auto* other = new QLineEdit(&window);
    auto* page = new Probe<BaseViewController>(executor, &window);
    window.show();
    other->setFocus();
    page->setParent(nullptr); // taken out of its window before the reset runs
    executor.advance(0.2);
    EXPECT_EQ(window.focusWidget(), other);

    auto* gone = new Probe<BaseViewController>(executor, &window);
    // A child added to a window already on screen stays hidden until shown, so the build is
    // requested explicitly before the page is deleted.
    gone->loadIfNeeded();
    delete gone;
    executor.advance(0.2);
    EXPECT_EQ(window.focusWidget(), other);
    // setParent(nullptr) took the page from the window's ownership, so the test deletes it itself.
    delete page;
}

} // namespace
