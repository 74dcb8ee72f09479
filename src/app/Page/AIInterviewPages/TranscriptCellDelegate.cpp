/*
 * Measures and paints transcript rows from text layouts kept per row number. The binder supplies a
 * row's content; measure passes it to bind, which updates the kept layouts with as little new
 * layout work as it can. paint and sizeHint reuse a kept row while its width matches and do not
 * ask the binder then, so changed content shows only after measure has run for that row.
 */
#include "app/Page/AIInterviewPages/TranscriptCellDelegate.h"

#include "app/Engine/StreamingClient.h"
#include "app/Page/AIInterviewPages/RowTextLayout.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/ShownText.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QPainter>
#include <memory>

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

    // Needs `first`, which bind sets before it returns. With texts 40 and 20 high the row takes 4
    // + 40 + 4 + 20 + 8 = 76 plus rowSpacing; with the first alone, 4 + 40 + 4 = 48 plus
    // rowSpacing.
    int height() const
    {
        const int h1 = first->height();
        if (!second)
            return topMargin + h1 + bottomMargin + rowSpacing;
        return topMargin + h1 + lineGap + second->height() + bottomMarginBelowSecond + rowSpacing;
    }
};

TranscriptCellDelegate::TranscriptCellDelegate(Binder binder, QObject* parent)
    : QStyledItemDelegate(parent), binder_(std::move(binder)), rows_(keptRows)
{
}

TranscriptCellDelegate::~TranscriptCellDelegate() = default;

// Uses the same font, wrapping, side and top margins, gap and cut as the painted row, so the
// selectable text breaks and lies where the painted text does. A change to one has to be made in
// the other.
RowTextSelector::Content TranscriptCellDelegate::selectableContent(const TranscriptRow& row)
{
    RowTextSelector::Content content;
    content.font = systemFont(row.fontSize);
    content.wrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
    content.margins = QMargins(sideMargin, topMargin, sideMargin, 0);
    const auto paragraph = [](const QString& prefix, const QColor& prefixColor, const QString& text, int spacing) {
        // The last field carries the whole text only when the shown one is cut.
        return RowTextSelector::Paragraph{prefix, prefixColor, ShownText::of(text, StreamingClient::cutOffMarker), QColor(Qt::white), spacing,
                                          ShownText::cuts(text) ? text : QString()};
    };
    content.paragraphs.append(paragraph(row.prefix, themeColor(), row.text, 0));
    if (!row.secondText.isEmpty())
        content.paragraphs.append(paragraph(QString(), QColor(), row.secondText, lineGap));
    return content;
}

// The returned row belongs to rows_ and may be deleted by a later insert or remove, so callers use
// it at once and do not store it.
TranscriptCellDelegate::Row* TranscriptCellDelegate::bind(int row, const TranscriptRow& content, int width) const
{
    Row* slot = rows_.object(row);
    // A layout's font is fixed when it is made, and appending would leave an old prefix standing,
    // so a change of either starts a new row.
    if (!slot || slot->fontSize != content.fontSize || !slot->first || slot->first->prefix() != content.prefix) {
        slot = new Row;
        slot->fontSize = content.fontSize;
        rows_.insert(row, slot); // the least recently used row gives its layout back
    }
    Row& r = *slot;
    // A row narrower than both margins gets width 0: 15 - 22 would be -7.
    const int textWidth = std::max(width - 2 * sideMargin, 0);
    const QFont font = systemFont(content.fontSize);
    // A text past the shown length is laid out cut; an answer growing past it stops growing on
    // screen, and its later pieces lay nothing out.
    const QString first = ShownText::of(content.text, StreamingClient::cutOffMarker);
    const QString second = ShownText::of(content.secondText, StreamingClient::cutOffMarker);

    if (!r.first) {
        r.first = std::make_unique<RowTextLayout>(font, RowTextLayout::Spacing::RichLabel);
        // Width before text: on an empty layout setWidth only stores the number, while the other
        // order would lay the text out twice.
        r.first->setWidth(textWidth);
        r.first->setText(content.prefix, themeColor(), first);
    } else {
        r.first->setWidth(textWidth);
        if (content.growsAtEnd && r.first->grewFrom(first)) {
            // length() leaves the prefix out, so it is an offset into `first`: with 100 characters
            // laid out and 130 now, only the last 30 are appended.
            r.first->append(QStringView(first).mid(r.first->length()));
        } else if (content.growsAtEnd || r.firstText != first) {
            // Reached when a growing text was shortened or its tail changed, or when a fixed text
            // differs from the stored one.
            r.first->setText(content.prefix, themeColor(), first);
        }
    }
    // Growing rows keep no second copy of a long text. If such a row stops growing, the empty copy
    // differs from its text and forces one full layout.
    r.firstText = content.growsAtEnd ? QString() : first;

    if (second.isEmpty()) {
        r.second.reset();
        r.secondText.clear();
    } else {
        if (!r.second) {
            r.second = std::make_unique<RowTextLayout>(font, RowTextLayout::Spacing::PlainLabel);
            r.second->setWidth(textWidth);
            r.second->setText(QString(), QColor(), second);
        } else {
            r.second->setWidth(textWidth);
            if (r.secondText != second)
                r.second->setText(QString(), QColor(), second);
        }
        r.secondText = second;
    }
    // The full row width, not textWidth, since paint and sizeHint compare it with the option's
    // rectangle.
    r.width = width;
    return &r;
}

