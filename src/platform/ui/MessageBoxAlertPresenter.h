#pragma once

#include "platform/ui/AlertPresenter.h"

#include <memory>

namespace qm {

class WindowRegistry;

// Alerts as application-modal message boxes that do not block the caller's event loop (an alert
// with an owner is not modal, and closes when its owner goes; while the live interview window is
// up, no alert blocks it, see `WindowRegistry::setInterviewWindow`), one at a time: an alert presented while another is on screen waits, in order, until that one is answered
// or closed. Each box opens over the window the user is looking at (the registry's front window,
// the live interview window while it is open): transient for it, centred on it, above it also
// when it stays on top, and with the keyboard focus. The box is not that window's child, so that
// it outlives a window that closes meanwhile. Main thread only; installed by the application for
// the whole process. Alerts still waiting when the presenter goes are dropped; the box on screen
// stays until it is answered.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    explicit MessageBoxAlertPresenter(WindowRegistry& windows);
    MessageBoxAlertPresenter(); // over the application's registry
    ~MessageBoxAlertPresenter() override;

    void present(const Alert& alert) override;

private:
    struct Queue;
    static void showNext(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> queue_;
};

} // namespace qm
