#include "platform/ui/AlertPresenter.h"

#include "platform/log/Log.h"

namespace qm {

namespace {
AlertPresenter*& installed()
{
    static AlertPresenter* presenter = nullptr;
    return presenter;
}

// What `shared()` hands out: it stays the same object whatever is installed later, so callers may
// keep the reference from before the installation.
class ForwardingAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert) override
    {
        if (AlertPresenter* target = installed()) {
            target->present(alert);
            return;
        }
        Log::line(QStringLiteral("提示框未显示: %1 %2").arg(alert.messageText, alert.informativeText));
    }
};
} // namespace

AlertPresenter& AlertPresenter::shared()
{
    static ForwardingAlertPresenter presenter;
    return presenter;
}

void AlertPresenter::install(AlertPresenter* presenter)
{
    if (presenter == &shared())
        return; // it would forward to itself
    installed() = presenter;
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
