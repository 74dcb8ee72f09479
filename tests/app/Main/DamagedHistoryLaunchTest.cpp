// ctest-labels: ui
#include "../Store/DamagedFiles.h"

#include "app/Main/AppDelegate.h"
#include "app/Main/AppWindow.h"
#include "app/Store/HistoryStore.h"
#include "fakes/backend/EventPump.h"
#include "fakes/ui/UiTestApp.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/LogCapture.h"
#include "platform/paths/Paths.h"
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// The application starts over a history file that is damaged, locked by another process or
// read-only: its first window still opens, the store says what is wrong in the log, and the file
// is left byte for byte as it was.

using namespace damaged;

namespace {

class DamagedHistoryLaunch : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        ASSERT_TRUE(folder.isValid());
        qm::WindowRegistry::shared().setMainWindow(nullptr);
        // A history with one interview, closed again before the launch.
        HistoryRecord record;
        record.id = 1700000000;
        record.title = record.audioFileName = QStringLiteral("AI面试");
        record.historyFileName = QStringLiteral("kept");
        ASSERT_TRUE(HistoryStore(paths).insertHistory(record));
    }

    void TearDown() override
    {
        delegate.reset();
        store.reset();
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->parentWidget())
                windows.append(w);
        }
        for (const QPointer<QWidget>& w : windows)
            delete w.data();
        qm::WindowRegistry::shared().setMainWindow(nullptr);
    }

    QString databasePath() const
    {
        return QDir(paths.documents()).filePath(QString::fromUtf8(HistoryStore::directoryName) + "/history.sqlite");
    }

    // Launches as the application does (history store first, then the first window) and returns
    // the first window.
    QWidget* launch()
    {
        log.clear();
        delegate = std::make_unique<AppDelegate>(AppDelegate::Collaborators{
            defaults, secrets, qm::WindowRegistry::shared(),
            [this] { store = std::make_unique<HistoryStore>(paths); },
            [] { return new QWidget; },
            [] {
                auto* login = new QWidget;
                login->setObjectName(QStringLiteral("login"));
                return login;
            }});
        delegate->launch();
        qm::EventPump::flush();
        QApplication::processEvents();
        return delegate->window();
    }

    // The first window is the login window, on screen; the store reported the file at opening.
    void expectLaunched(QWidget* window)
    {
        auto* app = qobject_cast<AppWindow*>(window);
        ASSERT_NE(app, nullptr) << "no first window";
        EXPECT_TRUE(app->isVisible());
        ASSERT_NE(app->contentViewController(), nullptr);
        EXPECT_EQ(app->contentViewController()->objectName(), QStringLiteral("login"));
        EXPECT_EQ(app->windowTitle(), QStringLiteral("登录"));
        EXPECT_TRUE(log.contains(QStringLiteral("数据库初始化失败："))) << log.joined().toStdString();
    }

    QTemporaryDir folder;
    qm::UserDefaults defaults { folder.filePath(QStringLiteral("defaults.json")) };
    qm::UserDefaults secretFile { QString() };
    qm::DefaultsSecretStore secrets { secretFile };
    qm::Paths paths { folder.filePath(QStringLiteral("Documents")) };
    qm::LogCapture log;
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(DamagedHistoryLaunch, ADamagedFileStillOpensTheFirstWindowAndIsLeftAsItWas)
{
    const QByteArray good = contents(databasePath());
    for (const Damage& damage : damages()) {
        SCOPED_TRACE(damage.name);
        TearDown();
        overwrite(databasePath(), good);
        damage.apply(databasePath());
        const QByteArray before = contents(databasePath());

        expectLaunched(launch());
        TearDown(); // the store goes too: closing must not touch the file either
        EXPECT_TRUE(contents(databasePath()) == before) << "the damaged file was changed";
    }
}

TEST_F(DamagedHistoryLaunch, AFileLockedByAnotherProcessStillOpensTheFirstWindow)
{
    const QByteArray before = contents(databasePath());
    LockingProcess other(databasePath());
    ASSERT_TRUE(other.locked());

    expectLaunched(launch());
    EXPECT_TRUE(contents(databasePath()) == before);
}

TEST_F(DamagedHistoryLaunch, AReadOnlyFileStillOpensTheFirstWindow)
{
    ASSERT_TRUE(QFile::setPermissions(databasePath(), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const QByteArray before = contents(databasePath());

    {
        WithoutPermissionOverride asAUser;
        expectLaunched(launch());
        TearDown();
    }
    EXPECT_TRUE(contents(databasePath()) == before);
}

} // namespace
