// ctest-labels: ui
#include "app/Main/AppDelegate.h"

#include "app/Main/AppWindow.h"
#include "app/Main/QuitSequence.h"
#include "app/Main/SingleInstance.h"
#include "app/Main/WindowMenu.h"
#include "app/Store/HistoryStore.h"
#include "app/Store/SqliteDatabase.h"
#include "fakes/backend/EventPump.h"
#include "fakes/ui/UiTestApp.h"
#include "fakes/platform/FakeKeychain.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/FallbackSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/paths/Paths.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/WidgetLoginWindows.h"
#include "platform/ui/WindowRegistry.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QLabel>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QScreen>
#include <QHash>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QString kMain = QStringLiteral("main content");
const QString kLogin = QStringLiteral("login content");

// Every top-level window that is still open.
QList<QWidget*> openWindows()
{
    QList<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isWindow() && w->windowType() == Qt::Window && w->isVisible())
            out.append(w);
    }
    return out;
}

QString contentOf(QWidget* window)
{
    auto* app = qobject_cast<AppWindow*>(window);
    return app && app->contentViewController() ? app->contentViewController()->objectName() : QString();
}

// Destroys every window the test left (menus and other children go with their window).
void closeAllWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->parentWidget())
            windows.append(w);
    }
    for (const QPointer<QWidget>& w : windows)
        delete w.data();
}

// Another of the application's own windows (as the consumption window is).
AppWindow* applicationWindow()
{
    auto* window = new AppWindow(new QWidget);
    WindowMenu::markAsApplicationWindow(window);
    return window;
}

void settle()
{
    qm::EventPump::flush();
    QApplication::processEvents();
}

// A launch with its own settings file, secrets, Documents folder and window registry; the window
// contents are plain named widgets, so no screen talks to a backend.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uiTestApp();
        ASSERT_TRUE(folder.isValid());
        qm::WindowRegistry::shared().setMainWindow(nullptr);
    }

    void TearDown() override
    {
        delegate.reset();
        closeAllWindows();
        qm::LoginWindows::install(nullptr);
        qm::LoginWindows::setFactory({});
        qm::WindowRegistry::shared().setMainWindow(nullptr);
    }

    AppDelegate& makeDelegate(qm::SecretStore* secretStore = nullptr)
    {
        delegate = std::make_unique<AppDelegate>(AppDelegate::Collaborators{
            defaults, secretStore ? *secretStore : secrets, qm::WindowRegistry::shared(),
            [this] {
                ++storeOpens;
                store = std::make_unique<HistoryStore>(paths);
            },
            [this] {
                ++mainMade;
                auto* w = new QWidget;
                w->setObjectName(kMain);
                return w;
            },
            [this] {
                ++loginMade;
                auto* w = new QWidget;
                w->setObjectName(kLogin);
                return w;
            }});
        return *delegate;
    }

    QWidget* launch()
    {
        makeDelegate().launch();
        settle();
        return delegate->window();
    }

    void storeLogin(bool autoLogin, const std::optional<QString>& token)
    {
        defaults.setBool(QStringLiteral("isAutoLogin"), autoLogin);
        if (token)
            secrets.write(QStringLiteral("LOGIN_TOKEN"), *token);
    }

    QString historyDirectory() const
    {
        return QDir(paths.documents()).filePath(QString::fromUtf8(HistoryStore::directoryName));
    }

    // Opens the store with `options`; then `other` takes the database's write lock and the store is
    // given three lines of one interview, which it holds.
    void holdThreeLinesBehindALock(const HistoryStore::Options& options, std::unique_ptr<SqliteDatabase>& other)
    {
        store = std::make_unique<HistoryStore>(paths, options);
        HistoryRecord interview;
        interview.id = kInterview;
        interview.title = interview.audioFileName = QStringLiteral("AI面试");
        ASSERT_TRUE(store->insertHistory(interview));
        other = std::make_unique<SqliteDatabase>(historyDirectory() + QStringLiteral("/history.sqlite"));
        other->execute("BEGIN EXCLUSIVE");
        for (int i = 0; i < 3; ++i) {
            TranslationDetailRecord line;
            line.historyId = kInterview;
            line.timeStr = i;
            line.sourceText = QStringLiteral("第%1句").arg(i);
            store->insertTranslation(line);
        }
        ASSERT_EQ(store->heldWrites(), 3u);
    }

    // The interview's lines as a new start of the store reads them.
    QStringList linesOfTheNextStart(const HistoryStore::Options& options)
    {
        store = std::make_unique<HistoryStore>(paths, options);
        QStringList lines;
        for (const auto& line : store->fetchTranslations(kInterview))
            lines << line.sourceText;
        return lines;
    }

    static constexpr qint64 kInterview = 1700000000;
    const QStringList threeLines{QStringLiteral("第0句"), QStringLiteral("第1句"), QStringLiteral("第2句")};

    QTemporaryDir folder;
    qm::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    qm::Paths paths{folder.filePath(QStringLiteral("Documents"))};
    std::unique_ptr<HistoryStore> store;
    std::unique_ptr<AppDelegate> delegate;
    int storeOpens = 0;
    int mainMade = 0;
    int loginMade = 0;
};

