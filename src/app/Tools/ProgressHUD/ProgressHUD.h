#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class ExecutorAnimation;
class ProgressHUDView;
class ProgressIndicatorLayer;
class QWidget;

namespace qm {
class DelayedCalls;
class Executor;
class NotificationCenter;
class WindowRegistry;
} // namespace qm

enum class ProgressHUDMode { custom, indeterminate, determinate, info, success, error, text };
enum class ProgressHUDStyle { custom, light, dark };
enum class ProgressHUDMaskType { custom, none, clear, black };
enum class ProgressHUDPosition { top, center, bottom };

// The application's one heads-up display for short messages: toasts (a text in a dark rounded box
// in the lower part of the window the user is looking at, hidden after `toastHideDelay`) and the
// busy indicator (a spinner above a text, until the caller hides it).
//
// The HUD is this controller plus a view (`ProgressHUDView`) that it places over the registry's
// front window at each show (the live interview window while it is open), following whichever
// window is current then. The view is a child of that window: when the window goes (a login
// replaces it), the view goes with it and nothing dangles; the controller stays, shows nothing,
// and pending hides and their completions still run. Delayed hides are calls of `DelayedCalls`
// aimed at this controller; fades and the spinner run on the executor (virtual time in tests).
//
// `shared()` is made on first use and lives for the process; tests make their own with their own
// registry, clock and notification centre. Main thread only.
class ProgressHUD final : public QObject {
    Q_OBJECT
public:
    static constexpr double fadeSeconds = 0.2;

    ProgressHUD(qm::WindowRegistry& windows, qm::DelayedCalls& delayed, qm::NotificationCenter& notifications);
    ~ProgressHUD() override;

    static ProgressHUD& shared();

    // Configuration (defaults as the toolkit's one HUD uses them).
    ProgressHUDStyle style = ProgressHUDStyle::dark;
    QColor customForeground = Qt::white;
    QColor customBackground = Qt::black;
    ProgressHUDMaskType maskType = ProgressHUDMaskType::none;
    QColor maskColor = QColor(0, 0, 0, 153);
    ProgressHUDPosition position = ProgressHUDPosition::bottom;
    QPointer<QWidget> containerView; // none: the registry's front window
    QFont font;                       // the system font at 18
    double opacity = 0.9;
    double spinnerSize = 60;
    double margin = 18;
    double padding = 4;
    double cornerRadius = 15;
    bool dismissible = false;
    double progress = 0;
    double minimumDismissTimeInterval = 2;
    double maximumDismissTimeInterval = 5;
    std::function<void()> completionHandler; // runs after every hide

    // Shows `message` with `mode` (the view of a `custom` mode in `customView`). Without a
    // container nothing happens.
    void show(const QString& message, ProgressHUDMode mode, QWidget* customView = nullptr);
    // Hides, fading over 0.2 s when `animated`; cancels every pending delayed hide.
    void hide(bool animated = true);
    // The delayed hide: cancels every other pending delayed call aimed at the HUD, then hides,
    // without fading only when `argument` is the number 0.
    void hideDelayed(std::optional<double> argument);
    // A toast: shows `message` with `mode` and hides it after `toastHideDelay(message)`. Any hide
    // still pending from an earlier toast is cancelled first, so an earlier deadline never cuts a
    // later toast short.
    void showToast(const QString& message, ProgressHUDMode mode = ProgressHUDMode::text);

    // min(5, max(2, 0.5 + 0.06 × n)) seconds, n the number of user-perceived characters.
    static double toastHideDelay(const QString& text);

    // Where the view goes: `containerView` when set, else the registry's front window; none when neither.
    QWidget* container() const;

    // What is on screen (for owners and tests).
    ProgressHUDView* view() const;
    bool isShowing() const;
    ProgressHUDMode mode() const { return mode_; }
    QString statusText() const { return statusText_; }
    bool useAnimation() const { return useAnimation_; }
    QWidget* indicator() const { return indicator_.data(); }
    ProgressIndicatorLayer* progressIndicator() const;
    double alpha() const { return alpha_; }

    QColor foregroundColor() const;
    QColor backgroundColor() const;

    qm::Executor& executor() const;

    // Notification names, posted with {"object": <address of this HUD>}.
    static const QString willAppearNotification;
    static const QString didAppearNotification;
    static const QString willDisappearNotification;
    static const QString didDisappearNotification;
    static const QString didReceiveMouseDownNotification;

private:
    friend class ProgressHUDView;
    void updateIndicator(QWidget* customView);
    void appear(bool animated);
    void finishHiding();
    void setAlpha(double alpha);
    void post(const QString& name);
    void mousePressed(); // from the view

    qm::WindowRegistry& windows_;
    qm::DelayedCalls& delayed_;
    qm::NotificationCenter& notifications_;
    QPointer<ProgressHUDView> view_;
    QPointer<QWidget> indicator_;
    QPointer<ProgressIndicatorLayer> spinner_;
    ProgressHUDMode mode_ = ProgressHUDMode::indeterminate;
    QString statusText_;
    bool useAnimation_ = true;
    double alpha_ = 0;
    bool hidden_ = true;
    std::shared_ptr<ExecutorAnimation> fade_;
    std::shared_ptr<bool> alive_;
};
