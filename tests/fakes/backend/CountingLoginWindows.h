#pragma once

#include "platform/ui/LoginWindows.h"

#include <QStringList>

namespace qm {

// Counts forced returns to the login window instead of opening one, with the reason each gave.
class CountingLoginWindows final : public LoginWindows {
public:
    void showLoginClosingOthers(const QString& reason = QString()) override
    {
        ++shown;
        reasons.append(reason);
    }
    int shown = 0;
    QStringList reasons;
};

} // namespace qm
