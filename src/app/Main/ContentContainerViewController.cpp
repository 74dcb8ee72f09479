/*
 * Switches between pages that share one grid cell, creating each through the factory when its tag
 * is first asked for. The logout tag takes another path: a server request, a toast, then a delayed
 * return to the login window. That path works on a copy of the services and never touches the
 * container again.
 */
#include "app/Main/ContentContainerViewController.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/UserBaseModel.h"
#include <QWidget> // before the HUD header, which keeps a QPointer<QWidget>
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Executor.h"
#include "platform/log/Log.h"
#include "platform/ui/LoginWindows.h"

#include <QGridLayout>

ContentContainerViewController::ContentContainerViewController(QWidget* parent)
    : ContentContainerViewController(ShellServices::shared(), &MainPages::make, parent)
{
}

ContentContainerViewController::ContentContainerViewController(ShellServices services, MainPages::Factory pages,
                                                               QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , pages_(std::move(pages))
    , layout_(new QGridLayout(this))
{
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    // Runs last because it needs the factory and the layout; the start page therefore exists as
    // soon as the container does.
    showPage(MainPages::StartPage);
}

void ContentContainerViewController::showPage(int type)
{
    // Tested before anything is hidden, so the current page stays visible while the logout request
    // runs.
    if (type == MainPages::Logout) {
        logout();
        return;
    }
    if (currentVC_)
        currentVC_->hide();

    // The map holds plain pointers. Adding a page to the layout makes it a child of the container,
    // which deletes it, so no other code may delete a cached page.
    QWidget* page = viewControllers_.value(type, nullptr);
    if (!page) {
        page = pages_(type);
        viewControllers_.insert(type, page);
        layout_->addWidget(page, 0, 0);
    }
    page->show();
    currentVC_ = page;
}

void ContentContainerViewController::logout()
{
    // A local copy is captured instead of `this`, since the container may be destroyed before the
    // reply or the 0.25 s delay is over.
    const ShellServices services = services_;
    // The outcome is not looked at: the local logout completes after a refusal or a transport
    // failure just as after success.
    services.http.request(QStringLiteral("/user/logout"), HttpDatas::Method::Post, std::nullopt,
                          [services](ResponseState, const std::optional<QJsonValue>&, const std::optional<QString>&) {
                              services.hud.showToast(QStringLiteral("账号已退出登录"));
                              services.main.after(0.25, [services] { returnToLogin(services); });
                          });
}

void ContentContainerViewController::returnToLogin(const ShellServices& services)
{
    qm::Log::line(QStringLiteral("======="));
    // With the token and the auto-login flag removed, the next launch opens the login window
    // instead of logging in by itself.
    services.http.removeLoginToken();
    services.defaults.remove(QStringLiteral("isAutoLogin"));
    UserBaseModel::store(services.defaults, std::nullopt);
    services.loginWindows.showLoginClosingOthers();
}
