#pragma once

#include "app/Store/HistoryRecord.h"

#include <QCache>
#include <QStyledItemDelegate>
#include <functional>

class WrappedTextLayout;

// Draws the rows of the records table: an interview's start time, its name and the four text
// buttons "查看", "重命名", "导出" and "删除". The buttons are areas of the row: a click on one
// (pressed and released on the same button of the same row) reports the button's tag (2, 4, 1, 0)
// with the row through `didSelectItem`; the delegate decides nothing. Clicks elsewhere in the row
// go nowhere. The two texts of a row are laid out once and kept until the list is replaced; a name
// longer than a row shows (see `ShownText`) is laid out cut.
//
// Main thread only; owned by the records table.
class SubtitleExportCell final : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Tag { deleteTag = 0, exportTag = 1, lookTag = 2, renameTag = 4 };

    // `record` gives the interview shown in a row.
    explicit SubtitleExportCell(std::function<const HistoryRecord&(int row)> record, QObject* parent = nullptr);
    ~SubtitleExportCell() override;

    std::function<void(int row, int tag)> didSelectItem;

    // The height of `row`: the taller of its two wrapped texts, 15 above and 15 below.
    int measure(int row) const;
    // Forgets every laid-out row (the list was replaced).
    void invalidate();
    // The area of the button with `tag` in a row drawn in `rowRect`; empty for an unknown tag.
    static QRect buttonRect(const QRect& rowRect, int tag);
    // The button under `pos` in a row drawn in `rowRect`, or -1.
    static int buttonAt(const QRect& rowRect, const QPoint& pos);
    // One row's time (first) and name texts as laid out, for the tests of what a row shows.
    QStringList shownTexts(int row) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    struct Row;
    const Row& row(int row) const;

    std::function<const HistoryRecord&(int)> record_;
    mutable QCache<int, Row> rows_;
    int pressedRow_ = -1;
    int pressedTag_ = -1;
};
