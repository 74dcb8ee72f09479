#pragma once

#include "platform/ui/LoginWindows.h"

namespace qm {

// Counts forced returns to the login window instead of opening one.
class CountingLoginWindows final : public LoginWindows {
public:
    void showLoginClosingOthers() override { ++shown; }
    int shown = 0;
};

} // namespace qm
