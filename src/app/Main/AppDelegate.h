#pragma once

#include <QObject>
#include <QPointer>
#include <QSize>
#include <functional>

class AppWindow;
class HistoryStore;
class QuitSequence;
class QWidget;
class WindowMenu;

namespace qm {
class SecretStore;
class UserDefaults;
class WindowRegistry;
} // namespace qm

// The application's delegate: it starts the program and keeps its main window reachable. Launch
// opens the history store, then the first window: the main window when auto-login is on and a
// login token is stored, the login window otherwise. The first window never waits on the secret
// service for more than `secretServiceGrace`: when the token is still awaited from it, the login
// window opens and gives way to the main window once the service hands the token over (an
// unlocked keyring), unless a login happened meanwhile; that window becomes the application's main
// window in the window registry (a login later turns the same window into the main window). It
// then gives the application's own windows the menu whose "Show Main Window" (Ctrl+0) brings the
// main window back.
// A later launch of the application is handed to `reopen()`.
//
// Lives on the main thread for the whole process, owned by `main()`. Quitting runs nothing of it:
// no setting is saved and no audio routing is restored.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    struct Collaborators {
        qm::UserDefaults& defaults;        // "isAutoLogin"
        qm::SecretStore& secrets;          // "LOGIN_TOKEN"
        qm::WindowRegistry& windows;       // where the main window is kept
        std::function<void()> openHistoryStore;   // the store's first use; failures are its own to log
        std::function<QWidget*()> makeMainContent;  // a new main window content (`ViewController`)
        std::function<QWidget*()> makeLoginContent; // a new login page (`LoginViewController`)
    };

    static constexpr QSize mainContentSize{750, 500};
    static constexpr QSize loginContentSize{510, 480};
    // How long an auto-login waits for the secret service before the login window opens.
    static constexpr int secretServiceGrace = 400; // ms

    // The application's collaborators: the standard settings and secret store, the shared window
    // registry and history store, and the real main window and login page.
    static Collaborators applicationCollaborators();
    // Takes the history's part in every quit of the application, whether or not an interview
    // window is open: what it holds for a database another program has locked is written if it
    // can be, and otherwise kept for the next start; should the quit stop waiting for that, the
    // application's end waits for it. `store` is asked only at a quit.
    static void keepHistoryAtQuit(QuitSequence& quit, std::function<HistoryStore&()> store);

    explicit AppDelegate(Collaborators collaborators, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The start-up sequence; runs once, when the event loop has started.
    virtual void launch();
    // Gives the application's own windows (those marked by `WindowMenu`) the Window menu with
    // "Show Main Window".
    virtual void installWindowMenuItem();
    // Brings the main window to the front, creating one when none is kept.
    virtual void showMainWindow();
    // Another launch of the application: with a window on screen nothing happens; without one the
    // main window comes back.
    void reopen();

    // The window kept as the application's main window, if any.
    QWidget* window() const;

private:
    void openFirstWindow();
    void autoLoginInto(AppWindow* login);
    AppWindow* openWindow(QWidget* content, QSize contentSize, const QString& title);

    Collaborators c_;
    WindowMenu* windowMenu_ = nullptr;
    bool firstWindowOpened_ = false;
};
