/*
 * Keeps only a row count, and wraps each change of it in the begin and end calls that let an
 * attached view update its sections in step.
 */
#include "app/Page/AIInterviewPages/TranscriptTableModel.h"

void TranscriptTableModel::resize(int rows)
{
    rows = std::max(rows, 0);
    if (rows > rows_) {
        beginInsertRows({}, rows_, rows - 1);
        rows_ = rows;
        endInsertRows();
    } else if (rows < rows_) {
        beginRemoveRows({}, rows, rows_ - 1);
        rows_ = rows;
        endRemoveRows();
    }
}

void TranscriptTableModel::changed(int first, int last)
{
    if (first > last || last >= rows_)
        return;
    emit dataChanged(index(first, 0), index(last, 0));
}
