/*
 * Grants capture access to whoever asks, running a given completion before requestAccess returns;
 * both answers are virtual, so a subclass can replace them.
 */
#include "platform/audiotoolbox/CapturePermission.h"

namespace qm {

CapturePermission::Status CapturePermission::status() const
{
    return Status::Authorized;
}

void CapturePermission::requestAccess(std::function<void(bool granted)> completion)
{
    if (completion)
        completion(true);
}

CapturePermission& CapturePermission::shared()
{
    static CapturePermission permission;
    return permission;
}

} // namespace qm
