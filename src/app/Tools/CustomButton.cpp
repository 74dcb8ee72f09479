/*
 * Places a title and an arrow by hand inside a painted box, again on each resize, and consumes the
 * mouse presses and releases it receives.
 */
#include "app/Tools/CustomButton.h"

#include "platform/ui/Images.h"

#include <QLabel>
#include <QMouseEvent>

CustomButton::CustomButton(QWidget* parent)
    : LayerView(parent), titleLab_(new QLabel(this)), iconImg_(new QLabel(this))
{
    titleLab_->setAlignment(Qt::AlignCenter);
    titleLab_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Lets the mouse events pass through the label to the button, which would otherwise not be
    // their first receiver.
    titleLab_->setAttribute(Qt::WA_TransparentForMouseEvents);
    iconImg_->setPixmap(qm::Images::pixmap(QStringLiteral("translate_down"), QSize(10, 7), devicePixelRatioF()));
    iconImg_->setStyleSheet(QStringLiteral("background: transparent;"));
    iconImg_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutParts();
}

void CustomButton::layoutParts()
{
    const int h = titleLab_->sizeHint().height();
    // The title's width stops at 0 when the button is narrower than 20.
    titleLab_->setGeometry(10, (height() - h) / 2, std::max(0, width() - 20), h);
    iconImg_->setGeometry(width() - 5 - 10, (height() - 7) / 2, 10, 7);
}

void CustomButton::resizeEvent(QResizeEvent*)
{
    layoutParts();
}

void CustomButton::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // taken here, passed no further
}

void CustomButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
