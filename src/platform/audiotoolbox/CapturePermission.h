#pragma once

#include <functional>

namespace qm {

// Whether the application may record audio. Linux desktops grant every application the capture
// devices, so the shared permission always answers "authorised"; tests substitute the other answers.
class CapturePermission {
public:
    enum class Status { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

    virtual ~CapturePermission() = default;
    virtual Status status() const;
    // Asks the user (where a platform asks); `completion` receives the answer.
    virtual void requestAccess(std::function<void(bool granted)> completion);

    static CapturePermission& shared();
};

} // namespace qm
