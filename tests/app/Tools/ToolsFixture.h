#pragma once

#include "fakes/ui/UiTestApp.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

// A shown 750 × 500 main window in a registry of its own, a virtual clock with delayed calls on
// it, and a notification centre of its own.
class ToolsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        window = std::make_unique<QWidget>();
        window->resize(750, 500);
        window->setStyleSheet(QStringLiteral("background: white;"));
        window->show();
        windows.setMainWindow(window.get());
    }

    template <typename T>
    static int countChildren(QWidget* parent)
    {
        return int(parent->findChildren<T*>(Qt::FindDirectChildrenOnly).size());
    }

    qm::ManualExecutor clock;
    qm::DelayedCalls delayed{clock};
    qm::WindowRegistry windows;
    qm::NotificationCenter notes;
    std::unique_ptr<QWidget> window;
};
