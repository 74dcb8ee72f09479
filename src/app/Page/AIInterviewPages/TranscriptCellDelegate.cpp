#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"

#include "app/Page/AIInterviewPages/RowTextLayout.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"

#include <QAbstractScrollArea>
#include <QPainter>

namespace {
constexpr int sideMargin = 11;
constexpr int topMargin = 4;
constexpr int lineGap = 4;
constexpr int bottomMargin = 4;
constexpr int bottomMarginBelowSecond = 8;
} // namespace

struct TranscriptCellDelegate::Row {
    int width = -1; // the row's width the layouts were made for
    int fontSize = 0;
    QString firstText;    // kept for rows that do not only grow (short texts)
    QString secondText;
    std::unique_ptr<RowTextLayout> first;
    std::unique_ptr<RowTextLayout> second;

    int height() const
    {
        const int h1 = first->height();
        if (!second)
            return topMargin + h1 + bottomMargin + rowSpacing;
        return topMargin + h1 + lineGap + second->height() + bottomMarginBelowSecond + rowSpacing;
    }
};

TranscriptCellDelegate::TranscriptCellDelegate(Binder binder, QObject* parent)
    : QStyledItemDelegate(parent), binder_(std::move(binder))
{
}

TranscriptCellDelegate::~TranscriptCellDelegate() = default;

TranscriptCellDelegate::Row* TranscriptCellDelegate::bind(int row, const TranscriptRow& content, int width) const
{
    if (row >= int(rows_.size()))
        rows_.resize(std::size_t(row) + 1);
    auto& slot = rows_[std::size_t(row)];
    if (!slot || slot->fontSize != content.fontSize || !slot->first || slot->first->prefix() != content.prefix) {
        slot = std::make_unique<Row>();
        slot->fontSize = content.fontSize;
    }
    Row& r = *slot;
    const int textWidth = std::max(width - 2 * sideMargin, 0);
    const QFont font = systemFont(content.fontSize);

    if (!r.first) {
        r.first = std::make_unique<RowTextLayout>(font, RowTextLayout::Spacing::RichLabel);
        r.first->setWidth(textWidth);
        r.first->setText(content.prefix, themeColor(), content.text);
    } else {
        r.first->setWidth(textWidth);
        if (content.growsAtEnd && r.first->grewFrom(content.text)) {
            r.first->append(QStringView(content.text).mid(r.first->length()));
        } else if (content.growsAtEnd || r.firstText != content.text) {
            r.first->setText(content.prefix, themeColor(), content.text);
        }
    }
    r.firstText = content.growsAtEnd ? QString() : content.text;

    if (content.secondText.isEmpty()) {
        r.second.reset();
        r.secondText.clear();
    } else {
        if (!r.second) {
            r.second = std::make_unique<RowTextLayout>(font, RowTextLayout::Spacing::PlainLabel);
            r.second->setWidth(textWidth);
            r.second->setText(QString(), QColor(), content.secondText);
        } else {
            r.second->setWidth(textWidth);
            if (r.secondText != content.secondText)
                r.second->setText(QString(), QColor(), content.secondText);
        }
        r.secondText = content.secondText;
    }
    r.width = width;
    return &r;
}

int TranscriptCellDelegate::measure(int row, int width)
{
    const std::optional<TranscriptRow> content = binder_ ? binder_(row) : std::nullopt;
    if (!content || width <= 0) {
        if (row < int(rows_.size()))
            rows_[std::size_t(row)].reset();
        return rowSpacing;
    }
    return bind(row, *content, width)->height();
}

void TranscriptCellDelegate::forgetRowsFrom(int row)
{
    if (row < int(rows_.size()))
        rows_.resize(std::size_t(std::max(row, 0)));
}

void TranscriptCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const int width = option.rect.width();
    Row* r = row < int(rows_.size()) ? rows_[std::size_t(row)].get() : nullptr;
    if (!r || r->width != width) {
        // Not measured at this width yet (the table measures every row it shows; this is the
        // fallback for a paint that comes first).
        const std::optional<TranscriptRow> content = binder_ ? binder_(row) : std::nullopt;
        if (!content || width <= 0)
            return;
        r = bind(row, *content, width);
    }
    QRectF exposed = option.rect;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(option.widget))
        exposed = exposed.intersected(area->viewport()->rect());
    if (painter->hasClipping())
        exposed = exposed.intersected(painter->clipBoundingRect());
    if (exposed.isEmpty())
        return;
    painter->save();
    painter->setPen(Qt::white);
    const QPointF origin(option.rect.left() + sideMargin, option.rect.top() + topMargin);
    r->first->draw(painter, origin, exposed);
    if (r->second)
        r->second->draw(painter, origin + QPointF(0, r->first->height() + lineGap), exposed);
    painter->restore();
}

QSize TranscriptCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    if (row < int(rows_.size()) && rows_[std::size_t(row)] && rows_[std::size_t(row)]->width == option.rect.width())
        return {option.rect.width(), rows_[std::size_t(row)]->height()};
    return {option.rect.width(), const_cast<TranscriptCellDelegate*>(this)->measure(row, option.rect.width())};
}
