/*
 * Places a title label and a corner image by hand, again on each resize, and keeps presses and
 * releases from travelling on to the parent widget.
 */
#include "app/Tools/SettingSelectBtnView.h"

#include "app/Tools/Fonts.h"

#include <QLabel>
#include <QMouseEvent>

SettingSelectBtnView::SettingSelectBtnView(QWidget* parent)
    : LayerView(parent), iconImg_(new QLabel(this)), titleLab_(new QLabel(this))
{
    iconImg_->setScaledContents(true);
    iconImg_->setStyleSheet(QStringLiteral("background: transparent;"));
    // Mouse events pass through both labels, so a press on either is delivered to this view.
    iconImg_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLab_->setFont(systemFont(13));
    titleLab_->setAlignment(Qt::AlignCenter);
    titleLab_->setStyleSheet(QStringLiteral("background: transparent;"));
    titleLab_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layoutParts();
}

void SettingSelectBtnView::layoutParts()
{
    // The title keeps its natural height: 16 pixels in a 40-pixel view put its top at 12.
    const int h = titleLab_->sizeHint().height();
    titleLab_->setGeometry(0, (height() - h) / 2, width(), h);
    iconImg_->setGeometry(width() - 15, height() - 15, 15, 15);
}

void SettingSelectBtnView::resizeEvent(QResizeEvent*)
{
    layoutParts();
}

void SettingSelectBtnView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SettingSelectBtnView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
