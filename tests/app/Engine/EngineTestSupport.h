#pragma once

#include "app/Backend/BackendTestSupport.h"
#include "app/Backend/HttpDatas.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/AlertPresenter.h"

#include <memory>

// A backend client of its own (memory settings and secrets, virtual time for its alerts, recorded
// alerts, no login windows) talking to a fake backend, which is also the process's API base.
struct EngineBackend {
    EngineBackend()
    {
        testApp();
        apiBaseURL() = fake.baseUrl();
        http = std::make_unique<HttpDatas>(
            HttpDatas::Collaborators{defaults, secrets, alertClock, alerts, logins, fake.baseUrl(), "9.8.7"});
    }

    // Waits until the backend client has handled `n` replies in all (it logs each one).
    static bool waitForReplies(const qm::LogCapture& log, int n)
    {
        return qm::EventPump::until([&] {
            int handled = 0;
            for (const auto& line : log.lines())
                handled += line.startsWith(QStringLiteral("🍺result:")) || line.startsWith(QStringLiteral("请求错误"));
            return handled >= n;
        });
    }

    qm::FakeBackend fake;
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor alertClock;
    qm::RecordingAlertPresenter alerts;
    RecordingLoginWindows logins;
    std::unique_ptr<HttpDatas> http;
};
