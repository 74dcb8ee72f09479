// ctest-labels: ui
#include "app/Page/View/VersionForceAlertView.h"

#include "app/Tools/CustomButton.h"
#include "fakes/ui/UiTestApp.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The page beneath the overlay: counts the clicks that reach it.
class PageBeneath final : public QWidget {
public:
    // A press the overlay doesn't accept would travel on to its parent widget, so any leak ends up
    // in this count.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// An empty optional stands for a version or text that is absent. Tests that only care about the
// two versions leave the content out and get the fixed text.
CheckVersionModel model(std::optional<QString> version, std::optional<QString> minVersion,
                        std::optional<QString> content = QStringLiteral("修复了若干问题"))
{
    CheckVersionModel m;
    m.version = std::move(version);
    m.min_version = std::move(minVersion);
    m.content = std::move(content);
    return m;
}

class VersionForceAlertViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Widgets can't be built before the QApplication, so this call has to stay ahead of the
        // page.
        uiTestApp();
        page = std::make_unique<PageBeneath>();
        page->resize(750, 500);
        // The page is the overlay's Qt parent and deletes it, which also nulls the QPointer. Once
        // an overlay has been taken off the page nobody owns it, and the test has to delete it.
        overlay = new VersionForceAlertView(page.get());
        overlay->setGeometry(page->rect());
        page->show();
        QApplication::processEvents();
    }

    // Needs both the parent and the visibility: isVisible() also depends on the page being shown,
    // as SetUp does.
    bool onPage() const { return overlay->parentWidget() == page.get() && overlay->isVisible(); }

    // A point of the dimmed backdrop outside the card.
    QPoint backdropPoint() const { return QPoint(10, 10); }

    std::unique_ptr<PageBeneath> page;
    QPointer<VersionForceAlertView> overlay;
};

TEST_F(VersionForceAlertViewTest, beforeAnyModelTheCardSaysThereIsNoUpdate)
{
    EXPECT_EQ(overlay->tip1Lab()->text(), QStringLiteral("发现新版本"));
    EXPECT_EQ(overlay->tipLab()->text(), QStringLiteral("当前已是最新版本，暂无更新"));
    EXPECT_EQ(overlay->iconImg()->property("imageName").toString(), QStringLiteral("tishi_l"));
    EXPECT_EQ(overlay->sureBtn()->titleLab()->text(), QStringLiteral("去更新"));
    EXPECT_EQ(overlay->bgView()->size(), QSize(397, 255));
    // The page is 750 by 500, so its centre is (374, 249). A card of 397 by 255 centred there
    // covers x 176 to 572 and y 122 to 376, which leaves (10, 10) on the backdrop.
    EXPECT_EQ(overlay->bgView()->geometry().center(), overlay->rect().center());
}

