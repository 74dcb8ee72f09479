/*
 * Holds the login factory and the installed implementation for the whole process, and passes a
 * login request from the shared base object on to that implementation.
 */
#include "platform/ui/LoginWindows.h"

#include "platform/log/Log.h"

namespace qm {

namespace {
LoginWindows::Factory& registeredFactory()
{
    // Built on first use, so registering does not depend on the order in which other statics are
    // initialised.
    static LoginWindows::Factory f;
    return f;
}

LoginWindows*& installed()
{
    static LoginWindows* windows = nullptr;
    return windows;
}
} // namespace

LoginWindows& LoginWindows::shared()
{
    static LoginWindows windows;
    return windows;
}

void LoginWindows::setFactory(Factory f)
{
    registeredFactory() = std::move(f);
}

const LoginWindows::Factory& LoginWindows::factory()
{
    return registeredFactory();
}

void LoginWindows::install(LoginWindows* windows)
{
    if (windows == &shared())
        return; // it would forward to itself
    installed() = windows;
}

void LoginWindows::showLoginClosingOthers(const QString& reason)
{
    LoginWindows* target = installed();
    // Reached with the target equal to this when an installed object runs the base method;
    // forwarding then would recurse without end.
    if (target && target != this) {
        target->showLoginClosingOthers(reason);
        return;
    }
    Log::line(QStringLiteral("登录窗口未打开: 界面尚未启动"));
}

} // namespace qm
