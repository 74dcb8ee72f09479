#pragma once

#include <QObject>
#include <functional>

class QMainWindow;
class QMenuBar;
class QWidget;

// The menu bar that every top-level window of the application carries, since this desktop has no
// global one: "Quillmate" with "Quit Quillmate" (Ctrl+Q) and "Window" with "Minimize" (Ctrl+M),
// "Zoom", one separator and "Show Main Window" (Ctrl+0). Once started, it equips every window
// that is open and every plain window shown later (dialogs, pop-ups and alerts get none). A window
// keeps the content size its opener gave it: it grows by the height of the bar.
//
// Lives on the main thread, owned by the application's delegate; it watches the application's
// events while it exists.
class WindowMenu : public QObject {
    Q_OBJECT
public:
    // `showMainWindow` runs for "Show Main Window" and Ctrl+0 in any window.
    explicit WindowMenu(std::function<void()> showMainWindow, QObject* parent = nullptr);
    ~WindowMenu() override;

    // Equips the windows that are open now and every window shown from now on.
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