TEST_F(AppDelegateTest, launchChoosesTheFirstWindowFromTheAutoLoginFlagAndTheToken)
{
    struct Case {
        const char* what;
        std::optional<bool> autoLogin;
        std::optional<QString> token;
        bool main;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false},
        {"auto-login off, token stored", false, QStringLiteral("t0ken"), false},
        {"auto-login missing, token stored", std::nullopt, QStringLiteral("t0ken"), false},
        {"auto-login on, empty token", true, QString(), false},
        {"auto-login on, no token", true, std::nullopt, false},
        {"auto-login on, token stored", true, QStringLiteral("t0ken"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        defaults.remove(QStringLiteral("isAutoLogin"));
        secrets.remove(QStringLiteral("LOGIN_TOKEN"));
        if (c.autoLogin)
            defaults.setBool(QStringLiteral("isAutoLogin"), *c.autoLogin);
        if (c.token)
            secrets.write(QStringLiteral("LOGIN_TOKEN"), *c.token);

        auto* window = qobject_cast<AppWindow*>(launch());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(openWindows(), QList<QWidget*>{window}) << "exactly one window opens";
        EXPECT_EQ(contentOf(window), c.main ? kMain : kLogin);
        EXPECT_EQ(window->contentSize(), c.main ? QSize(750, 500) : QSize(510, 480));
        EXPECT_EQ(window->windowTitle(), c.main ? QString() : QStringLiteral("登录"));
        EXPECT_TRUE(QTest::qWaitForWindowActive(window, 1000)) << "the first window is key";
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 4) << "centred";
        EXPECT_EQ(qm::WindowRegistry::shared().mainWindow(), window);
        // Launch only reads the two settings.
        EXPECT_EQ(defaults.boolean(QStringLiteral("isAutoLogin")), c.autoLogin);
        EXPECT_EQ(secrets.read(QStringLiteral("LOGIN_TOKEN")), c.token);
    }
}

TEST_F(AppDelegateTest, launchOpensTheHistoryStoreBeforeTheFirstWindow)
{
    int windowsWhenOpened = -1;
    delegate = std::make_unique<AppDelegate>(AppDelegate::Collaborators{
        defaults, secrets, qm::WindowRegistry::shared(),
        [&] {
            windowsWhenOpened = int(openWindows().size());
            store = std::make_unique<HistoryStore>(paths);
        },
        [] { return new QWidget; }, [] { return new QWidget; }});
    delegate->launch();
    EXPECT_EQ(windowsWhenOpened, 0);
    EXPECT_TRUE(QFile::exists(QDir(paths.documents()).filePath(QString::fromUtf8(HistoryStore::directoryName)
                                                                   + QStringLiteral("/history.sqlite"))));
    EXPECT_EQ(openWindows().size(), 1);
}

