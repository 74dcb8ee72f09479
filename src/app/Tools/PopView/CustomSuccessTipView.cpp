/*
 * Lays a fixed 300 by 200 card over a dimming layer that fills the widget, and places both again
 * whenever the widget is resized, shown or asked for a new layout. A click on the button reaches
 * didTap1, which hides the tip and detaches it without deleting it, so it can be put into a host
 * again later. Mouse presses and releases that no child takes end in the two mouse handlers.
 */
#include "app/Tools/PopView/CustomSuccessTipView.h"

#include "app/Tools/CustomButton.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/LayerView.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

namespace {
const QColor kGreen(15, 227, 189);
}

// Siblings stack in creation order, so `sharedView_` has to be made before `bgView_`, or the
// dimming would cover the card.
CustomSuccessTipView::CustomSuccessTipView(QWidget* parent)
    : QWidget(parent)
    , sharedView_(new LayerView(this))
    , bgView_(new LayerView(this))
    , bgImg_(new QLabel(bgView_))
    , tipLab_(new QLabel(bgView_))
    , sureBtn_(new CustomButton(bgView_))
{
    sharedView_->setBackgroundColor(QColor(0, 0, 0, 51));
    sharedView_->setCornerRadius(10);
    bgView_->setBackgroundColor(QColor(Qt::white));
    bgView_->setCornerRadius(10);

    bgImg_->setPixmap(qm::Images::pixmap(QStringLiteral("success"), QSize(60, 60), devicePixelRatioF()));
    bgImg_->setStyleSheet(QStringLiteral("background: transparent;"));

    tipLab_->setText(QStringLiteral("保存成功"));
    tipLab_->setFont(systemFont15());
    tipLab_->setAlignment(Qt::AlignCenter);
    tipLab_->setWordWrap(true);
    tipLab_->setStyleSheet(QStringLiteral("color: rgb(15, 227, 189); background: transparent;"));

    // Half the button's height of 40, which gives fully round ends.
    sureBtn_->setCornerRadius(20);
    sureBtn_->setBackgroundColor(kGreen);
    sureBtn_->titleLab()->setText(QStringLiteral("确定"));
    sureBtn_->titleLab()->setFont(systemFont15());
    sureBtn_->titleLab()->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    sureBtn_->iconImg()->hide();
    qm::ClickRecognizer::attach(sureBtn_, [this] { didTap1(); });
    layoutParts();
}

void CustomSuccessTipView::didTap1()
{
    hide();
    // Without a parent the tip is no longer deleted along with a host, so whoever keeps a pointer
    // to it is responsible for it from here on.
    setParent(nullptr);
}

void CustomSuccessTipView::layoutParts()
{
    sharedView_->setGeometry(rect());
    // In an 800 by 600 widget the card lands at (250, 200); the parts below are placed in the
    // card's own coordinates.
    bgView_->setGeometry((width() - 300) / 2, (height() - 200) / 2, 300, 200);
    bgImg_->setGeometry((300 - 60) / 2, 40, 60, 60);
    // As wide as the text on one line, wrapping only beyond the card's width.
    const int oneLine = QFontMetrics(tipLab_->font()).horizontalAdvance(tipLab_->text()) + 2;
    // A `oneLine` of 62 gives a label 62 wide at x 119; one of 400 is cut to 300 and the text
    // wraps.
    const int textWidth = std::min(oneLine, 300);
    const int textHeight = std::max(tipLab_->heightForWidth(textWidth), QFontMetrics(tipLab_->font()).height());
    tipLab_->setGeometry((300 - textWidth) / 2, 40 + 60 + 5, textWidth, textHeight);
    sureBtn_->setGeometry((300 - 220) / 2, 200 - 20 - 40, 220, 40);
}

void CustomSuccessTipView::resizeEvent(QResizeEvent*)
{
    layoutParts();
}

bool CustomSuccessTipView::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        layoutParts();
    return QWidget::event(event);
}

void CustomSuccessTipView::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // clicks on the tip go no further
}

void CustomSuccessTipView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
