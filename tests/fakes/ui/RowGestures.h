#pragma once

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QWindow>

// The first gesture of a hand on a row of an item view, as the desktop delivers it to the view's
// window (a click lands on whatever is on top at that point): a double click, or a right click
// whose pop-up menu, if one opens, is read and closed again.
namespace RowGestures {

inline QPoint inWindow(QAbstractItemView* view, QPoint inViewport)
{
    return view->viewport()->mapTo(view->window(), inViewport);
}

inline void doubleClick(QAbstractItemView* view, QPoint inViewport)
{
    QTest::mouseDClick(view->window()->windowHandle(), Qt::LeftButton, {}, inWindow(view, inViewport));
}

// The texts of the menu's actions; empty when no menu opened.
inline QStringList rightClick(QAbstractItemView* view, QPoint inViewport)
{
    QStringList shown;
    bool looked = false;
    // The menu runs its own loop inside the press: it is read from there.
    QTimer::singleShot(0, [&] {
        looked = true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            shown << action->text();
        menu->close();
    });
    QTest::mouseClick(view->window()->windowHandle(), Qt::RightButton, {}, inWindow(view, inViewport));
    for (int turn = 0; turn < 50 && !looked; ++turn)
        QCoreApplication::processEvents();
    return shown;
}

} // namespace RowGestures
