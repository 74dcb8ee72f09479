#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QMargins>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QTextOption>
#include <functional>
#include <optional>

class QAbstractItemView;
class QMouseEvent;
class QTextEdit;
namespace qm {
class Clipboard;
}

// Lets the user select and copy the text of the painted rows of an item view. A press on a row
// opens a read-only, selectable text editor over that row alone, showing the row's texts where
// its delegate paints them (the delegate leaves that row's text to the editor), and the press
// goes on to the editor: a drag selects, a double click selects a word, Ctrl+A selects the whole
// row, and Ctrl+C or the menu's "复制" puts the selection on the clipboard. A right press on the
// open row keeps what is selected there for the menu; one on another row opens that row. None of
// this scrolls the view: it never scrolls on its own to a row it takes for current. The other
// rows stay painted, so a long list keeps its speed. The editor follows its row as the view
// scrolls or the row's height changes, takes the row's new text when it changes (keeping the
// selection while the text only grows at its end), and goes when its row goes, the rows are
// replaced, or a press lands outside every row.
//
// Main thread only. A child of the view whose viewport it watches; ends with the view.
class RowTextSelector final : public QObject {
    Q_OBJECT
public:
    // One paragraph of a row: an optional prefix in its own colour, then the text.
    struct Paragraph {
        QString prefix;
        QColor prefixColor;
        QString text;
        QColor color;
        int spacingBefore = 0; // pixels above it, below the paragraph before
        // The whole text when `text` is a cut of it that ends with a mark of the cut (a row shows
        // a very long text cut); empty otherwise. A selection that reaches the mark copies the
        // whole text from where it starts.
        QString whole;
        bool operator==(const Paragraph&) const = default;
    };
    struct Content {
        QList<Paragraph> paragraphs;
        QFont font;
        QTextOption::WrapMode wrap = QTextOption::WordWrap;
        // Where the text lies inside the row's rectangle (the row's own margins).
        QMargins margins;
    };
    using Provider = std::function<std::optional<Content>(int row)>;

    // `clipboard` null: the desktop's clipboard.
    RowTextSelector(QAbstractItemView* view, Provider provider, qm::Clipboard* clipboard = nullptr);
    ~RowTextSelector() override;

    void setClipboard(qm::Clipboard* clipboard);
    // The row the editor lies over; -1 when none.
    int row() const { return editor_ ? row_ : -1; }
    // The editor over `row()`, for the tests; null when none.
    QTextEdit* editor() const { return editor_; }
    // Opens the editor over `row` (closing one over another row); false for no such row.
    bool open(int row);
    void close();
    // The editor's selected text, paragraphs on lines of their own; a paragraph shown cut gives
    // its whole text from where the selection starts in it when the selection reaches its end.
    QString selectedText() const;
    // Puts the selected text on the clipboard; nothing when nothing is selected.
    void copy();

    // What the rows' delegates ask: true when `row` of `view` is covered by an editor, so its text
    // is not painted under the editor's.
    static bool covers(const QAbstractItemView* view, int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill(const Content& content);
    bool grow(const Content& content);
    void place();
    void sync();
    void forward(QEvent* event);
    bool completesDoubleClick(const QMouseEvent* press) const;
    void showMenu(const QPoint& at);

    QAbstractItemView* view_;
    Provider provider_;
    qm::Clipboard* clipboard_;
    QTextEdit* editor_ = nullptr; // a child of the view's viewport
    int row_ = -1;
    std::optional<Content> shown_;
    bool dragging_ = false; // a press went on to the editor; its moves and release follow it
    // The press that opened the editor and went on to it. The second press of a double click lands
    // on the editor itself, and the window makes no double click of presses on two widgets.
    struct Press {
        quint64 timestamp = 0;
        QPointF global;
        Qt::MouseButton button = Qt::NoButton;
    };
    std::optional<Press> opening_;
    std::optional<quint64> doubled_; // the time of the press this made a double click of
};
