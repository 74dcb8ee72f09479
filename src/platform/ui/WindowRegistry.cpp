#include "platform/ui/WindowRegistry.h"

#include <QApplication>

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
    return !mainWindow_.isNull();
}

QWidget* WindowRegistry::keyWindow() const
{
    return QApplication::activeWindow();
}

} // namespace qm
