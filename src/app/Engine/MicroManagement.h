#pragma once

#include "platform/audiotoolbox/CapturePermission.h"

#include <QString>
#include <functional>

// Checks, before a microphone interview, whether the application may record, and tells the user
// with an error toast when it may not. The interview is set up whatever the answer.
class MicroManagement {
public:
    using Toast = std::function<void(const QString& text)>;

    static void checkMicrophonePermission();
    static void checkMicrophonePermission(qm::CapturePermission& permission, const Toast& errorToast);

    // How the application shows an error toast; until one is installed toasts are not shown.
    static void setErrorToast(Toast toast);
};
