// ctest-labels: ui
#include "ToolsFixture.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "app/Tools/ProgressHUD/ProgressHUDView.h"
#include "app/Tools/ProgressHUD/ProgressIndicatorLayer.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWindow>

namespace {
// Drives one ProgressHUD through showing, updating, mouse input and hiding, and checks its view,
// its layout, its notifications and its completion count. A show puts a ProgressHUDView into
// containerView, or into the registry's main window if none is set; a later show reuses what is
// visible. Fades and delays run on the fixture's clock, with 0.2 s for a fade, so a case must
// advance past the fade before it expects the view to be gone. A hide completes even when there is
// no view.
QString repeated(const QString& unit, int n)
{
    QString s;
    for (int i = 0; i < n; ++i)
        s += unit;
    return s;
}
} // namespace

// Counts completions and keeps the notifications in the order they were posted, so that cases can
// compare whole sequences instead of single events.
class ProgressHUDTest : public ToolsFixture {
protected:
    void SetUp() override
    {
        ToolsFixture::SetUp();
        hud = std::make_unique<ProgressHUD>(windows, delayed, notes);
        hud->completionHandler = [this] { ++completions; };
        for (const QString& name : {ProgressHUD::willAppearNotification, ProgressHUD::didAppearNotification,
                                    ProgressHUD::willDisappearNotification, ProgressHUD::didDisappearNotification,
                                    ProgressHUD::didReceiveMouseDownNotification}) {
            // Drops everything up to the first dot of the name, so posted holds short entries such
            // as willAppear.
            notes.observe(name, &observer, [this, name](const QVariantMap&) { posted << name.section('.', 1); });
        }
    }

    // Measures with the HUD's own font, so the expected box sizes hold whichever font the machine
    // supplies.
    QSizeF textSize(const QString& text) const
    {
        const QFontMetricsF m(hud->font);
        return {m.horizontalAdvance(text), m.height()};
    }

    // The subscriptions in SetUp are registered under this object.
    QObject observer;
    std::unique_ptr<ProgressHUD> hud;
    int completions = 0;
    QStringList posted;
};

TEST(ToastHideDelay, GrowsWithTheUserPerceivedCharactersBetweenTwoAndFiveSeconds)
{
    const QString thumbsUp = QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"); // with skin tone: one
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // The expected values fit 0.5 + 0.06 s per character, held between 2 and 5: 26 characters give
    // 2.06, 50 give 3.5, 75 give 5. Counting UTF-16 units would break the combined rows: 50
    // accented letters are 100 units, which would reach the limit of 5 instead of 3.5.
    const struct {
        QString text;
        double seconds;
    } cases[] = {
        {QString(), 2},
        {QStringLiteral("已复制到剪切板"), 2},
        {repeated("a", 25), 2},
        {repeated("a", 26), 2.06},
        {repeated("a", 50), 3.5},
        {repeated(QStringLiteral("中"), 50), 3.5},
        {repeated(thumbsUp, 50), 3.5},
        {repeated(family, 50), 3.5},
        {repeated("e\xCC\x81", 50), 3.5}, // e + combining accent
        {repeated("a", 75), 5},
        {repeated("a", 400), 5},
    };
    for (const auto& c : cases) {
        // Shortened so that a failure does not print hundreds of characters.
        SCOPED_TRACE(c.text.left(12).toStdString());
        EXPECT_NEAR(ProgressHUD::toastHideDelay(c.text), c.seconds, 1e-9);
    }
}

