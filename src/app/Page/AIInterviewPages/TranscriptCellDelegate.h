#pragma once

#include <QStyledItemDelegate>
#include <functional>

// Draws the rows of a live-window table with one cell widget used as a stamp: the binder fills
// the stamp with a row's content, the delegate sizes it to the row and paints it. Measuring a row
// is the same binding followed by the cell's height at the table's width.
//
// Main thread only; owned by its table view. The stamps belong to the binder's owner.
class TranscriptCellDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // The cell of `row`, bound and ready to measure or paint; null when the row has none.
    using Binder = std::function<QWidget*(int row)>;
    // The gap below every row.
    static constexpr int rowSpacing = 8;

    explicit TranscriptCellDelegate(Binder binder, QObject* parent = nullptr);

    // The height of `row` at `width`, spacing included.
    int measure(int row, int width) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    Binder binder_;
};
