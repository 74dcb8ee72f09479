#pragma once

#include "platform/ui/LoginWindows.h"

namespace qm {

// The login-window seam with real windows: opens the window that the login screen's factory makes
// (a placeholder until one is registered) and closes every other top-level window. Installed by
// the application at start-up through `installWidgetSeams`; lives for the whole process.
// Main thread only.
class WidgetLoginWindows final : public LoginWindows {
public:
    void showLoginClosingOthers() override;
};

} // namespace qm