TEST_F(ProgressHUDTest, AToastFadesInShowsForItsDelayThenFadesOutAndIsGone)
{
    hud->showToast(QStringLiteral("已复制到剪切板"));
    ASSERT_TRUE(hud->isShowing());
    EXPECT_EQ(hud->view()->parentWidget(), window.get());
    EXPECT_EQ(hud->view()->geometry(), window->rect());
    EXPECT_EQ(posted, QStringList{"willAppear"});
    clock.advance(0.2);
    EXPECT_EQ(posted, (QStringList{"willAppear", "didAppear"}));
    EXPECT_DOUBLE_EQ(hud->alpha(), 1);

    // The delay counts from the show and includes the fade-in: 0.2 + 1.79 = 1.99 s, just short of
    // the 2 s this short text gets.
    clock.advance(1.79);
    EXPECT_TRUE(hud->isShowing());
    clock.advance(0.01); // 2 s: the hide starts and fades
    EXPECT_TRUE(hud->view() != nullptr);
    EXPECT_EQ(posted.last(), "willDisappear");
    clock.advance(0.2);
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(posted.last(), "didDisappear");
    // The text is cleared together with the view, so a finished toast leaves no old status behind.
    EXPECT_TRUE(hud->statusText().isEmpty());
}

TEST_F(ProgressHUDTest, HideDelayedFadesUnlessItsArgumentIsTheNumberZero)
{
    const struct {
        const char* name;
        // An empty optional and 0.0 are different cases: no argument fades, an explicit zero
        // removes the view at once.
        std::optional<double> argument;
        bool fades;
    } cases[] = {{"zero", 0.0, false}, {"none", std::nullopt, true}, {"one", 1.0, true}, {"other", 2.5, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        completions = 0;
        hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
        clock.advance(0.2);
        hud->hideDelayed(c.argument);
        EXPECT_EQ(hud->useAnimation(), c.fades);
        EXPECT_EQ(hud->view() != nullptr, c.fades); // a fade keeps it until it ends
        // The argument is not a waiting time. Even with 2.5 the view is gone after the 0.2 s fade.
        clock.advance(0.2);
        EXPECT_EQ(hud->view(), nullptr);
        EXPECT_EQ(completions, 1);
    }
}

TEST_F(ProgressHUDTest, BoxSizesFollowTheText)
{
    const QString toast = QStringLiteral("账号已退出登录");
    hud->show(toast, ProgressHUDMode::text);
    auto layout = hud->view()->layoutContent();
    QSizeF t = textSize(toast);
    // 36 is the margin of 18 on both sides; the text gets 10 more in width but none in height.
    EXPECT_NEAR(layout.size.width(), 36 + t.width() + 10, 1e-6);
    EXPECT_NEAR(layout.size.height(), 36 + t.height(), 1e-6);

    const QString busy = QStringLiteral("登录中...");
    hud->show(busy, ProgressHUDMode::indeterminate);
    layout = hud->view()->layoutContent();
    t = textSize(busy);
    // The wider of the 60-pixel spinner and the padded text decides the width, so a short text
    // does not squeeze the spinner.
    EXPECT_NEAR(layout.size.width(), 36 + std::max(60.0, t.width() + 10), 1e-6);
    // From top to bottom: the spinner's 60, a gap of 4, the text, another 4, and the two margins.
    EXPECT_NEAR(layout.size.height(), 60 + 4 + t.height() + 4 + 36, 1e-6);
    // The spinner sits above the text inside the box.
    EXPECT_LT(layout.indicator.bottom(), layout.text.top());
    EXPECT_TRUE(layout.box.contains(layout.indicator));

    hud->show(QString(), ProgressHUDMode::text); // no text: a box of margins only
    EXPECT_EQ(hud->view()->layoutContent().size, QSizeF(36, 36));
}

TEST_F(ProgressHUDTest, ATextWiderThanTheWindowGetsTheWindowMinusFourMarginsOnOneLine)
{
    hud->show(repeated(QStringLiteral("很长的后端消息"), 40), ProgressHUDMode::text);
    const auto layout = hud->view()->layoutContent();
    // 750 - 72 = 678. The height of a single line shows that the long text is not wrapped.
    EXPECT_EQ(layout.text.width(), 750 - 4 * 18);
    EXPECT_NEAR(layout.text.height(), QFontMetricsF(hud->font).height(), 1e-6);
}

TEST_F(ProgressHUDTest, PositionsMoveTheBoxAFifthOfTheHeightFromTheCentre)
{
    const struct {
        ProgressHUDPosition position;
        // A fifth of the window's 500 is 100, so the box centre lies at y = 150, 250 or 350. The
        // checks allow one pixel for rounding.
        double below; // how far the box centre lies below the window centre
    } cases[] = {{ProgressHUDPosition::top, -100}, {ProgressHUDPosition::center, 0}, {ProgressHUDPosition::bottom, 100}};
    for (const auto& c : cases) {
        hud->position = c.position;
        hud->show(QStringLiteral("请选择国家！"), ProgressHUDMode::text);
        const auto layout = hud->view()->layoutContent();
        EXPECT_NEAR(layout.box.center().y() - 250, c.below, 1.0);
        EXPECT_NEAR(layout.text.center().y() - 250, c.below, 1.0);
        EXPECT_NEAR(layout.box.center().x(), 375, 1.0);
    }
}

// A window with two fields and a scrolling list, clicked and typed into as the desktop delivers
// it: a click lands on whatever is on top at that point, keys go to the focused field. Without a
// mask the toast is not there for the hand; with one, nothing beneath it takes a click or a wheel.
TEST_F(ProgressHUDTest, WithoutAMaskClicksWheelsAndKeysReachTheWidgetsBeneathWithAMaskNone)
{
    auto page = std::make_unique<QWidget>();
    page->resize(400, 320);
    page->setStyleSheet(QStringLiteral("background: white;"));
    auto* phone = new QLineEdit(page.get());
    phone->setGeometry(20, 20, 360, 30);
    auto* code = new QLineEdit(page.get());
    code->setGeometry(20, 195, 360, 30); // right under the toast's box, low in the window
    auto* list = new QListWidget(page.get());
    list->setGeometry(20, 235, 360, 80);
    // Enough rows to overflow the 80-pixel list; otherwise the scroll bar could not move and the
    // wheel check would prove nothing.
    for (int i = 0; i < 100; ++i)
        list->addItem(QStringLiteral("面试 %1").arg(i));
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
    windows.setMainWindow(page.get());
    // Events go to the native window, not to a chosen widget, so that Qt's own hit testing and
    // focus decide who receives them. Sending them to the widget directly would bypass the mask
    // under test.
    QWindow* const handle = page->windowHandle();
    auto clickAt = [&](QWidget* target) {
        QTest::mouseClick(handle, Qt::LeftButton, {}, target->mapTo(page.get(), target->rect().center()));
    };
    auto type = [&](const char* text) {
        for (const char* c = text; *c; ++c)
            QTest::keyClick(handle, *c);
    };
    auto wheelOver = [&](QWidget* target) {
        const QPoint at = target->mapTo(page.get(), target->rect().center());
        // An angle of -120 is one wheel notch downwards, which raises the scroll bar's value from
        // 0 if the list receives it.
        QWheelEvent wheel(at, handle->mapToGlobal(at), {}, QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(handle, &wheel);
    };

    const struct {
        const char* name;
        ProgressHUDMaskType type;
        QColor custom;
        bool passesOn;
        // The page is white, so none and clear leave 255. The black row's 102 is 255 x 0.4, a
        // black layer of 60 percent; the custom colour is opaque and replaces the white.
        QRgb corner; // the window's corner under the mask
    } cases[] = {
        {"none", ProgressHUDMaskType::none, {}, true, qRgb(255, 255, 255)},
        {"clear", ProgressHUDMaskType::clear, {}, false, qRgb(255, 255, 255)},
        {"black", ProgressHUDMaskType::black, {}, false, qRgb(102, 102, 102)},
        {"custom", ProgressHUDMaskType::custom, QColor(255, 0, 0), false, qRgb(255, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is shared by the rows, so text and scroll position from the previous row have
        // to go first.
        phone->clear();
        code->clear();
        list->verticalScrollBar()->setValue(0);
        // No HUD is up at this point, so the click reaches the field and gives it the focus that a
        // mask must later leave in place.
        clickAt(phone);
        ASSERT_TRUE(phone->hasFocus());
        type("13800138000");

        hud->maskType = c.type;
        hud->maskColor = c.custom;
        hud->show(QStringLiteral("验证码已发送"), ProgressHUDMode::text);
        clock.advance(0.2);
        const QImage picture = page->grab().toImage();
        const QColor corner = picture.pixelColor(2, 2);
        EXPECT_NEAR(corner.red(), qRed(c.corner), 2);
        EXPECT_NEAR(corner.green(), qGreen(c.corner), 2);
        ASSERT_TRUE(hud->view()->geometry().contains(code->geometry()));
        // Makes sure that the click below really lands under the HUD; with the field clear of the
        // box, the unmasked row would show little.
        ASSERT_TRUE(hud->view()->layoutContent().box.intersects(code->geometry()));

        // Removes the appear notifications, so that the list holds just what the press causes.
        posted.clear();
        clickAt(code);
        EXPECT_EQ(posted, QStringList{"didReceiveMouseDownEvent"}) << "once per press, first thing";
        EXPECT_EQ(code->hasFocus(), c.passesOn);
        type("123456");
        EXPECT_EQ(code->text(), c.passesOn ? QStringLiteral("123456") : QString());
        // A mask stops clicks, not keys. The focus stays on the phone field, which then receives
        // the second number after its own: 13800138000 followed by 123456.
        EXPECT_EQ(phone->text(), c.passesOn ? QStringLiteral("13800138000") : QStringLiteral("13800138000123456"));
        wheelOver(list);
        EXPECT_EQ(list->verticalScrollBar()->value() > 0, c.passesOn);
        EXPECT_FALSE(hud->view()->hasFocus());
        // Gives a hide wrongly scheduled by the press time to run and finish its fade.
        clock.advance(1);
        EXPECT_TRUE(hud->isShowing()); // not dismissible
        // Hides without a fade, so the next row starts with no view in the way.
        hud->hide(false);
    }
}

TEST_F(ProgressHUDTest, ADismissibleHUDHidesOnAPressOnTheNextTurn)
{
    hud->dismissible = true;
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    clock.advance(0.2);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(10, 10));
    // The press just schedules the hide, so the HUD is still up when the click returns. runPending
    // then starts it, and the 0.2 s fade follows.
    EXPECT_TRUE(hud->isShowing());
    clock.runPending();
    clock.advance(0.2);
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_EQ(completions, 1);
}

// A toast without a mask over a panel of the window: a press elsewhere in the window is not on the
// toast, and leaves a dismissible toast up.
TEST_F(ProgressHUDTest, WithoutAMaskOnlyAPressOverItsContainerReachesTheHUD)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto* panel = new QWidget(window.get());
    panel->setGeometry(400, 250, 300, 200);
    panel->show();
    hud->containerView = panel;
    hud->dismissible = true;
    const struct {
        const char* name;
        // The panel starts at (400, 250): the second point is (398, 248), just outside, and the
        // third (405, 255), just inside. A press counts anywhere over the container, not just on
        // the box.
        QPoint at; // in the window
        bool onTheHud;
    } cases[] = {
        {"beside the container", QPoint(100, 100), false},
        {"just outside its corner", panel->geometry().topLeft() - QPoint(2, 2), false},
        {"inside the container, away from the box", panel->geometry().topLeft() + QPoint(5, 5), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hud->showToast(QStringLiteral("请输入文本"));
        clock.advance(0.2);
        ASSERT_EQ(hud->view()->parentWidget(), panel);
        posted.clear();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, c.at);
        EXPECT_EQ(posted, c.onTheHud ? QStringList{"didReceiveMouseDownEvent"} : QStringList());
        clock.runPending();
        clock.advance(0.2);
        // Only 0.4 s have passed since the toast appeared, less than its 2 s, so a toast that is
        // gone was hidden by the press and not by its own delay.
        EXPECT_EQ(hud->isShowing(), !c.onTheHud);
        hud->hide(false);
    }
}

TEST_F(ProgressHUDTest, AShowWhileVisibleChangesTextAndModeInPlaceAndAToastReplacesTheSpinner)
{
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    ProgressHUDView* view = hud->view();
    ProgressIndicatorLayer* spinner = hud->progressIndicator();
    ASSERT_EQ(hud->indicator(), spinner);
    EXPECT_TRUE(spinner->isRunning);
    EXPECT_TRUE(spinner->hasTimer());

    hud->show(QStringLiteral("请选择国家！"), ProgressHUDMode::text);
    // The view is the same object, so the change needs no second fade-in and leaves no second view
    // in the window.
    EXPECT_EQ(hud->view(), view);
    EXPECT_EQ(countChildren<ProgressHUDView>(window.get()), 1);
    EXPECT_EQ(hud->indicator(), nullptr);
    EXPECT_FALSE(spinner->isVisible());
    // A hidden spinner must also stop its timer, or it would go on stepping unseen.
    EXPECT_FALSE(spinner->hasTimer());
    EXPECT_EQ(hud->statusText(), QStringLiteral("请选择国家！"));
    EXPECT_EQ(hud->mode(), ProgressHUDMode::text);
}

TEST_F(ProgressHUDTest, ACustomViewIsShownAboveTheTextAndGoesBackToItsOwnerAfterTheHide)
{
    QLabel custom(QStringLiteral("自定义"));
    custom.resize(80, 30);
    hud->show(QStringLiteral("上传中"), ProgressHUDMode::custom, &custom);
    EXPECT_EQ(custom.parentWidget(), hud->view());
    // The layout is the spinner's with the view's height of 30 in place of 60; the 8 is the two
    // gaps of 4.
    EXPECT_NEAR(hud->view()->layoutContent().size.height(), 36 + 30 + 8 + textSize("上传中").height(), 1e-6);
    hud->hide(false);
    // The label is on the stack and belongs to the caller, so the HUD has to let go of it and not
    // delete it with its view.
    EXPECT_EQ(custom.parentWidget(), nullptr);
}

TEST_F(ProgressHUDTest, WithoutAContainerNothingIsShownAndAHideStillCompletes)
{
    windows.setMainWindow(nullptr);
    hud->show(QStringLiteral("请选择国家！"), ProgressHUDMode::text);
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_TRUE(posted.isEmpty());
    hud->hide(true);
    clock.advance(0.2);
    EXPECT_EQ(completions, 1);
    // The show posted nothing, yet the hide posts its pair: code waiting for the end of a hide is
    // not left hanging.
    EXPECT_EQ(posted, (QStringList{"willDisappear", "didDisappear"}));
}

TEST_F(ProgressHUDTest, AContainerViewWinsOverTheMainWindow)
{
    QWidget panel;
    panel.resize(300, 200);
    panel.show();
    hud->containerView = &panel;
    hud->show(QStringLiteral("请输入文本"), ProgressHUDMode::text);
    EXPECT_EQ(hud->view()->parentWidget(), &panel);
    EXPECT_EQ(hud->view()->size(), QSize(300, 200));
}

TEST_F(ProgressHUDTest, TheViewFollowsTheWindowsSizeAndStaysAboveContentAddedLater)
{
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    window->resize(1000, 700);
    EXPECT_EQ(hud->view()->size(), QSize(1000, 700));
    auto* content = new QWidget(window.get());
    content->show();
    const auto children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // The last child is drawn on top. The content was added after the show, so the view must have
    // been raised again.
    EXPECT_EQ(children.last(), hud->view());
}

// A login replaces the window: the HUD must not be left in a destroyed view.
TEST_F(ProgressHUDTest, TheHUDSurvivesTheDestructionOfItsWindowAndFollowsTheCurrentWindow)
{
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    clock.advance(0.2);
    // The view is a child of the window and is destroyed with it, without a hide. The HUD has to
    // notice this and forget the view, or its next access would touch freed memory.
    window.reset(); // the login window goes while the busy indicator shows
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_FALSE(hud->isShowing());
    clock.advance(1); // the spinner's timer does not touch the destroyed view

    // The caller does not know that the view is gone and still hides; it gets its completion all
    // the same.
    hud->hideDelayed(1);
    clock.advance(0.2);
    EXPECT_EQ(completions, 1);

    QWidget mainWindow;
    mainWindow.resize(1000, 700);
    mainWindow.show();
    windows.setMainWindow(&mainWindow);
    hud->showToast(QStringLiteral("已复制到剪切板"));
    ASSERT_NE(hud->view(), nullptr);
    EXPECT_EQ(hud->view()->parentWidget(), &mainWindow);
    EXPECT_EQ(hud->view()->size(), QSize(1000, 700));

    // Still showing when the registry moves on: the next show follows the current window.
    QWidget another;
    another.resize(510, 480);
    another.show();
    windows.setMainWindow(&another);
    hud->showToast(QStringLiteral("账号已退出登录"));
    EXPECT_EQ(hud->view()->parentWidget(), &another);
    // The old window is still alive here, so the view has to be taken out of it; two views would
    // otherwise be left.
    EXPECT_EQ(countChildren<ProgressHUDView>(&mainWindow), 0);
}

TEST_F(ProgressHUDTest, ALaterToastIsNotCutShortByAnEarlierToastsDeadline)
{
    hud->showToast(QStringLiteral("请输入文本")); // 2 s
    clock.advance(1.5);
    const QString later = repeated(QStringLiteral("后"), 75); // 5 s
    hud->showToast(later);
    // This is 2.5 s after the first show. If its deadline at 2 s were still in force, the hide and
    // its fade would be over by now.
    clock.advance(1.0); // past the first toast's deadline
    EXPECT_TRUE(hud->isShowing());
    EXPECT_EQ(hud->statusText(), later);
    EXPECT_EQ(completions, 0);
    // The end is at 1.5 + 5 + 0.2 = 6.7 s, and the single completion shows that the first toast's
    // hide was dropped, not just delayed.
    clock.advance(4.0 + 0.2); // the later toast's own 5 s and the fade
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_EQ(completions, 1);
}

TEST_F(ProgressHUDTest, AShowDuringTheFadeOutDoesNotStopTheHide)
{
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    clock.advance(0.2);
    hud->hide(true);
    clock.advance(0.1);
    // Halfway through the 0.2 s fade. The show does not cancel the hide, so the new text
    // disappears with the view 0.1 s later; a caller who wants it seen must show it after the fade
    // has ended.
    hud->show(QStringLiteral("请选择国家！"), ProgressHUDMode::text);
    clock.advance(0.1);
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_EQ(completions, 1);
}

TEST_F(ProgressHUDTest, AnObserverOfTheMouseDownMayHideTheHUDAtOnce)
{
    QObject hider;
    // Hides without a fade from inside the view's own mouse handling, so the HUD must not rely on
    // its view still being there once the notification has been posted.
    notes.observe(ProgressHUD::didReceiveMouseDownNotification, &hider, [this](const QVariantMap&) { hud->hide(false); });
    hud->maskType = ProgressHUDMaskType::black;
    hud->show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    QTest::mouseClick(hud->view(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(hud->view(), nullptr);
    EXPECT_EQ(completions, 1);
    // Carries out deletions queued with deleteLater, so that the count below sees the window as it
    // is afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(countChildren<ProgressHUDView>(window.get()), 0);
}
