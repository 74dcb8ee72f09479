#include "platform/log/LogCapture.h"
#include "fakes/backend/CountingLoginWindows.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <gtest/gtest.h>

// The seams that the backend client reaches without widgets.

TEST(AlertSeam, SharedForwardsToTheInstalledPresenterEvenWhenTakenBeforeTheInstallation)
{
    // Taken before the installation, so the shared object has to look up the installed presenter
    // at each call.
    qm::AlertPresenter& shared = qm::AlertPresenter::shared();
    qm::RecordingAlertPresenter recorder;
    qm::AlertPresenter::install(&recorder);
    shared.present(qm::Alert{QStringLiteral("网络错误"), QStringLiteral("/user/login"), {QStringLiteral("确定")}, {}, true});
    // The recorder is a local, so it must be uninstalled before it goes out of scope.
    qm::AlertPresenter::install(nullptr);

    ASSERT_EQ(recorder.alerts().size(), 1u);
    EXPECT_EQ(recorder.alerts()[0].messageText, QStringLiteral("网络错误"));
}

TEST(AlertSeam, WithNothingInstalledTheAlertIsLoggedNotLost)
{
    qm::LogCapture log;
    qm::AlertPresenter::shared().present(qm::Alert{QStringLiteral("余额不足"), {}, {QStringLiteral("确定")}, {}, true});
    EXPECT_TRUE(log.contains(QStringLiteral("余额不足")));
}

TEST(LoginSeam, SharedForwardsToTheInstalledWindowsAndNeverToItself)
{
    qm::CountingLoginWindows windows;
    qm::LoginWindows::install(&windows);
    qm::LoginWindows::shared().showLoginClosingOthers();
    qm::LoginWindows::install(&qm::LoginWindows::shared()); // ignored: would forward to itself
    qm::LoginWindows::shared().showLoginClosingOthers();
    qm::LoginWindows::install(nullptr);

    // A count of 2 shows that the ignored install also left the earlier one in place.
    EXPECT_EQ(windows.shown, 2);
    qm::LogCapture log;
    qm::LoginWindows::shared().showLoginClosingOthers();
    EXPECT_EQ(log.lines().size(), 1);
}
