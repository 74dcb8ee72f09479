#pragma once

#include <QAbstractTableModel>

// The rows of one live-window table as the view sees them: only how many there are. What a row
// shows comes from the table's cell binder when the row is measured or painted, so a row that
// grows touches nothing but itself. The owner tells the model when rows were added or removed.
//
// Main thread only; owned by its `TranscriptTableView`.
class TranscriptTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex&, int) const override { return {}; }

    // Grows or shrinks to `rows`, announcing the rows added or removed at the end.
    void resize(int rows);
    // Rows [first, last] show something else now.
    void changed(int first, int last);

private:
    int rows_ = 0;
};
