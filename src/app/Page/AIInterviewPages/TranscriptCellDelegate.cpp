#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"

#include <QLayout>
#include <QPainter>

TranscriptCellDelegate::TranscriptCellDelegate(Binder binder, QObject* parent)
    : QStyledItemDelegate(parent), binder_(std::move(binder))
{
}

int TranscriptCellDelegate::measure(int row, int width) const
{
    QWidget* cell = binder_ ? binder_(row) : nullptr;
    if (!cell || width <= 0)
        return rowSpacing;
    const int h = cell->hasHeightForWidth() ? cell->heightForWidth(width) : cell->sizeHint().height();
    return std::max(h, 0) + rowSpacing;
}

void TranscriptCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QWidget* cell = binder_ ? binder_(index.row()) : nullptr;
    if (!cell)
        return;
    const QSize size(option.rect.width(), std::max(option.rect.height() - rowSpacing, 0));
    cell->resize(size);
    if (QLayout* layout = cell->layout())
        layout->activate();
    painter->save();
    painter->translate(option.rect.topLeft());
    cell->render(painter, QPoint(), QRegion(QRect(QPoint(), size)), QWidget::DrawChildren);
    painter->restore();
}

QSize TranscriptCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return {option.rect.width(), measure(index.row(), option.rect.width())};
}
