/*
 * Tells the view how many rows there are and passes each text request on to the owner's function,
 * storing no text itself.
 */
#include "app/Page/History/HistoryRowsModel.h"

HistoryRowsModel::HistoryRowsModel(std::function<QString(int row)> text, QObject* parent)
    : QAbstractListModel(parent)
    , text_(std::move(text))
{
}

QVariant HistoryRowsModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rows_ || !text_)
        return {};
    return text_(index.row());
}

void HistoryRowsModel::reset(int rows)
{
    beginResetModel();
    rows_ = std::max(rows, 0);
    endResetModel();
}

void HistoryRowsModel::grow(int rows)
{
    if (rows <= rows_)
        return;
    // The last index is inclusive: growing from 3 rows to 5 announces rows 3 to 4.
    beginInsertRows({}, rows_, rows - 1);
    rows_ = rows;
    endInsertRows();
}
