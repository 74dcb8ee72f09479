#pragma once

#include "platform/ui/LoginWindows.h"

namespace qm {

class AlertPresenter;

// The login-window seam with real windows: opens the window that the login screen's factory makes
// (a placeholder until one is registered) and closes every other top-level window, hidden ones
// included, in a way no window can refuse (each is told first with a `ForcedCloseEvent`).
// Installed by the application at start-up through `installWidgetSeams`; lives for the whole
// process. Main thread only.
class WidgetLoginWindows final : public LoginWindows {
public:
    // `alerts` says the reason of a logout over the login window; by default the shared presenter.
    explicit WidgetLoginWindows(AlertPresenter* alerts = nullptr) : alerts_(alerts) {}

    void showLoginClosingOthers(const QString& reason = QString()) override;

    // Tells every top-level window but `keep` (and `keep`'s own) that it is being closed, then
    // closes it; a window that refuses is hidden, and deleted when it deletes on close.
    static void closeEveryWindowBut(QWidget* keep);

private:
    AlertPresenter* alerts_;
};

} // namespace qm
