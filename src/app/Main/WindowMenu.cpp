/*
 * Gives each marked application window a menu bar, or at least its shortcuts, once. `start()`
 * equips the marked windows that already exist and installs an application-wide event filter that
 * catches later ones as they are shown. Both routes go through `equip()`, which builds a bar,
 * finds a place for it and enlarges the window if needed. Dynamic properties on the window record
 * whether it wants a menu and whether it has been handled.
 */
#include "app/Main/WindowMenu.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {
constexpr const char* kMenuBarName = "qm_window_menu_bar";
constexpr const char* kEquippedProperty = "qm_window_menu";
constexpr const char* kWantedProperty = "qm_application_window";

bool wantsMenu(const QWidget* widget)
{
    // `isWindow()` is also true for dialogs, pop-ups and tool tips; the exact type check keeps
    // those out even when they are marked.
    return widget && widget->isWindow() && widget->windowType() == Qt::Window
           && WindowMenu::isApplicationWindow(widget);
}
} // namespace

// Mark a window before it is shown or before `start()`; one marked while already visible is picked
// up only at its next show event.
void WindowMenu::markAsApplicationWindow(QWidget* window)
{
    if (!window)
        return;
    window->setProperty(kWantedProperty, true);
}

bool WindowMenu::isApplicationWindow(const QWidget* window)
{
    return window && window->property(kWantedProperty).toBool();
}

WindowMenu::WindowMenu(std::function<void()> showMainWindow, QObject* parent)
    : QObject(parent), showMainWindow_(std::move(showMainWindow))
{
}

WindowMenu::~WindowMenu()
{
    // The application object may already be gone when this is destroyed, hence the `qApp` check.
    if (started_ && qApp)
        qApp->removeEventFilter(this);
}

void WindowMenu::start()
{
    if (started_)
        return;
    started_ = true;
    qApp->installEventFilter(this);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (wantsMenu(window))
            equip(window);
    }
}

QMenuBar* WindowMenu::menuBarOf(const QWidget* window)
{
    return window ? window->findChild<QMenuBar*>(QLatin1String(kMenuBarName)) : nullptr;
}

bool WindowMenu::eventFilter(QObject* watched, QEvent* event)
{
    // An application filter sees the events of every object, so the widget check must come before
    // the cast.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (wantsMenu(widget) && !widget->property(kEquippedProperty).toBool())
            equip(widget);
    }
    return QObject::eventFilter(watched, event);
}

void WindowMenu::equip(QWidget* window)
{
    if (!window || window->property(kEquippedProperty).toBool())
        return;
    // Set before any work, so a show event arriving meanwhile does not add a second bar. It also
    // covers windows that end up with shortcuts only.
    window->setProperty(kEquippedProperty, true);

    QMenuBar* bar = buildMenuBar(window);
    // Both values are read before the bar goes in, since placing it can change the layout's size.
    // An unsized window is left to take its natural size, bar included.
    const bool sized = window->testAttribute(Qt::WA_Resized);
    const QSize before = window->size();
    if (auto* main = qobject_cast<QMainWindow*>(window)) {
        // `menuBar()` would create an empty bar when there is none; `menuWidget()` only looks.
        if (main->menuWidget()) {
            // The window brought a bar of its own: keep it and only add the shortcuts.
            bar->hide();
            // The search is recursive, so it reaches the actions inside the menus. Adding them to
            // the window keeps their shortcuts active while the bar is hidden.
            window->addActions(bar->findChildren<QAction*>());
            return;
        }
        main->setMenuBar(bar);
    } else if (QLayout* layout = window->layout(); layout && !layout->menuBar()) {
        layout->setMenuBar(bar);
    } else {
        // Nowhere to put a bar without covering the content: the shortcuts still work.
        bar->hide();
        window->addActions(bar->findChildren<QAction*>());
        return;
    }
    // A window equipped while it is being shown has shown its children already; the layout would
    // show the bar only on a later turn, after the window's first frame.
    if (window->isVisible())
        bar->show();
    if (sized) {
        // Grow around the same centre, so that a centred window stays centred.
        const int extra = bar->sizeHint().height();
        // With a bar 24 high, a window 400 high at y 100 becomes 424 high at y 88, and its centre
        // stays at 300. A window nobody positioned is not moved, so its placement is left to the
        // window system.
        const QPoint topLeft = window->pos();
        window->resize(before.width(), before.height() + extra);
        if (window->testAttribute(Qt::WA_Moved))
            window->move(topLeft.x(), topLeft.y() - extra / 2);
    }
}

QMenuBar* WindowMenu::buildMenuBar(QWidget* window)
{
    auto* bar = new QMenuBar(window);
    bar->setObjectName(QLatin1String(kMenuBarName));
    // Keeps the bar inside the window instead of handing it to a desktop-wide menu; `equip()`
    // counts on it taking up height there.
    bar->setNativeMenuBar(false);

    QMenu* app = bar->addMenu(QStringLiteral("Quillmate"));
    QAction* quit = app->addAction(QStringLiteral("Quit Quillmate"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::NoRole);
    // Queued, so the quit starts from the event loop after the menu has finished handling the
    // click.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    QMenu* windowMenu = bar->addMenu(QLatin1String(windowMenuTitle));
    QAction* minimize = windowMenu->addAction(QStringLiteral("Minimize"));
    minimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    connect(minimize, &QAction::triggered, window, &QWidget::showMinimized);
    QAction* zoom = windowMenu->addAction(QStringLiteral("Zoom"));
    connect(zoom, &QAction::triggered, window, [window] {
        if (window->isMaximized())
            window->showNormal();
        else
            window->showMaximized();
    });
    windowMenu->addSeparator();
    QAction* show = windowMenu->addAction(QLatin1String(showMainWindowTitle));
    show->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    // Tied to this object rather than the window: once it is destroyed, the item in windows still
    // open does nothing.
    connect(show, &QAction::triggered, this, [this] {
        if (showMainWindow_)
            showMainWindow_();
    });
    return bar;
}
