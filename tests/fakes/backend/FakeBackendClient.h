#pragma once

#include "app/Backend/HttpDatas.h"
#include "fakes/backend/CoreTestApp.h"
#include "fakes/backend/CountingLoginWindows.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/AlertPresenter.h"

#include <memory>

namespace qm {

// A backend client of its own (memory settings and secrets, virtual time for its alerts, recorded
// alerts, counted login windows) talking to a fake backend, which is also the process's API base.
struct FakeBackendClient {
    FakeBackendClient()
    {
        coreTestApp();
        apiBaseURL() = fake.baseUrl();
        http = std::make_unique<HttpDatas>(
            HttpDatas::Collaborators{defaults, secrets, alertClock, alerts, logins, fake.baseUrl(), "9.8.7"});
    }

    // Waits until the backend client has handled `n` replies in all (it logs each one).
    static bool waitForReplies(const LogCapture& log, int n)
    {
        return EventPump::until([&] {
            int handled = 0;
            for (const auto& line : log.lines())
                handled += line.startsWith(QStringLiteral("🍺result:")) || line.startsWith(QStringLiteral("请求错误"));
            return handled >= n;
        });
    }

    // Waits until the backend client has handled every request it has sent so far (it logs each
    // request and each reply or failure).
    static bool waitUntilEveryRequestIsHandled(const LogCapture& log)
    {
        return EventPump::until([&] {
            int sent = 0;
            int handled = 0;
            for (const auto& line : log.lines()) {
                sent += line.startsWith(QStringLiteral("🚀url:"));
                handled += line.startsWith(QStringLiteral("🍺result:")) || line.startsWith(QStringLiteral("请求错误"));
            }
            return sent == handled;
        });
    }

    FakeBackend fake;
    UserDefaults defaults{QString()};
    UserDefaults secretFile{QString()};
    DefaultsSecretStore secrets{secretFile};
    ManualExecutor alertClock;
    RecordingAlertPresenter alerts;
    CountingLoginWindows logins;
    std::unique_ptr<HttpDatas> http;
};

} // namespace qm
