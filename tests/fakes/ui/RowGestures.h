#pragma once

#include "app/Tools/RowTextSelector.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStringList>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>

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

enum class Gesture { doubleClick, rightClick };

// Makes `gesture` at `at` (a point of the view's viewport) on `row`, whose text `selector` lets the
// user select, and checks that the row answers it as any text does: a double click selects the
// word under the pointer, a right click opens the menu to copy. Wrap the call in
// ASSERT_NO_FATAL_FAILURE: a row that took no editor ends the test there.
inline void expectRowTextAnswers(QAbstractItemView* view, RowTextSelector* selector, int row, QPoint at,
                                 Gesture gesture)
{
    if (gesture == Gesture::doubleClick) {
        doubleClick(view, at);
        ASSERT_EQ(selector->row(), row);
        QTextEdit* editor = selector->editor();
        QTextCursor word = editor->cursorForPosition(editor->viewport()->mapFrom(view->viewport(), at));
        word.select(QTextCursor::WordUnderCursor);
        ASSERT_FALSE(word.selectedText().trimmed().isEmpty());
        EXPECT_EQ(selector->selectedText(), word.selectedText());
    } else {
        EXPECT_EQ(rightClick(view, at), (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
        EXPECT_EQ(selector->row(), row);
    }
}

} // namespace RowGestures
