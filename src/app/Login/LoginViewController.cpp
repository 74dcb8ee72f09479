#include "app/Login/LoginViewController.h"

#include "app/Main/AppWindow.h"
#include "platform/ui/LoginWindows.h"

LoginViewController::LoginViewController(QWidget* parent)
    : QWidget(parent)
{
}

AppWindow* LoginViewController::makeLoginWindow()
{
    auto* window = new AppWindow(new LoginViewController());
    window->setContentSize(QSize(510, 480));
    window->setWindowTitle(QStringLiteral("登录"));
    window->centre();
    return window;
}

void LoginViewController::registerLoginWindowFactory()
{
    qm::LoginWindows::setFactory([]() -> QWidget* { return makeLoginWindow(); });
}
