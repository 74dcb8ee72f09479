#pragma once

#include "app/Backend/HttpDatas.h"
#include "fakes/backend/CountingLoginWindows.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/ui/UiTestApp.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

// Destroys every window a test left (menus and other children go with their window).
inline void closeAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->parentWidget())
            windows.append(w);
    }
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

// A page under test: the real backend client pointed at a fake backend, settings in a temporary
// file, secrets of its own, a virtual clock and recorded alerts; windows are closed afterwards.
class PageFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        ASSERT_TRUE(folder.isValid());
        defaults.setString(QStringLiteral("fuwuqi_key"), backend.baseUrl() + QStringLiteral("/api/v1"));
        client = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            defaults, secrets, httpClock, clientAlerts, logins, backend.baseUrl(), QStringLiteral("9.8.7")});
    }

    void TearDown() override
    {
        closeAllWindows();
        settle();
    }

    // A shown top-level window to put a page in.
    QWidget* hostWindow(QSize size = QSize(750, 500))
    {
        auto* window = new QWidget;
        window->resize(size);
        window->show();
        window->activateWindow();
        return window;
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }

    // The backend's reply envelope with code 0 around `data`.
    static qm::FakeBackend::Reply envelope(const QJsonValue& data, const QString& message = QString())
    {
        return qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"message", message}, {"data", data}});
    }

    static qm::FakeBackend::Reply refused(const QString& message = QStringLiteral("服务繁忙"))
    {
        return qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", message}, {"data", QJsonValue::Null}});
    }

    QTemporaryDir folder;
    qm::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::ManualExecutor httpClock; // the backend client's time-outs and alert delays
    qm::ManualExecutor executor;  // the screens' main queue
    qm::RecordingAlertPresenter clientAlerts;
    qm::CountingLoginWindows logins; // tests that open real login windows install their own
    qm::FakeBackend backend;
    std::unique_ptr<HttpDatas> client;
};