TEST_F(AppDelegateTest, launchGoesOnWhenTheHistoryStoreCannotOpen)
{
    // The store's folder is taken by a file, so the database cannot be made.
    QDir().mkpath(paths.documents());
    QFile blocker(QDir(paths.documents()).filePath(QString::fromUtf8(HistoryStore::directoryName)));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    QWidget* window = launch();
    EXPECT_EQ(storeOpens, 1);
    EXPECT_EQ(contentOf(window), kLogin);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AppDelegateTest, everyWindowCarriesOneWindowMenuEndingWithShowMainWindow)
{
    QWidget* first = launch();
    auto* later = applicationWindow();
    later->setContentSize(QSize(600, 400));
    later->makeKeyAndOrderFront();
    settle();

    for (QWidget* window : {first, static_cast<QWidget*>(later)}) {
        QMenuBar* bar = WindowMenu::menuBarOf(window);
        ASSERT_NE(bar, nullptr);
        QMenu* windowMenu = nullptr;
        for (QAction* a : bar->actions()) {
            if (a->text() == QStringLiteral("Window"))
                windowMenu = a->menu();
        }
        ASSERT_NE(windowMenu, nullptr);
        const QList<QAction*> items = windowMenu->actions();
        ASSERT_GE(items.size(), 2);
        EXPECT_EQ(std::count_if(items.begin(), items.end(), [](QAction* a) { return a->isSeparator(); }), 1);
        EXPECT_TRUE(items[items.size() - 2]->isSeparator());
        EXPECT_EQ(items.last()->text(), QStringLiteral("Show Main Window"));
        EXPECT_EQ(items.last()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_0));
    }
    // The bar does not eat into the size the opener asked for.
    EXPECT_EQ(later->contentSize(), QSize(600, 400));
    // Installing again adds nothing.
    delegate->installWindowMenuItem();
    EXPECT_EQ(first->findChildren<QMenuBar*>().size(), 1);
}

// Widgets that are top-level for Qt but are no window of the application get no bar: a table's
// row stamp (shown off screen, with a layout a bar would go into and be painted with every row)
// and a window that did not ask, such as the captcha window.
TEST_F(AppDelegateTest, onlyTheApplicationsOwnWindowsGetTheWindowMenu)
{
    launch();
    auto* stamp = new QWidget;
    auto* stampLayout = new QVBoxLayout(stamp);
    stampLayout->addWidget(new QLabel(QStringLiteral("1:一句话")));
    stamp->setAttribute(Qt::WA_DontShowOnScreen);
    stamp->show();
    auto* captcha = new AppWindow(new QWidget);
    captcha->makeKeyAndOrderFront();
    settle();

    for (QWidget* widget : {stamp, static_cast<QWidget*>(captcha)}) {
        EXPECT_EQ(WindowMenu::menuBarOf(widget), nullptr);
        EXPECT_TRUE(widget->findChildren<QMenuBar*>().isEmpty());
        EXPECT_TRUE(widget->actions().isEmpty()) << "no Window shortcuts either";
    }
    EXPECT_EQ(stampLayout->menuBar(), nullptr);
    delete stamp;
}

// How the main window can be out of sight, and how the user calls it back.
enum class Away { Hidden, Minimised, Behind };
enum class CallBack { CtrlZero, Reopen };

