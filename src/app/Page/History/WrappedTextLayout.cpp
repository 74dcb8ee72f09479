/*
 * Lays text out once in the constructor and afterwards only draws it. The constructor places the
 * lines one under another and records both the exact and the rounded height. `exposedPart` gives
 * delegates the rectangle that lets `draw` skip lines out of sight.
 */
#include "app/Page/History/WrappedTextLayout.h"

#include <QFontMetricsF>
#include <QAbstractScrollArea>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTextOption>
#include <cmath>

namespace {
qint64 laidOut = 0; // main thread only, as the layouts
} // namespace

// `QTextLayout` does not break at a newline character, so newlines become line separators; `text`
// turns them back.
WrappedTextLayout::WrappedTextLayout(const QString& text, const QFont& font, int width)
    : layout_(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font)
    , width_(width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(false);
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);
    laidOut += layout_.text().size();
    const qreal leading = QFontMetricsF(font).leading();
    qreal y = -leading;
    layout_.beginLayout();
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
        line.setLineWidth(width);
        y = std::ceil(y + leading); // each line on a whole pixel, as a label places it
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout_.endLayout();
    exactHeight_ = std::max<qreal>(y, 0);
    height_ = int(std::ceil(exactHeight_));
}

QString WrappedTextLayout::text() const
{
    return QString(layout_.text()).replace(QChar::LineSeparator, QLatin1Char('\n'));
}

void WrappedTextLayout::draw(QPainter* painter, const QPointF& topLeft, const QColor& color, const QRectF& exposed) const
{
    painter->save();
    painter->setPen(color);
    layout_.draw(painter, topLeft, {}, exposed);
    painter->restore();
}

QRectF WrappedTextLayout::exposedPart(const QPainter* painter, const QStyleOptionViewItem& option)
{
    QRectF exposed = option.rect;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(option.widget))
        exposed = exposed.intersected(area->viewport()->rect());
    if (painter->hasClipping())
        exposed = exposed.intersected(painter->clipBoundingRect());
    return exposed;
}

qint64 WrappedTextLayout::charactersLaidOut()
{
    return laidOut;
}
