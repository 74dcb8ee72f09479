#pragma once

#include "platform/ui/AlertPresenter.h"

#include <memory>

namespace qm {

// Alerts as application-modal message boxes that do not block the caller's event loop, one at a
// time: an alert presented while another is on screen waits, in order, until that one is answered
// or closed. Main thread only; installed by the application for the whole process. Alerts still
// waiting when the presenter goes are dropped; the box on screen stays until it is answered.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    MessageBoxAlertPresenter();
    ~MessageBoxAlertPresenter() override;

    void present(const Alert& alert) override;

private:
    struct Queue;
    static void showNext(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

} // namespace qm
