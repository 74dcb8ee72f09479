/*
 * Runs one HUD view through show, fade and teardown, posting notifications along the way. `show`
 * picks the container, builds the view and spinner or reuses those on screen, chooses the
 * indicator for the mode and fades in; `hide` fades out and ends in finishHiding, which lets the
 * view go and runs the completion handler. Both fades start from the shared `alpha_`, so a change
 * of direction goes on from the present opacity. Toasts add a timer through `delayed_`, which a
 * newer toast or a hide cancels.
 */
#include "app/Tools/ProgressHUD/ProgressHUD.h"

#include "app/Tools/ExecutorAnimation.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/ProgressHUD/ProgressHUDView.h"
#include "app/Tools/ProgressHUD/ProgressIndicatorLayer.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"

#include <QGraphicsOpacityEffect>
#include <QTextBoundaryFinder>
#include <algorithm>

const QString ProgressHUD::willAppearNotification = QStringLiteral("ProgressHUD.willAppear");
const QString ProgressHUD::didAppearNotification = QStringLiteral("ProgressHUD.didAppear");
const QString ProgressHUD::willDisappearNotification = QStringLiteral("ProgressHUD.willDisappear");
const QString ProgressHUD::didDisappearNotification = QStringLiteral("ProgressHUD.didDisappear");
const QString ProgressHUD::didReceiveMouseDownNotification = QStringLiteral("ProgressHUD.didReceiveMouseDownEvent");

ProgressHUD::ProgressHUD(qm::WindowRegistry& windows, qm::DelayedCalls& delayed, qm::NotificationCenter& notifications)
    : windows_(windows), delayed_(delayed), notifications_(notifications), alive_(std::make_shared<bool>(true))
{
    font = systemFont(18);
}

ProgressHUD::~ProgressHUD()
{
    *alive_ = false;
    delayed_.cancelAll(this);
    // A custom view belongs to its owner, so it is detached before the HUD view is deleted with
    // its children; the spinner is one of those and goes with it.
    if (indicator_ && indicator_ != spinner_)
        indicator_->setParent(nullptr);
    delete view_.data();
}

ProgressHUD& ProgressHUD::shared()
{
    static auto* hud = new ProgressHUD(qm::WindowRegistry::shared(), qm::DelayedCalls::shared(),
                                       qm::NotificationCenter::shared());
    return *hud;
}

qm::Executor& ProgressHUD::executor() const
{
    return delayed_.executor();
}

double ProgressHUD::toastHideDelay(const QString& text)
{
    // Counts graphemes, so a character made of several code units counts once. 10 of them give
    // 1.1, raised to 2 s; 50 give 3.5 s; 100 give 6.5, cut to 5 s. An empty text gets 2 s.
    int n = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ++n;
    return std::min(5.0, std::max(2.0, 0.5 + 0.06 * n));
}

QWidget* ProgressHUD::container() const
{
    if (containerView)
        return containerView.data();
    return windows_.frontWindow();
}

ProgressHUDView* ProgressHUD::view() const
{
    return view_.data();
}

bool ProgressHUD::isShowing() const
{
    // Can stay true through a fade-out, because `hidden_` is set only when the fade ends, in
    // finishHiding.
    return !hidden_ && view_ && view_->isVisible();
}

ProgressIndicatorLayer* ProgressHUD::progressIndicator() const
{
    return spinner_.data();
}

QColor ProgressHUD::foregroundColor() const
{
    switch (style) {
    case ProgressHUDStyle::light:
        return Qt::black;
    case ProgressHUDStyle::dark:
        return QColor::fromRgbF(0.95f, 0.95f, 0.95f, 1.0f);
    case ProgressHUDStyle::custom:
        break;
    }
    return customForeground;
}

QColor ProgressHUD::backgroundColor() const
{
    QColor c = style == ProgressHUDStyle::light ? QColor(Qt::white)
             : style == ProgressHUDStyle::dark  ? QColor(Qt::black)
                                                : customBackground;
    // This replaces the alpha of `customBackground` too; the clamp keeps the value in the 0 to 1
    // range that setAlphaF accepts.
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return c;
}

void ProgressHUD::post(const QString& name)
{
    notifications_.post(name, {{QStringLiteral("object"), QVariant::fromValue<QObject*>(this)}});
}

void ProgressHUD::show(const QString& message, ProgressHUDMode mode, QWidget* customView)
{
    QWidget* target = container();
    if (!target)
        return;
    mode_ = mode;
    if (hidden_ || !view_) {
        if (!view_)
            view_ = new ProgressHUDView(*this, target);
        else if (view_->parentWidget() != target)
            view_->setParent(target);
        view_->setGeometry(target->rect());
        // The spinner is given its colour at construction, so a fresh showing makes a new one in
        // the present style's colour, while a show over a HUD still on screen keeps the spinner it
        // has.
        delete spinner_.data();
        spinner_ = new ProgressIndicatorLayer(foregroundColor(), executor(), view_);
        spinner_->resize(int(spinnerSize), int(spinnerSize));
        spinner_->setupFins();
        spinner_->hide();
        view_->raise();
        hidden_ = false;
    } else if (view_->parentWidget() != target) {
        // Still showing, but another window is current now: follow it.
        view_->setParent(target);
        view_->setGeometry(target->rect());
        view_->raise();
    }
    view_->letPressesThrough(maskType == ProgressHUDMaskType::none);
    updateIndicator(customView);
    statusText_ = message;
    view_->update();
    appear(true);
}

