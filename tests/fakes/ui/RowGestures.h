#pragma once

#include "app/Tools/RowTextSelector.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QStringList>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <gtest/gtest.h>
#include <vector>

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

// What a right click's pop-up menu offered.
struct Menu {
    QStringList actions; // every action's text; empty when no menu opened
    QStringList enabled; // the actions the user could choose
};

// Right-clicks at `inViewport` and reads the menu that opens, then clicks its action `choose`, or
// leaves it with Escape when `choose` is empty or not offered.
inline Menu rightClickMenu(QAbstractItemView* view, QPoint inViewport, const QString& choose = {})
{
    Menu shown;
    bool looked = false;
    // The menu runs its own loop inside the press: it is read from there.
    QTimer::singleShot(0, [&] {
        looked = true;
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            shown.actions << action->text();
            if (action->isEnabled()) {
                shown.enabled << action->text();
                if (!choose.isEmpty() && action->text() == choose)
                    chosen = action;
            }
        }
        if (chosen)
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        else
            QTest::keyClick(menu, Qt::Key_Escape);
    });
    QWidget* window = view->window();
    const bool wasActive = window->isActiveWindow();
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, inWindow(view, inViewport));
    for (int turn = 0; turn < 50 && !looked; ++turn)
        QCoreApplication::processEvents();
    // Once the menu has gone, the desktop gives the window its focus back.
    if (wasActive && !window->isActiveWindow()) {
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    }
    return shown;
}

// The texts of the menu's actions; empty when no menu opened.
inline QStringList rightClick(QAbstractItemView* view, QPoint inViewport)
{
    return rightClickMenu(view, inViewport).actions;
}

// A left press and release at `inWindow` as a window system that makes no double clicks of its own
// delivers them: plain events, stamped `timestamp`, to the widget under the pointer at that
// moment. Two of them in a row are a double click only for whoever reads the time and the distance.
inline void plainClick(QWidget* window, QPoint inWindow, quint64 timestamp)
{
    QWidget* target = window->childAt(inWindow);
    if (!target)
        target = window;
    const QPointF local = target->mapFrom(window, QPointF(inWindow));
    const QPointF global = window->mapToGlobal(QPointF(inWindow));
    QMouseEvent press(QEvent::MouseButtonPress, local, QPointF(inWindow), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    press.setTimestamp(timestamp);
    QApplication::sendEvent(target, &press);
    // The release goes where the press went, as the pointer's grab sends it.
    QMouseEvent release(QEvent::MouseButtonRelease, local, QPointF(inWindow), global, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setTimestamp(timestamp + 20);
    QApplication::sendEvent(target, &release);
}

// `plainDoubleClick`: two plain presses, as a window system that makes no double clicks of its
// own delivers them (plainClick).
enum class Gesture { doubleClick, plainDoubleClick, rightClick };

// Makes `gesture` at `at` (a point of the view's viewport) on `row`, whose text `selector` lets the
// user select, and checks that the row answers it as any text does: a double click selects the
// word under the pointer, a right click opens the menu to copy. Wrap the call in
// ASSERT_NO_FATAL_FAILURE: a row that took no editor ends the test there.
inline void expectRowTextAnswers(QAbstractItemView* view, RowTextSelector* selector, int row, QPoint at,
                                 Gesture gesture)
{
    if (gesture == Gesture::doubleClick || gesture == Gesture::plainDoubleClick) {
        if (gesture == Gesture::doubleClick) {
            doubleClick(view, at);
        } else {
            static quint64 time = 1000000;
            time += 10000;
            plainClick(view->window(), inWindow(view, at), time);
            plainClick(view->window(), inWindow(view, at), time + 100);
        }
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

// Drags over `row` of `view` from `from` to `to` (points of the viewport on one line of its text),
// right-clicks in the middle of what the drag selected and chooses "复制": the menu offers it, and
// it copies exactly the selection onto `copied` (the texts the clipboard was given). The selection
// stays. Wrap the call in ASSERT_NO_FATAL_FAILURE.
inline void expectMenuCopiesTheDraggedSelection(QAbstractItemView* view, RowTextSelector* selector, int row,
                                                QPoint from, QPoint to, const std::vector<QString>& copied)
{
    QWindow* handle = view->window()->windowHandle();
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(view, from));
    QTest::mouseMove(handle, inWindow(view, (from + to) / 2));
    QTest::mouseMove(handle, inWindow(view, to));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(view, to));
    ASSERT_EQ(selector->row(), row);
    const QString selected = selector->selectedText();
    ASSERT_GT(selected.size(), 2) << "the drag selected part of the row";
    ASSERT_LT(selected.size(), selector->editor()->toPlainText().size()) << "and only part of it";

    const size_t before = copied.size();
    const Menu menu = rightClickMenu(view, (from + to) / 2, QStringLiteral("复制"));
    EXPECT_EQ(menu.actions, (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
    EXPECT_EQ(menu.enabled, (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
    ASSERT_EQ(copied.size(), before + 1) << "复制 put the selection on the clipboard";
    EXPECT_EQ(copied.back(), selected);
    EXPECT_EQ(selector->row(), row);
    EXPECT_EQ(selector->selectedText(), selected) << "the right click kept the selection";
}

// Right-clicks at `at` on `row` of `view`, while another row (of this view or another) has its
// editor open: the row clicked opens, its menu offers only "全选" (nothing is selected in it yet),
// and that selects `text`, the row's whole text.
inline void expectRightClickOpensTheRowForSelectAll(QAbstractItemView* view, RowTextSelector* selector, int row,
                                                    QPoint at, const QString& text)
{
    const Menu menu = rightClickMenu(view, at, QStringLiteral("全选"));
    EXPECT_EQ(menu.actions, (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
    EXPECT_EQ(menu.enabled, QStringList{QStringLiteral("全选")});
    ASSERT_EQ(selector->row(), row);
    EXPECT_EQ(selector->selectedText(), text);
}

} // namespace RowGestures
