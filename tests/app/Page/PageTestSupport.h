#pragma once

#include "app/Main/ScreenFixture.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"

#include <QApplication>
#include <QJsonObject>
#include <QPointer>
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

// An account page under test: the screen fixture's backend client over a fake backend, settings
// and secrets of its own, virtual clocks and recorded alerts; windows are closed afterwards.
class AccountPageFixture : public ScreenFixture {
protected:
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
};

