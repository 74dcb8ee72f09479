#pragma once

#include "app/Backend/HttpDatas.h"
#include "app/Main/BaseViewController.h"

#include <QPointer>

class CustomButton;
class QLabel;
class VersionForceAlertView;

namespace qm {
class AlertPresenter;
}

// The About page (sidebar tag 5): the logo, the name and the installed version. It carries the
// version check against the backend ("/operation/version"), whose answer is an alert that this is
// the latest version or the new-version overlay laid over the page. The check belongs to the
// page's check button, which the page keeps hidden; the check runs whenever that button's action
// `checkForUpdates` is sent.
//
// Main thread only. Created once by the page container, which keeps it; the overlay is created on
// first use, lives as long as the page and is owned by it while it is off the page.
class AboutMeViewController : public BaseViewController {
    Q_OBJECT
public:
    // The application's page: the shared backend client and alerts, and this build's version.
    explicit AboutMeViewController(QWidget* parent = nullptr);
    AboutMeViewController(HttpDatas& http, qm::AlertPresenter& alerts, QString installedVersion,
                          QWidget* parent = nullptr);
    ~AboutMeViewController() override;

    CustomButton* sureBtn();
    VersionForceAlertView* tipView();
    QLabel* versionLabel() const { return versionLabel_; }

    // The check button's action: asks the backend for the newest release.
    void checkForUpdates();
    // The check's answer.
    void handleVersion(ResponseState state, const std::optional<QJsonValue>& json);

protected:
    void setupUI() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    HttpDatas& http_;
    qm::AlertPresenter& alerts_;
    QString installedVersion_;
    QPointer<CustomButton> sureBtn_;
    QPointer<VersionForceAlertView> tipView_;
    QLabel* versionLabel_ = nullptr;
};
