/*
 * Draws a menu row from two child labels over a background it paints itself. The setters only
 * change appearance; which colours and icon apply is decided by the caller, which sets them again
 * whenever the selection changes.
 */
#include "app/Main/HomeLeftCustomView.h"

#include "app/Tools/Fonts.h"
#include "platform/ui/Images.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

HomeLeftCustomView::HomeLeftCustomView(QWidget* parent)
    : QWidget(parent)
    , iconImg_(new QLabel(this))
    , titleLab_(new QLabel(this))
{
    iconImg_->setFixedSize(15, 15);
    titleLab_->setFont(systemFont14());
    titleLab_->setAutoFillBackground(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(iconImg_, 0, Qt::AlignVCenter);
    row->addWidget(titleLab_, 0, Qt::AlignVCenter);
    // The stretch takes up the spare width, keeping icon and title at the left edge.
    row->addStretch(1);
}

void HomeLeftCustomView::setIcon(const QString& name)
{
    iconName_ = name;
    iconImg_->setPixmap(qm::Images::pixmap(name, QSize(15, 15), devicePixelRatioF()));
}

void HomeLeftCustomView::setTitleColor(const QColor& color)
{
    // Only the text role is changed on a copy of the palette, so the label's other colours
    // survive.
    QPalette p = titleLab_->palette();
    p.setColor(QPalette::WindowText, color);
    titleLab_->setPalette(p);
}

QColor HomeLeftCustomView::titleColor() const
{
    return titleLab_->palette().color(QPalette::WindowText);
}

void HomeLeftCustomView::setBackgroundColor(const QColor& color)
{
    background_ = color;
    // The colour is a plain member, so the repaint has to be requested.
    update();
}

void HomeLeftCustomView::paintEvent(QPaintEvent*)
{
    // With a fully transparent colour nothing is painted and the menu behind shows through.
    if (background_.alpha() == 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    p.drawRoundedRect(QRectF(rect()), 5, 5);
}
