#pragma once

#include "app/Tools/RowTextSelector.h"

#include <QCache>
#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>

class RowTextLayout;

// What one row of a live-window table shows: a numbered text (the number in the theme colour)
// and, below it, an optional second line (the translation).
struct TranscriptRow {
    QString prefix;
    QString text;
    QString secondText; // no second line when empty
    int fontSize = 14;
    // The text only ever grows at its end (an answer being streamed): a longer text lays out
    // only what was added.
    bool growsAtEnd = false;
};

// Measures and paints the rows of a live-window table as the window's row cells would show them
// (the first line at 11 from the left and 4 from the top, the second line 4 below it, 4 below
// the last line, 8 below a second line; 8 between rows). Laid-out text is kept only for the rows
// used last (those on or near the screen): a row's layout serves until its text or the width
// changes or other rows push it out, and a row that comes back is laid out again. So a long
// interview costs the rows' heights (kept by the table) and their texts, not a layout per row.
// A row that grows at its end lays out only its new text and its last lines while it is kept.
// A text longer than a row shows (see `ShownText`) is laid out cut; the row's editor gets the whole
// text beside the cut one, so that a copy holds all of it.
//
// Main thread only; owned by its table view.
class TranscriptCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // What `row` shows now; nothing when the row has no content.
    using Binder = std::function<std::optional<TranscriptRow>(int row)>;
    // The gap below every row.
    static constexpr int rowSpacing = 8;
    // How many rows keep their layouts: a few screenfuls of the tallest window's shortest rows.
    static constexpr int keptRows = 64;

    explicit TranscriptCellDelegate(Binder binder, QObject* parent = nullptr);
    ~TranscriptCellDelegate() override;

    // What the editor that lets the user select a row's text shows: the row's texts where this
    // delegate paints them.
    static RowTextSelector::Content selectableContent(const TranscriptRow& row);

    // The height of `row` at `width`, spacing included; lays the row out from what it shows now.
    int measure(int row, int width);
    // Rows from `row` on show other content than before: their kept layouts go.
    void forgetRowsFrom(int row);
    // How many rows keep a layout now (for the tests of what is kept).
    int keptLayouts() const { return int(rows_.size()); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Row;
    Row* bind(int row, const TranscriptRow& content, int width) const;

    Binder binder_;
    mutable QCache<int, Row> rows_; // by row; the least recently used go first
};
