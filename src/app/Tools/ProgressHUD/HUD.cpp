#include "app/Tools/ProgressHUD/HUD.h"

#include "app/Tools/ProgressHUD/MacProgressHUD.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/WindowRegistry.h"

#include <QLabel>

HUD::HUD(qm::WindowRegistry& windows, qm::Executor& executor)
    : windows_(windows), executor_(executor), alive_(std::make_shared<bool>(true))
{
}

HUD& HUD::shared()
{
    static HUD hud(qm::WindowRegistry::shared(), qm::MainQueue::shared());
    return hud;
}

void HUD::show(const QString& message)
{
    QWidget* window = windows_.frontWindow();
    if (!window)
        return;
    delete current_.data();
    auto* box = new MacProgressHUD(executor_, window);
    box->messageLabel()->setText(message);
    box->show();
    box->raise();
    current_ = box;
    // On screen before the caller goes on: a close sequence does its slow work right after.
    if (window->isVisible())
        box->repaint();
}

void HUD::showForDuration(const QString& message, double duration, std::function<void()> completion)
{
    // Only this show's box is this hide's to remove: not a newer one, nor an older one that stayed
    // because there was no window to show this one in.
    QPointer<MacProgressHUD> mine;
    if (windows_.frontWindow()) {
        show(message);
        mine = current_;
    }
    std::weak_ptr<bool> alive = alive_;
    executor_.after(duration, [this, alive, mine, completion = std::move(completion)] {
        if (!alive.expired() && mine && mine == current_) {
            delete current_.data();
            current_ = nullptr;
        }
        if (completion)
            completion();
    });
}

void HUD::hide(std::function<void()> completion)
{
    delete current_.data();
    current_ = nullptr;
    if (completion)
        completion();
}
