#include "app/Page/View/CustomButtonView.h"

#include "app/Tools/Fonts.h"
#include "platform/ui/ClickRecognizer.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

CustomButtonView::CustomButtonView(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

QColor CustomButtonView::selectedFill()
{
    return QColor(214, 242, 236);
}

void CustomButtonView::setupUI()
{
    titleLabel_ = new QLabel(title, this);
    titleLabel_->setFont(systemFont(14));
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    imageView_ = new QLabel(this);
    imageView_->setFixedSize(16, 16);
    imageView_->setScaledContents(true);
    imageView_->hide();

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleLabel_, 0, 0, Qt::AlignCenter);
    layout->addWidget(imageView_, 0, 0, Qt::AlignRight | Qt::AlignBottom);

    setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(this, [this] { viewTapped(); });
}

void CustomButtonView::setSelectedLook(bool selected)
{
    isSelected_ = selected;
    imageView_->setVisible(selected);
    update();
}

void CustomButtonView::viewTapped()
{
    if (onTapAction)
        onTapAction();
}

void CustomButtonView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    if (isSelected_)
        p.fillPath(shape, selectedFill());
    if (borderWidth() > 0) {
        p.setPen(QPen(QColor(142, 142, 147), borderWidth())); // the system gray
        p.drawPath(shape);
    }
}
