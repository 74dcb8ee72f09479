#pragma once

#include "app/Tools/ProgressHUD/MacProgressHUD.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

namespace qm {
class Executor;
class WindowRegistry;
} // namespace qm

// The message HUD: one small dark box with a spinner above a one-line message, centred in the
// window the user is looking at (the registry's front window: the live interview window while it
// is open, not the main window hidden behind it), for the waits of one window ("Loading...",
// "Saving..."). At most one box exists at a time: a show replaces the current one. The box is a
// child of that window (it goes with it); this object only remembers it through a QPointer.
//
// A timed hide removes only the box its own show put up, never a newer one shown meanwhile; its
// completion runs in every case, also when nothing could be shown. `shared()` uses the
// application's registry and main queue; tests make their own. Main thread only.
class HUD final {
public:
    HUD(qm::WindowRegistry& windows, qm::Executor& executor);
    static HUD& shared();

    // Shows `message` in the front window, painted at once; without a main window nothing changes.
    void show(const QString& message);
    // Shows `message`, then `duration` seconds later removes that box and runs `completion`.
    void showForDuration(const QString& message, double duration, std::function<void()> completion = {});
    // Removes the current box, if any, then runs `completion`.
    void hide(std::function<void()> completion = {});

    MacProgressHUD* current() const { return current_.data(); }

private:
    qm::WindowRegistry& windows_;
    qm::Executor& executor_;
    QPointer<MacProgressHUD> current_;
    std::shared_ptr<bool> alive_;
};
