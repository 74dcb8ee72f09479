#pragma once

#include "app/Backend/HttpDatas.h"
#include "fakes/backend/CountingLoginWindows.h"
#include "fakes/ui/UiTestApp.h"
#include "app/Main/ShellServices.h"
#include <QWidget> // before the HUD header, which keeps a QPointer<QWidget>
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"


#include <QApplication>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <memory>

// A screen's world of its own: a fake backend behind a real backend client, in-memory settings
// and secrets, manual clocks for the screens' delays and the client's own, a toast HUD of its own, recorded alerts, a counted login seam and a private
// notification centre.
class ScreenFixture : public ::testing::Test {
protected:
    ScreenFixture()
    {
        uiTestApp();
        defaults.setString(QStringLiteral("fuwuqi_key"), backend.baseUrl() + QStringLiteral("/api/v1"));
        http = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            defaults, secrets, httpClock, alerts, logins, backend.baseUrl(), QStringLiteral("1.0.0")});
    }

    ShellServices services() { return ShellServices{*http, defaults, secrets, executor, logins, hud, windows}; }

    // Scripts `path` to answer with the envelope {"code": code, "message": message, "data": data}.
    void reply(const QByteArray& method, const QByteArray& path, const QJsonValue& data, int code = 0,
               const QString& message = QString())
    {
        QJsonObject envelope{{QStringLiteral("code"), code}, {QStringLiteral("data"), data}};
        if (!message.isNull())
            envelope.insert(QStringLiteral("message"), message);
        backend.route(method, path, qm::FakeBackend::Reply::json(envelope));
    }

    // The requests that reached `path`, waiting until `count` of them did.
    QList<qm::FakeBackend::Request> requestsTo(const QByteArray& path, int count = 1, int timeoutMs = 5000)
    {
        QList<qm::FakeBackend::Request> found;
        qm::EventPump::until(
            [&] {
                found.clear();
                for (const auto& r : backend.requests()) {
                    if (r.path == path)
                        found << r;
                }
                return found.size() >= count;
            },
            timeoutMs);
        return found;
    }

    qm::FakeBackend backend;
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor httpClock; // the backend client's time-outs and alert delays
    qm::ManualExecutor executor;  // the screens' main queue
    qm::RecordingAlertPresenter alerts;
    qm::CountingLoginWindows logins;

    qm::NotificationCenter notifications;
    qm::WindowRegistry windows;
    qm::DelayedCalls delayed{executor};
    ProgressHUD hud{windows, delayed, notifications};
    std::unique_ptr<HttpDatas> http;
};
