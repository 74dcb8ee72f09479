#pragma once

#include "platform/ui/AlertPresenter.h"

namespace qm {

// Alerts as application-modal message boxes that do not block the caller's event loop.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert) override;
};

} // namespace qm
