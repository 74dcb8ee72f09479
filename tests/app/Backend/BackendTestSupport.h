/*
 * Runs the HTTP client against fakes and records what its completions receive. SetUp stores the
 * fake server's address in the settings and then builds the client; into() turns a CallResult into
 * a completion, and call() sends a request and pumps the event loop until that completion has run.
 * Extra clients built by a test can share the same settings, secrets and executor.
 */
#pragma once

#include "app/Backend/HttpDatas.h"
#include "fakes/backend/CoreTestApp.h"
#include "fakes/backend/CountingLoginWindows.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>

// What a completion received.
struct CallResult {
    int calls = 0;
    ResponseState state = ResponseState::Success;
    std::optional<QJsonValue> reply;
    std::optional<QString> message;
};

// A client with its own settings, secrets, virtual clock, alert recorder and login seam, pointed
// at a fake backend through the "fuwuqi_key" override.
class ClientFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreTestApp();
        defaults.setString(QStringLiteral("fuwuqi_key"), backend.baseUrl() + QStringLiteral("/api/v1"));
        client = makeClient();
    }

    std::unique_ptr<HttpDatas> makeClient(const QString& version = QStringLiteral("9.8.7"))
    {
        return std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            defaults, secrets, executor, alerts, logins, backend.baseUrl(), version});
    }

    // A completion that records into `result`.
    static HttpDatas::Completion into(CallResult& result)
    {
        // The result is captured by reference, so it must outlive the request.
        return [&result](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>& message) {
            ++result.calls;
            result.state = state;
            result.reply = reply;
            result.message = message;
        };
    }

    // Makes the call and runs the event loop until its completion ran.
    CallResult call(const QString& path, HttpDatas::Method method = HttpDatas::Method::Get,
                    const std::optional<QJsonObject>& parameters = std::nullopt)
    {
        CallResult result;
        client->request(path, method, parameters, into(result));
        // EXPECT is used because an ASSERT can't leave a function that returns a value; after a
        // timeout the caller gets a result with calls still 0.
        EXPECT_TRUE(qm::EventPump::until([&] { return result.calls > 0; })) << "no completion for " << path.toStdString();
        return result;
    }


    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    // Built on secretFile, so it has to be declared after it.
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor executor;
    qm::RecordingAlertPresenter alerts;
    qm::CountingLoginWindows logins;
    qm::FakeBackend backend;
    // Declared last and so destroyed first, while the collaborators it was given still exist.
    std::unique_ptr<HttpDatas> client;
};
