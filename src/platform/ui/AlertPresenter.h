#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>
#include <mutex>

namespace qm {

// One alert as the system shows it: a message, an informative line, one or more buttons and an icon
// taken from the application's images (a caution icon when the image is missing).
struct Alert {
    QString messageText;
    QString informativeText;
    QStringList buttons{QStringLiteral("确定")};
    QString iconName;
    bool warning = true;
    // What the alert is about, when it concerns one window's work rather than the whole
    // application: such an alert blocks no window (the user may still close the window it is
    // about), and it goes, shown or waiting, when its owner is destroyed.
    QPointer<QObject> owner;
    // Called once the alert is on screen; never for one that goes before its turn comes (its
    // owner went while another alert was up), so that what follows it can tell whether the user
    // saw it.
    std::function<void()> shown;
};

// Shows alerts. The interface needs no widgets, so that the backend client can raise alerts
// without linking them; the application installs the message-box presenter at start-up.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert without blocking the caller. Main thread only.
    virtual void present(const Alert& alert) = 0;

    // The application's presenter: forwards to the installed one (the application-modal message
    // boxes once the application has started); with none installed the alert is only logged.
    static AlertPresenter& shared();
    // Installs the presenter behind `shared()`; null uninstalls. The caller keeps ownership and
    // keeps it alive while installed. Main thread only.
    static void install(AlertPresenter* presenter);
};

// Keeps every alert instead of showing it (tests).
class RecordingAlertPresenter final : public AlertPresenter {
public:
    void present(const Alert& alert) override;
    std::vector<Alert> alerts() const;

private:
    mutable std::mutex mutex_;
    std::vector<Alert> alerts_;
};

} // namespace qm