TEST_F(VersionForceAlertViewTest, aModelShowsItsTextAndTheOtherIcon)
{
    struct Case {
        const char* what;
        std::optional<QString> content;
        QString shown;
    } cases[] = {
        {"with content", QStringLiteral("1. 新增导出\n2. 修复崩溃"), QStringLiteral("1. 新增导出\n2. 修复崩溃")},
        {"without content", std::nullopt, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        overlay->setModel(model(QStringLiteral("2.0"), QStringLiteral("1.0"), c.content));
        EXPECT_EQ(overlay->tipLab()->text(), c.shown);
        EXPECT_EQ(overlay->iconImg()->property("imageName").toString(), QStringLiteral("tishi_r"));
    }
    // No model changes nothing.
    overlay->setModel(std::nullopt);
    // Still the empty text of the last case, not the no-update text of a fresh card: passing no
    // model neither resets the labels nor clears the stored model.
    EXPECT_EQ(overlay->tipLab()->text(), QString());
    EXPECT_TRUE(overlay->model().has_value());
}

TEST_F(VersionForceAlertViewTest, whichClicksCloseTheOverlay)
{
    enum Target { Button, CloseImage, Backdrop, CardInside };
    // The button and the close image close the overlay with or without a model. The backdrop
    // closes it only when the two versions differ, where an absent version counts as a value of
    // its own: "2.1" against absent differs, absent against absent doesn't.
    struct Case {
        const char* what;
        std::optional<CheckVersionModel> model;
        Target target;
        bool closes;
    } cases[] = {
        {"button, no model", std::nullopt, Button, true},
        {"close image, no model", std::nullopt, CloseImage, true},
        {"backdrop, no model", std::nullopt, Backdrop, false},
        {"backdrop, equal versions", model(QStringLiteral("2.0"), QStringLiteral("2.0")), Backdrop, false},
        {"backdrop, both absent", model(std::nullopt, std::nullopt), Backdrop, false},
        {"button, equal versions", model(QStringLiteral("2.0"), QStringLiteral("2.0")), Button, true},
        {"close image, equal versions", model(QStringLiteral("2.0"), QStringLiteral("2.0")), CloseImage, true},
        {"backdrop, differing versions", model(QStringLiteral("2.1"), QStringLiteral("2.0")), Backdrop, true},
        {"backdrop, one version absent", model(QStringLiteral("2.1"), std::nullopt), Backdrop, true},
        {"button, differing versions", model(QStringLiteral("2.1"), QStringLiteral("2.0")), Button, true},
        {"close image, differing versions", model(QStringLiteral("2.1"), QStringLiteral("2.0")), CloseImage, true},
        {"inside the card, differing versions", model(QStringLiteral("2.1"), QStringLiteral("2.0")), CardInside, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh overlay each time: the backdrop's recogniser stays once a model added it.
        delete overlay.data();
        overlay = new VersionForceAlertView(page.get());
        overlay->setGeometry(page->rect());
        // A child added to a page that is already on screen stays hidden until it is shown itself.
        overlay->show();
        if (c.model)
            overlay->setModel(c.model);
        QApplication::processEvents();

        switch (c.target) {
        case Button: QTest::mouseClick(overlay->sureBtn(), Qt::LeftButton); break;
        case CloseImage: QTest::mouseClick(overlay->closeImg(), Qt::LeftButton); break;
        case Backdrop: QTest::mouseClick(overlay->sharedView(), Qt::LeftButton, {}, backdropPoint()); break;
        // The point is relative to the card, near the bottom edge of its 397 by 255 area. The
        // versions differ in this case, so the backdrop's recogniser is active and must still
        // leave clicks inside the card alone.
        case CardInside: QTest::mouseClick(overlay->bgView(), Qt::LeftButton, {}, QPoint(200, 240)); break;
        }
        QApplication::processEvents();
        EXPECT_EQ(!onPage(), c.closes);
        // Fatal, because the checks below go through the pointer.
        ASSERT_FALSE(overlay.isNull()) << "closing only takes the overlay off the page";
        if (c.closes)
            EXPECT_EQ(overlay->parentWidget(), nullptr);
        // The page lives through all the cases and its count is not reset, so one leaked press
        // also fails the cases after it.
        EXPECT_EQ(page->presses, 0) << "no click reaches the page beneath";
        // Without a parent nothing else would free the overlay. The QPointer is null afterwards,
        // which turns the delete at the start of the next round into a no-op.
        if (!overlay->parentWidget())
            delete overlay.data();
    }
}

TEST_F(VersionForceAlertViewTest, anEarlierDifferingModelKeepsTheBackdropClosing)
{
    // This model adds the recogniser to the backdrop. The second one has equal versions, which on
    // a fresh overlay would leave the backdrop dead, but it doesn't remove what the first one
    // added.
    overlay->setModel(model(QStringLiteral("2.1"), QStringLiteral("2.0")));
    overlay->setModel(model(QStringLiteral("2.1"), QStringLiteral("2.1")));
    QTest::mouseClick(overlay->sharedView(), Qt::LeftButton, {}, backdropPoint());
    EXPECT_FALSE(onPage());
    delete overlay.data();
}

} // namespace
