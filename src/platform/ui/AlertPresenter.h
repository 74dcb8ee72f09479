#pragma once

#include <QString>
#include <QStringList>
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
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows the alert without blocking the caller. Main thread only.
    virtual void present(const Alert& alert) = 0;

    // The application's presenter (application-modal message boxes).
    static AlertPresenter& shared();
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
