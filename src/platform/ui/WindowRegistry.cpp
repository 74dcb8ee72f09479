/*
 * Remembers the main and interview windows through weak pointers and works out which window is in
 * front. The setters replace a child widget by its top-level window. The front window is sought in
 * order: the window owning the active one, the main window, then another plain window on screen.
 * Without a stored main window the search does not start.
 */
#include "platform/ui/WindowRegistry.h"

#include <QApplication>
#include <QWindow>

namespace qm {

WindowRegistry& WindowRegistry::shared()
{
    static WindowRegistry registry;
    return registry;
}

void WindowRegistry::setMainWindow(QWidget* window)
{
    mainWindow_ = window ? window->window() : nullptr;
}

bool WindowRegistry::setMainWindowIfEmpty(QWidget* window)
{
    if (!mainWindow_.isNull())
        return false;
    setMainWindow(window);
    // False when a null window was passed, since nothing was stored then.
    return !mainWindow_.isNull();
}

void WindowRegistry::setInterviewWindow(QWidget* window, std::function<QObject*()> alertOwner)
{
    interviewWindow_ = window ? window->window() : nullptr;
    interviewAlertOwner_ = interviewWindow_ ? std::move(alertOwner) : std::function<QObject*()>();
}

QObject* WindowRegistry::interviewAlertOwner() const
{
    // The callback can outlast a destroyed window, so the window is tested before the callback is
    // used.
    if (!interviewWindow_ || !interviewAlertOwner_)
        return nullptr;
    return interviewAlertOwner_();
}

QWidget* WindowRegistry::keyWindow() const
{
    return QApplication::activeWindow();
}

namespace {

bool onScreen(const QWidget* window)
{
    // A widget with WA_DontShowOnScreen still reports itself visible, so it needs its own test.
    return window && window->isVisible() && !window->isMinimized() && !window->testAttribute(Qt::WA_DontShowOnScreen);
}

// The plain window that `window` belongs to: itself, or for a dialog, a tool window or an alert
// the window it was opened for (its parent, or the window it is transient for).
QWidget* owningWindow(QWidget* window)
{
    // The bound ends the walk even if transient parents form a loop. An alert over a dialog over a
    // window takes three passes.
    for (int depth = 0; window && depth < 8; ++depth) {
        if (window->windowType() == Qt::Window)
            return window;
        if (QWidget* parent = window->parentWidget()) {
            window = parent->window();
            continue;
        }
        // A box without a parent widget may still be tied to a window at the native level; the
        // loop below finds the widget for that native window.
        const QWindow* transient = window->windowHandle() ? window->windowHandle()->transientParent() : nullptr;
        window = nullptr;
        if (!transient)
            break;
        for (QWidget* candidate : QApplication::topLevelWidgets()) {
            if (candidate->windowHandle() == transient) {
                window = candidate;
                break;
            }
        }
    }
    return nullptr;
}

} // namespace

QWidget* WindowRegistry::frontWindow() const
{
    QWidget* main = mainWindow();
    if (!main)
        return nullptr;
    if (QWidget* key = owningWindow(QApplication::activeWindow()); onScreen(key))
        return key;
    if (onScreen(main))
        return main;
    QWidget* visible = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() != Qt::Window || !onScreen(window))
            continue;
        if (window->windowFlags() & Qt::WindowStaysOnTopHint)
            return window;
        // Only the first match is remembered, but the loop goes on because a later window that
        // stays on top takes precedence.
        if (!visible)
            visible = window;
    }
    return visible ? visible : main;
}

} // namespace qm
