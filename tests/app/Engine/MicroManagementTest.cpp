/*
 * Checks what the microphone check logs, what it shows the user and whether it asks for access,
 * for each answer the permission can give. The first test passes in a permission with a fixed
 * answer; the second uses the check's own permission and the toast handler set beforehand.
 */
#include "app/Engine/MicroManagement.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

using namespace qm;
using Status = CapturePermission::Status;

namespace {
struct FixedPermission final : CapturePermission {
    explicit FixedPermission(Status s) : answer(s) {}
    Status status() const override { return answer; }
    void requestAccess(std::function<void(bool)> completion) override
    {
        // The refusal is given inside the call, so whatever the check does with it is done before
        // the assertions run.
        ++requests;
        completion(false);
    }
    Status answer;
    int requests = 0;
};
} // namespace

TEST(MicroManagement, TellsTheUserWhenTheMicrophoneMayNotBeUsed)
{
    struct Case {
        Status status;
        QStringList logs;
        QStringList toasts;
        int requests;
    };
    const Case cases[] = {
        {Status::NotDetermined, {"没有麦克风权限"}, {"没有麦克风权限"}, 1},
        {Status::Restricted, {"没有授权麦克风"}, {"没有授权麦克风"}, 0},
        {Status::Denied, {"没有授权"}, {"没有授权"}, 0},
        {Status::Authorized, {"已经授权"}, {}, 0},
        {static_cast<Status>(42), {}, {}, 0},
    };
    for (const auto& c : cases) {
        FixedPermission permission(c.status);
        LogCapture log;
        QStringList toasts;
        MicroManagement::checkMicrophonePermission(permission, [&](const QString& t) { toasts << t; });
        EXPECT_EQ(log.lines(), c.logs) << int(c.status);
        EXPECT_EQ(toasts, c.toasts) << int(c.status);
        EXPECT_EQ(permission.requests, c.requests) << int(c.status);
    }
}

TEST(MicroManagement, OnLinuxTheApplicationMayAlwaysRecord)
{
    LogCapture log;
    QStringList toasts;
    MicroManagement::setErrorToast([&](const QString& t) { toasts << t; });
    MicroManagement::checkMicrophonePermission();
    // The handler refers to the local list, so it is taken out before the list goes away.
    MicroManagement::setErrorToast({});
    EXPECT_EQ(log.lines(), QStringList{"已经授权"});
    EXPECT_TRUE(toasts.isEmpty());
}
