#include "app/Main/AppDelegate.h"

#include "app/Backend/HttpDatas.h"
#include "app/Engine/QMRecorderManager.h"
#include "app/Login/LoginViewController.h"
#include "app/Main/AppWindow.h"
#include "app/Main/QuitSequence.h"
#include "app/Main/ViewController.h"
#include "app/Store/HistoryStore.h"
#include "app/Main/WindowMenu.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/OnScreen.h"
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {
const QString kAutoLoginKey = QStringLiteral("isAutoLogin");

// Brings a window back from wherever it is: minimised, hidden or behind others.
void bringToFront(QWidget* window)
{
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

AppDelegate::Collaborators AppDelegate::applicationCollaborators()
{
    return Collaborators{qm::UserDefaults::standard(),
                         qm::SecretStore::shared(),
                         qm::WindowRegistry::shared(),
                         [] {
                             // The database opens now, on a thread of the global queue, so that
                             // the first window does not wait for the disk; whatever uses the
                             // store first waits until it is open.
                             qm::GlobalQueue::shared().async([] { HistoryStore::shared(); });
                             if (QuitSequence* quit = QuitSequence::installed())
                                 keepHistoryAtQuit(*quit, []() -> HistoryStore& { return HistoryStore::shared(); });
                             // A recording cut short by a crash plays whole again; in the
                             // background, once the first window is on screen.
                             qm::OnScreen::whenAWindowIsShown(
                                 qApp, [] { QMRecorderManager::shared().repairInterruptedRecordings(); });
                         },
                         []() -> QWidget* { return new ViewController(); },
                         []() -> QWidget* { return new LoginViewController(); }};
}

void AppDelegate::keepHistoryAtQuit(QuitSequence& quit, std::function<HistoryStore&()> store)
{
    quit.add(&quit, [store](QuitSequence::Done done) {
        store().finishAtQuit([done = std::move(done)] { qm::MainQueue::shared().async(done); });
    });
    // The quit stops waiting after a while, and the history's part may still be queued behind
    // writes that each wait for the lock: the process does not end before what the history holds
    // is in the file.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &quit, [store = std::move(store)] {
        store().finishAtQuitAndWait();
    });
}

AppDelegate::AppDelegate(Collaborators collaborators, QObject* parent) : QObject(parent), c_(std::move(collaborators))
{
}

AppDelegate::~AppDelegate() = default;

QWidget* AppDelegate::window() const
{
    return c_.windows.mainWindow();
}

void AppDelegate::launch()
{
    if (c_.openHistoryStore)
        c_.openHistoryStore();

    const bool autoLogin = c_.defaults.boolean(kAutoLoginKey).value_or(false);
    if (autoLogin && c_.secrets.awaiting(HttpDatas::loginTokenKey)) {
        // The token is in the secret service, which usually answers within milliseconds: give it
        // a moment, with the event loop running, so that the auto-login opens the main window
        // straight away; a service that takes longer gets the login window first.
        QPointer<AppDelegate> self(this);
        c_.secrets.whenAnswered([self] {
            if (self)
                self->openFirstWindow();
        });
        QTimer::singleShot(secretServiceGrace, this, &AppDelegate::openFirstWindow);
        return;
    }
    openFirstWindow();
}

void AppDelegate::openFirstWindow()
{
    if (firstWindowOpened_)
        return;
    firstWindowOpened_ = true;

    // The menu bar is in place before the first window shows, so that the window is mapped with
    // it and nothing moves after its first frame.
    installWindowMenuItem();

    const bool autoLogin = c_.defaults.boolean(kAutoLoginKey).value_or(false);
    const QString token = c_.secrets.read(HttpDatas::loginTokenKey).value_or(QString());
    AppWindow* first = nullptr;
    if (autoLogin && !token.isEmpty()) {
        first = openWindow(c_.makeMainContent(), mainContentSize, QString());
    } else {
        first = openWindow(c_.makeLoginContent(), loginContentSize, QStringLiteral("登录"));
        if (autoLogin && c_.secrets.awaiting(HttpDatas::loginTokenKey)) {
            // A locked keyring answers once it is unlocked: the auto-login then still goes ahead.
            QPointer<AppDelegate> self(this);
            QPointer<AppWindow> login(first);
            QPointer<QWidget> page(first->contentViewController());
            c_.secrets.whenAnswered([self, login, page] {
                if (self && login && page && login->contentViewController() == page)
                    self->autoLoginInto(login);
            });
        }
    }
    c_.windows.setMainWindow(first);
}

void AppDelegate::autoLoginInto(AppWindow* login)
{
    // Only while the login page is still untouched by a login of its own.
    if (!c_.defaults.boolean(kAutoLoginKey).value_or(false)
        || c_.secrets.read(HttpDatas::loginTokenKey).value_or(QString()).isEmpty())
        return;
    AppWindow* main = openWindow(c_.makeMainContent(), mainContentSize, QString());
    c_.windows.setMainWindow(main);
    login->close();
}

void AppDelegate::installWindowMenuItem()
{
    if (!windowMenu_)
        windowMenu_ = new WindowMenu([this] { showMainWindow(); }, this);
    windowMenu_->start();
}

void AppDelegate::showMainWindow()
{
    if (QWidget* kept = window()) {
        bringToFront(kept);
        return;
    }
    AppWindow* main = openWindow(c_.makeMainContent(), mainContentSize, QString());
    c_.windows.setMainWindow(main);
}

void AppDelegate::reopen()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        const bool plain = w->windowType() == Qt::Window || w->windowType() == Qt::Dialog;
        if (plain && w->isVisible() && !w->isMinimized())
            return;
    }
    showMainWindow();
}

AppWindow* AppDelegate::openWindow(QWidget* content, QSize contentSize, const QString& title)
{
    auto* window = new AppWindow(content);
    WindowMenu::markAsApplicationWindow(window);
    window->setContentSize(contentSize);
    window->centre();
    window->setWindowTitle(title);
    window->makeKeyAndOrderFront();
    return window;
}
