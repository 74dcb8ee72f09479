#pragma once

#include <QColor>
#include <QString>
#include <QStyledItemDelegate>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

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
// the last line, 8 below a second line; 8 between rows), from one laid-out text per row kept
// until the row's text or the width changes. A row that grows at its end lays out only its new
// text and its last lines.
//
// Main thread only; owned by its table view.
class TranscriptCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // What `row` shows now; nothing when the row has no content.
    using Binder = std::function<std::optional<TranscriptRow>(int row)>;
    // The gap below every row.
    static constexpr int rowSpacing = 8;

    explicit TranscriptCellDelegate(Binder binder, QObject* parent = nullptr);
    ~TranscriptCellDelegate() override;

    // The height of `row` at `width`, spacing included; lays the row out from what it shows now.
    int measure(int row, int width);
    // Rows from `row` on show other content than before: their kept layouts go.
    void forgetRowsFrom(int row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Row;
    Row* bind(int row, const TranscriptRow& content, int width) const;

    Binder binder_;
    mutable std::vector<std::unique_ptr<Row>> rows_;
};
