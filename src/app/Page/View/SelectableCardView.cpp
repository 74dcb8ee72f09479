/*
 * Draws the box and shows or hides the check mark from one source, the subclass's
 * `showsSelected()`, which is asked anew at each paint.
 */
#include "app/Page/View/SelectableCardView.h"

#include "platform/ui/ClickRecognizer.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

SelectableCardView::SelectableCardView(QWidget* parent)
    : QWidget(parent)
    , checkMark_(new QLabel(this))
{
    checkMark_->setFixedSize(16, 16);
    checkMark_->setScaledContents(true);
    // Hidden directly, since `showsSelected()` is pure virtual and cannot be called during
    // construction.
    checkMark_->hide();
    qm::ClickRecognizer::attach(this, [this] {
        if (onTapAction)
            onTapAction();
    });
}

QColor SelectableCardView::selectedFill()
{
    return QColor(214, 242, 236);
}

QColor SelectableCardView::borderColor()
{
    return QColor(142, 142, 147);
}

void SelectableCardView::refreshSelectedLook()
{
    checkMark_->setVisible(showsSelected());
    update();
}

void SelectableCardView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel inset keeps the one pixel border inside the widget, where its outer half
    // would otherwise be cut off.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (showsSelected()) {
        p.fillPath(shape, selectedFill());
    } else {
        p.setPen(QPen(borderColor(), 1));
        p.drawPath(shape);
    }
}
