#include "app/Page/History/WrappedTextLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>
#include <cmath>

WrappedTextLayout::WrappedTextLayout(const QString& text, const QFont& font, int width)
    : layout_(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font)
    , width_(width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(false);
    layout_.setTextOption(option);
    layout_.setCacheEnabled(true);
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

void WrappedTextLayout::draw(QPainter* painter, const QPointF& topLeft, const QColor& color) const
{
    painter->save();
    painter->setPen(color);
    layout_.draw(painter, topLeft);
    painter->restore();
}
