/*
 * Holds the one installed factory and forwards each request for a captcha window to it.
 */
#include "app/Login/CaptchaWindows.h"

#include "platform/log/Log.h"

namespace {
// Built on first use, so `setFactory` also works from another file's static initializer.
CaptchaWindows::Factory& installed()
{
    static CaptchaWindows::Factory factory;
    return factory;
}
} // namespace

void CaptchaWindows::setFactory(Factory factory)
{
    installed() = std::move(factory);
}

bool CaptchaWindows::hasFactory()
{
    return static_cast<bool>(installed());
}

QWidget* CaptchaWindows::open(QWidget* over, OnValidate onValidate)
{
    if (!installed()) {
        qm::Log::line(QStringLiteral("❌ 验证码窗口不可用"));
        return nullptr;
    }
    return installed()(over, std::move(onValidate));
}