TEST_F(AppDelegateTest, showMainWindowAndReopenBringTheKeptWindowBack)
{
    struct Case {
        const char* what;
        Away away;
        CallBack how;
    } cases[] = {
        {"Ctrl+0, hidden", Away::Hidden, CallBack::CtrlZero},
        {"Ctrl+0, minimised", Away::Minimised, CallBack::CtrlZero},
        {"Ctrl+0, behind another window", Away::Behind, CallBack::CtrlZero},
        {"reopen, hidden", Away::Hidden, CallBack::Reopen},
        {"reopen, minimised", Away::Minimised, CallBack::Reopen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        mainMade = 0;
        storeLogin(true, QStringLiteral("t0ken"));
        QWidget* main = launch();
        ASSERT_TRUE(QTest::qWaitForWindowActive(main, 1000));

        // Another window of the application, from which Ctrl+0 is pressed.
        auto* other = applicationWindow();
        other->setContentSize(QSize(600, 400));
        if (c.how == CallBack::CtrlZero || c.away == Away::Behind) {
            other->makeKeyAndOrderFront();
            ASSERT_TRUE(QTest::qWaitForWindowActive(other, 1000));
        }
        if (c.away == Away::Hidden)
            main->hide();
        if (c.away == Away::Minimised)
            main->showMinimized();
        settle();

        if (c.how == CallBack::CtrlZero)
            QTest::keyClick(other, Qt::Key_0, Qt::ControlModifier);
        else
            delegate->reopen();
        settle();

        EXPECT_TRUE(main->isVisible());
        EXPECT_FALSE(main->isMinimized());
        EXPECT_TRUE(QTest::qWaitForWindowActive(main, 1000));
        EXPECT_EQ(mainMade, 1) << "the kept window comes back; none is made";
    }
}

TEST_F(AppDelegateTest, reopenWithAWindowOnScreenChangesNothing)
{
    storeLogin(true, QStringLiteral("t0ken"));
    QWidget* main = launch();
    auto* other = applicationWindow();
    other->makeKeyAndOrderFront();
    main->hide();
    settle();

    delegate->reopen();
    settle();
    EXPECT_FALSE(main->isVisible());
    EXPECT_EQ(QApplication::activeWindow(), other);
}

TEST_F(AppDelegateTest, showMainWindowWithoutAKeptWindowOpensANewMainWindow)
{
    QWidget* login = launch();
    login->close(); // the window deletes itself on close
    settle();
    ASSERT_EQ(delegate->window(), nullptr);

    delegate->showMainWindow();
    settle();
    auto* main = qobject_cast<AppWindow*>(delegate->window());
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(contentOf(main), kMain);
    EXPECT_EQ(main->contentSize(), QSize(750, 500));
    EXPECT_EQ(main->windowTitle(), QString());
    EXPECT_TRUE(QTest::qWaitForWindowActive(main, 1000));
    EXPECT_NE(WindowMenu::menuBarOf(main), nullptr);
}

TEST_F(AppDelegateTest, aSecondLaunchBringsTheMainWindowBack)
{
    storeLogin(true, QStringLiteral("t0ken"));
    QWidget* main = launch();
    const QString name = QStringLiteral("qm-test-") + QUuid::createUuid().toString(QUuid::Id128);
    SingleInstance running(name);
    ASSERT_TRUE(running.listen([this] { delegate->reopen(); }));
    main->hide();

    EXPECT_TRUE(SingleInstance(name).handOver());
    EXPECT_TRUE(qm::EventPump::until([&] { return main->isVisible(); }));
    EXPECT_EQ(mainMade, 1);
}

// A sign-out (logout, account deletion, an expired login) closes every other window behind a new
// login window. What Ctrl+0 and a reopen bring back from then on is that login window, and after
// the next login the same window, now the main window; never the signed-in window of before.
TEST_F(AppDelegateTest, afterASignOutShowMainWindowBringsBackTheNewLoginWindow)
{
    qm::WidgetLoginWindows seam;
    qm::LoginWindows::install(&seam);
    qm::LoginWindows::setFactory([this] {
        ++loginMade;
        auto* content = new QWidget;
        content->setObjectName(kLogin);
        return new AppWindow(content);
    });
    storeLogin(true, QStringLiteral("t0ken"));
    QPointer<QWidget> signedIn = launch();

    qm::LoginWindows::shared().showLoginClosingOthers();
    settle();
    ASSERT_EQ(openWindows().size(), 1);
    auto* login = qobject_cast<AppWindow*>(openWindows().first());
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(contentOf(login), kLogin);

    login->hide();
    settle();
    delegate->reopen();
    settle();
    EXPECT_TRUE(login->isVisible()) << "a reopen brings back the login window";
    EXPECT_EQ(openWindows(), QList<QWidget*>{login});
    EXPECT_EQ(mainMade, 1) << "no signed-in window is made without a login";
    EXPECT_TRUE(signedIn.isNull() || !signedIn->isVisible());

    // The next login turns that window into the main window; Ctrl+0 brings it back.
    auto* main = new QWidget;
    main->setObjectName(kMain);
    login->setContentViewController(main);
    auto* other = applicationWindow();
    other->makeKeyAndOrderFront();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other, 1000));
    login->showMinimized();
    settle();
    QTest::keyClick(other, Qt::Key_0, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(login->isMinimized());
    EXPECT_TRUE(QTest::qWaitForWindowActive(login, 1000));
    EXPECT_EQ(contentOf(login), kMain);
    EXPECT_EQ(mainMade, 1);
}