void ProgressHUD::updateIndicator(QWidget* customView)
{
    // The previous indicator is put away whatever the new mode is. The spinner is only hidden and
    // stopped, since it stays a child of the view for later use.
    if (indicator_) {
        indicator_->hide();
        if (indicator_ == spinner_) {
            spinner_->stopAnimationTimer();
        } else {
            indicator_->setParent(nullptr); // a custom view goes back to its owner
        }
    }
    indicator_ = nullptr;
    switch (mode_) {
    case ProgressHUDMode::indeterminate:
        if (spinner_) {
            spinner_->resize(int(spinnerSize), int(spinnerSize));
            spinner_->show();
            spinner_->isRunning = true;
            spinner_->fposition = spinner_->numFins - 1; // the first step lights fin 0
            spinner_->startAnimationTimer();
            indicator_ = spinner_.data();
        }
        break;
    case ProgressHUDMode::custom:
        if (customView) {
            customView->setParent(view_);
            customView->show();
            indicator_ = customView;
        }
        break;
    default:
        break; // these draw their icon (or nothing) themselves
    }
    if (view_)
        view_->layoutContent(); // places the indicator
}

void ProgressHUD::setAlpha(double alpha)
{
    // Stored even without a view, so that the next fade has its starting value.
    alpha_ = alpha;
    if (!view_)
        return;
    if (alpha >= 1) {
        view_->setGraphicsEffect(nullptr);
    } else {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view_->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(view_);
            view_->setGraphicsEffect(effect);
        }
        effect->setOpacity(alpha);
    }
}

void ProgressHUD::appear(bool animated)
{
    post(willAppearNotification);
    useAnimation_ = animated;
    // An observer of the notification just posted may have called hide(false), which clears
    // `view_`.
    if (!view_)
        return;
    view_->update();
    view_->show();
    if (!animated) {
        setAlpha(1);
        post(didAppearNotification);
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // With the HUD already at full opacity this fades from 1 to 1: nothing changes on screen, but
    // the end of the fade still posts didAppear.
    auto fade = ExecutorAnimation::start(
        executor(), fadeSeconds, alpha_, 1,
        [this, alive](double a) {
            if (!alive.expired())
                setAlpha(a);
        },
        [this, alive] {
            if (!alive.expired())
                post(didAppearNotification);
        });
    if (fade_)
        fade_->cancel();
    // Kept so that finishHiding can cancel it; a fade-in still running would raise the opacity
    // again.
    fade_ = fade;
}

void ProgressHUD::hide(bool animated)
{
    post(willDisappearNotification);
    useAnimation_ = animated;
    // A toast timer left pending would hide the HUD a second time, possibly with a newer message
    // in it.
    delayed_.cancelAll(this);
    if (!animated) {
        setAlpha(0);
        finishHiding();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    // A show during the fade-out does not stop it: the hide is finished when the fade ends.
    ExecutorAnimation::start(
        executor(), fadeSeconds, alpha_, 0,
        [this, alive](double a) {
            if (!alive.expired())
                setAlpha(a);
        },
        [this, alive] {
            if (!alive.expired())
                finishHiding();
        });
}

void ProgressHUD::hideDelayed(std::optional<double> argument)
{
    delayed_.cancelAll(this);
    // Only an argument of exactly 0 hides without a fade: no argument or 1 gives true here, 0
    // gives false.
    hide(!(argument && *argument == 0));
}

void ProgressHUD::showToast(const QString& message, ProgressHUDMode mode)
{
    // Without this, the timer of a toast shown 1 s earlier with a delay of 2 s would hide the new
    // one after 1 s.
    delayed_.cancelAll(this);
    show(message, mode);
    delayed_.perform(this, toastHideDelay(message), [this] { hideDelayed(1); });
}

void ProgressHUD::finishHiding()
{
    if (spinner_) {
        spinner_->isRunning = false;
        spinner_->stopAnimationTimer();
        spinner_->update();
    }
    if (fade_)
        fade_->cancel();
    alpha_ = 0;
    hidden_ = true;
    if (indicator_ && indicator_ != spinner_)
        indicator_->setParent(nullptr);
    indicator_ = nullptr;
    if (ProgressHUDView* view = view_.data()) {
        // Out of the window now; destroyed on the next turn, since the hide may come from inside
        // one of the view's own event handlers (an observer of its mouse-down notification).
        view->hide();
        view->setParent(nullptr);
        view->deleteLater();
        // Cleared at once, so that a show from the completion handler builds a new view instead of
        // using one that awaits deletion.
        view_ = nullptr;
        spinner_ = nullptr;
    }
    if (completionHandler) {
        // The copy keeps the handler alive while it runs, even if it assigns a new
        // `completionHandler`.
        auto completion = completionHandler;
        completion();
    }
    statusText_.clear();
    post(didDisappearNotification);
}

void ProgressHUD::mousePressed()
{
    post(didReceiveMouseDownNotification);
    if (dismissible) {
        std::weak_ptr<bool> alive = alive_;
        // Put off until the press has been handled, since hiding without a fade lets the view go
        // at once. `useAnimation_` is read when the call runs, so it reflects the latest show or
        // hide by then.
        executor().async([this, alive] {
            if (!alive.expired())
                hide(useAnimation_);
        });
    }
}
