// ctest-labels: ui
#include "app/Tools/RowTextSelector.h"
#include "fakes/ui/RowGestures.h"
#include "fakes/ui/UiTestApp.h"
#include "platform/ui/Clipboard.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStringListModel>
#include <QStyleHints>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{' << list.join(QStringLiteral(" | ")).toStdString() << '}';
}

namespace {

// A shown window with a table of three rows, the middle one without text, whose texts an editor
// lets the user select.
class RowTextSelectorTest : public ::testing::Test {
protected:
    static constexpr int rowHeight = 40;
    const QMargins margins{10, 12, 10, 4};

    RowTextSelectorTest()
    {
        model.setStringList({QStringLiteral("alpha bravo charlie delta echo"), QString(),
                             QStringLiteral("foxtrot golf hotel")});
        view = new QTableView(&window);
        view->setModel(&model);
        view->horizontalHeader()->hide();
        view->horizontalHeader()->setStretchLastSection(true);
        view->verticalHeader()->hide();
        view->verticalHeader()->setDefaultSectionSize(rowHeight);
        view->setGeometry(0, 0, 400, 300);
        view->setFocusPolicy(Qt::NoFocus); // as the tables of painted rows: the editor takes the keys
        selector = new RowTextSelector(
            view,
            [this](int row) -> std::optional<RowTextSelector::Content> {
                const QString text = model.stringList().value(row);
                if (text.isEmpty())
                    return std::nullopt;
                RowTextSelector::Content content;
                content.paragraphs = {RowTextSelector::Paragraph{{}, {}, text, Qt::black}};
                content.font = view->font();
                content.margins = margins;
                return content;
            },
            &clipboard);
        window.resize(400, 300);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The point of the window on the middle of the first line of `row`, `before` into its text.
    QPoint inText(int row, const QString& before) const
    {
        const QRect rect = view->visualRect(model.index(row, 0));
        const QFontMetrics metrics(view->font());
        const QPoint inViewport(rect.left() + margins.left() + metrics.horizontalAdvance(before),
                                rect.top() + margins.top() + metrics.height() / 2);
        return RowGestures::inWindow(view, inViewport);
    }

    QApplication& app = uiTestApp();
    QWidget window;
    QStringListModel model;
    QTableView* view;
    RowTextSelector* selector;
    qm::RecordingClipboard clipboard;
};

// Where the window system makes no double click of its own, the first press opens the editor
// and the second lands on the editor itself: the editor makes the double click of the two, when
// they are close in time and place, as the desktop's settings say.
TEST_F(RowTextSelectorTest, TwoPlainPressesCloseInTimeAndPlaceSelectAWord)
{
    const QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    const int distance = hints->mouseDoubleClickDistance();
    ASSERT_GT(distance, 1);
    const QPoint first = inText(0, QStringLiteral("alpha br"));
    const QPoint delta = inText(0, QStringLiteral("alpha bravo charlie de"));
    const struct {
        const char* name;
        QPoint second;
        int after; // milliseconds from the first press to the second
        QString selected;
    } cases[] = {
        {"the second press where the first was", first, 80, QStringLiteral("bravo")},
        {"the second press within the distance", first + QPoint(distance - 1, 1), interval - 50, QStringLiteral("bravo")},
        {"the second press far away, on another word", delta, 80, QString()},
        {"the second press too late", first, interval + 50, QString()},
    };
    quint64 time = 100000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        selector->close();
        time += 10000;
        RowGestures::plainClick(&window, first, time);
        ASSERT_EQ(selector->row(), 0);
        RowGestures::plainClick(&window, c.second, time + quint64(c.after));
        ASSERT_EQ(selector->row(), 0);
        EXPECT_EQ(selector->selectedText(), c.selected);
    }
}

// The menu belongs to the row whose editor is open: a right click anywhere else, on a row without
// text or below the rows, opens no menu for it.
TEST_F(RowTextSelectorTest, ARightClickOpensTheMenuOnlyOverTheOpenRow)
{
    const QRect last = view->visualRect(model.index(2, 0));
    const struct {
        const char* name;
        QPoint at; // in the viewport
    } cases[] = {
        {"a row without text", view->visualRect(model.index(1, 0)).center()},
        {"below the rows", QPoint(last.center().x(), last.bottom() + 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inText(0, QStringLiteral("alpha")));
        ASSERT_EQ(selector->row(), 0);
        QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
        ASSERT_FALSE(selector->selectedText().isEmpty());
        EXPECT_EQ(RowGestures::rightClick(view, c.at), QStringList());
    }
    // Over the open row, even on its margin, the menu is the row's.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, inText(2, QStringLiteral("fox")));
    ASSERT_EQ(selector->row(), 2);
    QTest::keyClick(selector->editor(), Qt::Key_A, Qt::ControlModifier);
    const RowGestures::Menu menu = RowGestures::rightClickMenu(view, last.topLeft() + QPoint(3, 3), QStringLiteral("复制"));
    EXPECT_EQ(menu.enabled, (QStringList{QStringLiteral("复制"), QStringLiteral("全选")}));
    ASSERT_EQ(clipboard.texts.size(), 1u);
    EXPECT_EQ(clipboard.texts.back(), QStringLiteral("foxtrot golf hotel"));
}

} // namespace
