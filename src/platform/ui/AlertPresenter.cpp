#include "platform/ui/AlertPresenter.h"

#include "platform/ui/MessageBoxAlertPresenter.h"

namespace qm {

AlertPresenter& AlertPresenter::shared()
{
    static MessageBoxAlertPresenter presenter;
    return presenter;
}

void RecordingAlertPresenter::present(const Alert& alert)
{
    std::lock_guard lock(mutex_);
    alerts_.push_back(alert);
}

std::vector<Alert> RecordingAlertPresenter::alerts() const
{
    std::lock_guard lock(mutex_);
    return alerts_;
}

} // namespace qm
