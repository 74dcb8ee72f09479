#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace qm {

// Knows the application's windows on behalf of the screens: the one stored main window (the first
// window opened at launch, later the window whose content became the main page) and the key window
// (the active one). The main window is held through a QPointer, so a closed and destroyed window
// reads as none and never dangles. `shared()` is the application's registry; tests make their own.
// Main thread only; owns no window.
class WindowRegistry {
public:
    static WindowRegistry& shared();

    QWidget* mainWindow() const { return mainWindow_.data(); }
    // Stores `window` (its top-level window when a child is given); null clears.
    void setMainWindow(QWidget* window);
    // Stores `window` only when no main window is stored (or it is gone). True when stored.
    bool setMainWindowIfEmpty(QWidget* window);

    // The window that has the keyboard focus (QApplication::activeWindow()), or none.
    QWidget* keyWindow() const;

    // The window the user is looking at, where a HUD, a toast or an alert about what he does
    // belongs: the key window when it is a visible window of the application (a dialog or an
    // alert stands for the window it belongs to); else the main window when it is visible; else a
    // visible window of the application, one that stays on top first (the live interview window
    // while the main window is hidden). None when no main window is stored; the stored (hidden)
    // main window when no window is visible. Widgets kept off screen never count.
    QWidget* frontWindow() const;

    // The live interview window while one is open, and what the alerts about its work belong to.
    // No alert may block that window (its close button always stops the interview), and an alert
    // raised elsewhere that opens over it goes with the interview's alerts. Null clears; a
    // destroyed window reads as none.
    void setInterviewWindow(QWidget* window, std::function<QObject*()> alertOwner = {});
    QWidget* interviewWindow() const { return interviewWindow_.data(); }
    // What an alert opened over the interview window belongs to; null when there is none.
    QObject* interviewAlertOwner() const;

private:
    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> interviewWindow_;
    std::function<QObject*()> interviewAlertOwner_;
};

} // namespace qm
