#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>

class ExecutorAnimation;

namespace qm {
class Executor;
class WindowRegistry;
} // namespace qm

// Shows one ready-made view (a prompt, a card, a picker) in the middle of a window over a dimmed
// backdrop, fading both in over 0.25 s, and fades them out again when asked. A container is made
// for each showing and deletes itself once its fade-out ends; the content belongs to its owner
// and is handed back (unparented) then. Nothing closes it by itself: no time-out, no click on the
// backdrop, no key; the shown view's buttons call `dismissFromKeyWindow`, which finds the first
// pop-up among the key window's children by its name "MYCenterPopView". The fades run on the
// given executor (the main queue by default). Main thread only.
class MYCenterPopView : public QWidget {
    Q_OBJECT
public:
    static constexpr double fadeSeconds = 0.25;
    static const QString identifier; // "MYCenterPopView"

    explicit MYCenterPopView(qm::Executor& executor, QWidget* parent = nullptr);
    MYCenterPopView();

    QWidget* contentView() const { return contentView_.data(); }
    bool enableGes = true; // read by nothing: a click on the backdrop never closes the pop-up

    // Shows `content` centred over `host`'s content area (keeping the content's size), front-most
    // in the host. A menu bar of the host's own stays uncovered and usable.
    virtual void show(QWidget* content, QWidget* host);
    // Fades out, then takes the content out and deletes the container.
    virtual void dismiss();

    // In the registry's key window: a new pop-up with `content`; nothing without a key window.
    static MYCenterPopView* showInKeyWindow(QWidget* content, qm::WindowRegistry& windows, qm::Executor& executor);
    static MYCenterPopView* showInKeyWindow(QWidget* content);
    // Dismisses the first (back-most) pop-up of the key window, if there is one.
    static void dismissFromKeyWindow(qm::WindowRegistry& windows);
    static void dismissFromKeyWindow();

    double backdropAlpha() const { return backdropAlpha_; }
    double contentAlpha() const { return contentAlpha_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setAlphas(double backdrop, double content);

    qm::Executor& executor_;
    QPointer<QWidget> contentView_;
    double backdropAlpha_ = 0;
    double contentAlpha_ = 1;
    std::shared_ptr<ExecutorAnimation> fade_;
    std::shared_ptr<bool> alive_;
};