// The secret service holds the token of an auto-login but is slow to answer (a locked keyring
// waiting for its unlock prompt, a stalled service): the first window never waits for it longer
// than a moment, and a late answer still logs in, unless the user has logged in meanwhile.
TEST_F(AppDelegateTest, aSlowSecretServiceNeverHoldsBackTheFirstWindowAndItsLateTokenStillLogsIn)
{
    const QString key = QStringLiteral("LOGIN_TOKEN");
    enum class Answer { AtOnce, AfterTheLoginWindow, Never };
    struct Case {
        const char* what;
        Answer answer;
        bool userLogsInFirst; // a login on the login page before the service answers
        bool keyringHasToken;
        QString firstContent;
        QString finalContent;
        std::optional<QString> keyringAfter;
    } cases[] = {
        {"answers within a moment", Answer::AtOnce, false, true, kMain, kMain, QStringLiteral("old")},
        {"answers after an unlock", Answer::AfterTheLoginWindow, false, true, kLogin, kMain, QStringLiteral("old")},
        {"answers late without a token", Answer::AfterTheLoginWindow, false, false, kLogin, kLogin, std::nullopt},
        {"answers late after a login", Answer::AfterTheLoginWindow, true, true, kLogin, kMain, QStringLiteral("new")},
        {"never answers", Answer::Never, false, true, kLogin, kLogin, QStringLiteral("old")},
        {"never answers, the user logs in", Answer::Never, true, true, kLogin, kMain, QStringLiteral("old")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        mainMade = loginMade = 0;
        QHash<QString, QString> keyring;
        qm::UserDefaults file{QString()};
        if (c.keyringHasToken)
            keyring.insert(key, QStringLiteral("old"));
        {
            // The run before this one found the token in the secret service.
            qm::FallbackSecretStore earlier(std::make_unique<qm::FakeKeychain>(keyring), std::make_unique<qm::DefaultsSecretStore>(file), file);
            earlier.read(key);
        }
        defaults.setBool(QStringLiteral("isAutoLogin"), true);
        qm::FallbackSecretStore store(std::make_unique<qm::DefaultsSecretStore>(file), file);
        if (c.answer == Answer::AtOnce)
            QTimer::singleShot(0, [&] { store.settle(std::make_unique<qm::FakeKeychain>(keyring)); });

        makeDelegate(&store).launch();
        ASSERT_TRUE(qm::EventPump::until([&] { return delegate->window() != nullptr; }, 10000));
        auto* first = qobject_cast<AppWindow*>(delegate->window());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(contentOf(first), c.firstContent);
        EXPECT_TRUE(first->isVisible());

        if (c.userLogsInFirst) {
            // What the login page does on a login: store the new token, turn its window into the main window.
            ASSERT_TRUE(store.write(key, QStringLiteral("new")));
            auto* main = new QWidget;
            main->setObjectName(kMain);
            first->setContentViewController(main);
        }
        if (c.answer == Answer::AfterTheLoginWindow)
            store.settle(std::make_unique<qm::FakeKeychain>(keyring));
        settle();

        const QList<QWidget*> windows = openWindows();
        ASSERT_EQ(windows.size(), 1) << "one window: the login window gave way or stayed";
        EXPECT_EQ(contentOf(windows.first()), c.finalContent);
        EXPECT_EQ(qm::WindowRegistry::shared().mainWindow(), windows.first());
        EXPECT_EQ(mainMade, c.finalContent == kMain && !c.userLogsInFirst ? 1 : 0);
        EXPECT_EQ(loginMade, c.firstContent == kLogin ? 1 : 0);
        // One token is kept: the newest login's, in the service once it has answered.
        EXPECT_EQ(keyring.contains(key) ? std::optional(keyring.value(key)) : std::nullopt, c.keyringAfter);
        const bool newInFile = c.userLogsInFirst && c.answer == Answer::Never;
        EXPECT_EQ(file.string(key), newInFile ? std::optional(QStringLiteral("new")) : std::nullopt);
    }
}

} // namespace

