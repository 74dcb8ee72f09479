/*
 * Paints an optional rounded background; the setters store a value and request a repaint, which
 * reads it later.
 */
#include "app/Tools/LayerView.h"

#include <QPainter>
#include <QPainterPath>

LayerView::LayerView(QWidget* parent)
    : QWidget(parent)
{
}

void LayerView::setBackgroundColor(const std::optional<QColor>& color)
{
    backgroundColor_ = color;
    update();
}

void LayerView::setCornerRadius(double radius)
{
    cornerRadius_ = radius;
    update();
}

void LayerView::paintEvent(QPaintEvent*)
{
    // With no colour or a fully transparent one nothing is painted, so whatever lies behind shows
    // through.
    if (!backgroundColor_ || backgroundColor_->alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, *backgroundColor_);
}
