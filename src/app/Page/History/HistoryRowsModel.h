#pragma once

#include <QAbstractListModel>
#include <functional>

// The rows of one history table as its view sees them: how many there are and, for each, the text
// a reader of the row gets (accessibility, tests). What a row shows comes from its owner's list
// when the delegate paints it; the model is reset whenever that list is replaced.
//
// Main thread only; owned by the table that shows it.
class HistoryRowsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit HistoryRowsModel(std::function<QString(int row)> text, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : rows_; }
    QVariant data(const QModelIndex& index, int role) const override;

    // The owner's list now has `rows` entries, all of them possibly new.
    void reset(int rows);
    // The owner's list grew to `rows` entries at its end; the entries before stay as they were.
    void grow(int rows);

private:
    std::function<QString(int)> text_;
    int rows_ = 0;
};