// The application quits, with no interview window open, while another program holds the history
// database: the lines the history held are not lost with the process but written by the next
// start, once the database is free.
TEST_F(AppDelegateTest, aQuitKeepsWhatTheHistoryHoldsForALockedDatabaseForTheNextStart)
{
    HistoryStore::Options options;
    options.busyTimeoutMs = 50;
    qm::ManualExecutor retries; // no retry comes before the quit
    options.timer = &retries;
    std::unique_ptr<SqliteDatabase> other;
    ASSERT_NO_FATAL_FAILURE(holdThreeLinesBehindALock(options, other));

    qm::ManualExecutor clock; // the quit's bounded wait never runs out here: it goes on when told
    QuitSequence quit(clock);
    quit.install();
    AppDelegate::keepHistoryAtQuit(quit, [&]() -> HistoryStore& { return *store; });
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "the quit waited for the history to say it was done";
    EXPECT_EQ(store->heldWrites(), 0u);
    store.reset();

    other->execute("ROLLBACK");
    EXPECT_EQ(linesOfTheNextStart(options), threeLines);
}

// The quit's wait runs out while the history is still busy with work handed to it before the quit
// (a retry of its held lines, waiting for the lock). The process ends once the quit is over and
// takes along whatever is only in memory: by then the lines must be in the file that the next
// start writes in.
TEST_F(AppDelegateTest, aQuitWhoseWaitRunsOutBehindAWriteWaitingForTheLockStillKeepsWhatTheHistoryHolds)
{
    const QString heldFile = historyDirectory() + QStringLiteral("/history-held.json");
    HistoryStore::Options options; // the application's own wait for a lock
    qm::ManualExecutor retries;
    options.timer = &retries;
    std::unique_ptr<SqliteDatabase> other;
    ASSERT_NO_FATAL_FAILURE(holdThreeLinesBehindALock(options, other));

    qm::ManualExecutor clock;
    QuitSequence quit(clock);
    quit.install();
    AppDelegate::keepHistoryAtQuit(quit, [&]() -> HistoryStore& { return *store; });
    QTimer::singleShot(0, [&] {
        retries.advance(options.retrySeconds);    // the held lines' retry waits for the lock
        QCoreApplication::quit();                 // the history's part in the quit comes after it
        clock.advance(QuitSequence::waitSeconds); // and the quit's wait runs out meanwhile
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    // The process ends here: only what is in the file by now reaches the next start.
    QByteArray keptAtTheEnd;
    if (QFile file(heldFile); file.open(QIODevice::ReadOnly))
        keptAtTheEnd = file.readAll();
    store.reset();
    other->execute("ROLLBACK");
    QFile::remove(heldFile);
    if (!keptAtTheEnd.isEmpty()) {
        QFile file(heldFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(keptAtTheEnd);
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // as the application keeps it
    }

    EXPECT_EQ(linesOfTheNextStart(options), threeLines);
}
