/*
 * Maps the microphone permission state to a log line and, for the three states without access, an
 * error toast. The overload without arguments fetches the installed toast and the shared
 * permission, then leaves the work to the other one.
 */
#include "app/Engine/MicroManagement.h"

#include "platform/log/Log.h"

#include <mutex>

using qm::Log;
using Status = qm::CapturePermission::Status;

namespace {
std::mutex toastMutex;
// Hold toastMutex for as long as the returned reference is used.
MicroManagement::Toast& installedToast()
{
    static MicroManagement::Toast toast;
    return toast;
}
} // namespace

void MicroManagement::setErrorToast(Toast toast)
{
    std::lock_guard lock(toastMutex);
    installedToast() = std::move(toast);
}

void MicroManagement::checkMicrophonePermission()
{
    Toast toast;
    {
        // Copied under the lock but called after its release, so a toast may install another one
        // without deadlock.
        std::lock_guard lock(toastMutex);
        toast = installedToast();
    }
    checkMicrophonePermission(qm::CapturePermission::shared(), toast);
}

void MicroManagement::checkMicrophonePermission(qm::CapturePermission& permission, const Toast& errorToast)
{
    auto toast = [&](const QString& text) {
        if (errorToast)
            errorToast(text);
    };
    switch (permission.status()) {
    case Status::NotDetermined:
        toast(QStringLiteral("没有麦克风权限"));
        Log::line(QStringLiteral("没有麦克风权限"));
        // The answer is ignored, so access granted now shows only at the next check.
        permission.requestAccess([](bool) {});
        break;
    case Status::Restricted:
        toast(QStringLiteral("没有授权麦克风"));
        Log::line(QStringLiteral("没有授权麦克风"));
        break;
    case Status::Denied:
        Log::line(QStringLiteral("没有授权"));
        toast(QStringLiteral("没有授权"));
        break;
    case Status::Authorized:
        Log::line(QStringLiteral("已经授权"));
        break;
    default:
        break;
    }
}
