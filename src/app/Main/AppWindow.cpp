/*
 * Wraps one replaceable content widget in a window that deletes itself on close. Size requests are
 * made for the content and translated into a window size here. Showing the window from code also
 * has its first frame prepared ahead.
 */
#include "app/Main/AppWindow.h"

#include "platform/ui/FirstFrame.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QShowEvent>

AppWindow::AppWindow(QWidget* content, QWidget* parent)
    : QMainWindow(parent)
{
    // Closing destroys the object, so an instance must be created with `new`.
    setAttribute(Qt::WA_DeleteOnClose);
    if (content)
        setContentViewController(content);
}

void AppWindow::setContentViewController(QWidget* content)
{
    // Taking the old page out leaves it without a parent, so it must be hidden and deleted here.
    // Deletion is deferred because the swap may have been started from that page's own code.
    QWidget* old = takeCentralWidget();
    setCentralWidget(content);
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

QWidget* AppWindow::contentViewController() const
{
    return centralWidget();
}

void AppWindow::setContentSize(const QSize& size)
{
    QSize content = size;
    if (QWidget* c = centralWidget()) {
        if (QLayout* l = c->layout())
            l->activate();
        // The activated layout reports its current minimum. For example, 750 x 500 against a
        // minimum of 800 x 450 gives 800 x 500.
        content = content.expandedTo(c->minimumSizeHint()).expandedTo(c->minimumSize());
    }
    int extra = 0;
    // `isHidden()` is false for a menu whose window is not shown yet, so its height counts before
    // the first show.
    if (QWidget* menu = menuWidget(); menu && !menu->isHidden())
        extra = menu->sizeHint().height();
    resize(content.width(), content.height() + extra);
}

QSize AppWindow::contentSize() const
{
    if (QWidget* c = centralWidget())
        return c->size();
    return size();
}

void AppWindow::centre()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Uses the present size, so set the size first.
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void AppWindow::makeKeyAndOrderFront()
{
    show();
    raise();
    activateWindow();
}

void AppWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Shown by the application, not given back by the desktop: the window is about to be mapped,
    // and its first frame is to be the finished page.
    if (!event->spontaneous())
        qm::FirstFrame::paintAhead(this);
}