int TranscriptCellDelegate::measure(int row, int width)
{
    const std::optional<TranscriptRow> content = binder_ ? binder_(row) : std::nullopt;
    // Without content or width the row is dropped and takes up only the spacing.
    if (!content || width <= 0) {
        rows_.remove(row);
        return rowSpacing;
    }
    return bind(row, *content, width)->height();
}

void TranscriptCellDelegate::forgetRowsFrom(int row)
{
    // Layouts are kept by row number, not by content, so they have to go once the numbers mean
    // other rows. keys() returns a separate list, which removals do not disturb.
    for (int kept : rows_.keys()) {
        if (kept >= row)
            rows_.remove(kept);
    }
}

void TranscriptCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    if (RowTextSelector::covers(qobject_cast<const QAbstractItemView*>(option.widget), row))
        return; // the editor over the row shows its text
    const int width = option.rect.width();
    Row* r = rows_.object(row);
    if (!r || r->width != width) {
        // Not kept at this width: laid out again from what the row shows (a row that was pushed
        // out of the kept ones and scrolled back, or a paint that comes before the measure).
        const std::optional<TranscriptRow> content = binder_ ? binder_(row) : std::nullopt;
        if (!content || width <= 0)
            return;
        r = bind(row, *content, width);
    }
    // Narrowed to what is visible, because RowTextLayout::draw lays out again the chunks that meet
    // this rectangle and lack a layout; passing a very long row's whole rectangle would realise
    // all of it.
    QRectF exposed = option.rect;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(option.widget))
        exposed = exposed.intersected(area->viewport()->rect());
    // Without clipping the bounding rectangle is empty, and intersecting with it would suppress
    // the painting.
    if (painter->hasClipping())
        exposed = exposed.intersected(painter->clipBoundingRect());
    if (exposed.isEmpty())
        return;
    painter->save();
    painter->setPen(Qt::white);
    const QPointF origin(option.rect.left() + sideMargin, option.rect.top() + topMargin);
    r->first->draw(painter, origin, exposed);
    // The offset matches Row::height(): after a first text 40 high the second starts 4 + 40 + 4 =
    // 48 below the row's top.
    if (r->second)
        r->second->draw(painter, origin + QPointF(0, r->first->height() + lineGap), exposed);
    painter->restore();
}

QSize TranscriptCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    if (const Row* kept = rows_.object(row); kept && kept->width == option.rect.width())
        return {option.rect.width(), kept->height()};
    // measure fills the cache and is not const, hence the cast; afterwards the row is kept for the
    // paint that follows.
    return {option.rect.width(), const_cast<TranscriptCellDelegate*>(this)->measure(row, option.rect.width())};
}
