#pragma once

#include <QObject>
#include <functional>

class QMainWindow;
class QMenuBar;
class QWidget;

// The menu bar that the application's own windows carry, since this desktop has no global one:
// "Quillmate" with "Quit Quillmate" (Ctrl+Q) and "Window" with "Minimize" (Ctrl+M), "Zoom", one
// separator and "Show Main Window" (Ctrl+0). A window asks for it with `markAsApplicationWindow`
// (the login and main window, the live interview window, the consumption window); once started,
// the installer equips every marked window that is open and every marked window shown later.
// Nothing else gets a bar: not the parentless widgets that table rows are painted from, not the
// captcha window, no dialog, pop-up or alert. A window keeps the content size its opener gave it:
// it grows by the height of the bar.
//
// Lives on the main thread, owned by the application's delegate; it watches the application's
// events while it exists.
class WindowMenu : public QObject {
    Q_OBJECT
public:
    // `showMainWindow` runs for "Show Main Window" and Ctrl+0 in any window.
    explicit WindowMenu(std::function<void()> showMainWindow, QObject* parent = nullptr);
    ~WindowMenu() override;

    // Marks `window` as one of the application's real windows, equipped when it is next shown
    // (or by `start()` when it is open then). Mark a window before showing it.
    static void markAsApplicationWindow(QWidget* window);
    static bool isApplicationWindow(const QWidget* window);

    // Equips the marked windows that are open now and every marked window shown from now on.
    void start();

    // Gives `window` the menu bar unless it has one of ours already.
    void equip(QWidget* window);

    // The menu bar this installer put on `window`, or none.
    static QMenuBar* menuBarOf(const QWidget* window);

    static constexpr const char* windowMenuTitle = "Window";
    static constexpr const char* showMainWindowTitle = "Show Main Window";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenuBar* buildMenuBar(QWidget* window);

    std::function<void()> showMainWindow_;
    bool started_ = false;
};
