/*
 * Draws one choice card and places its labels by hand, without a layout object. The owner fills
 * the labels through the accessors, and `setTitleTop` or a resize then runs `layoutViews` to fit
 * them. Fill and border are painted here from the selected state, while the check mark is a child
 * label that is shown or hidden.
 */
#include "app/Page/View/InterviewContentView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

InterviewContentView::InterviewContentView(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

void InterviewContentView::setupUI()
{
    imageView_ = new QLabel(this);
    imageView_->setFixedSize(40, 40);
    imageView_->setScaledContents(true);
    titleLabel_ = new QLabel(this);
    titleLabel_->setFont(systemFont(14));
    titleLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    subtitleLabel_ = new QLabel(this);
    subtitleLabel_->setFont(systemFont(12));
    subtitleLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    selectImageView_ = new QLabel(this);
    selectImageView_->setFixedSize(22, 22);
    selectImageView_->setPixmap(qm::Images::pixmap(QStringLiteral("ai_select"), QSize(22, 22)));
    selectImageView_->hide();
    setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(this, [this] { handleClick(); });
}

void InterviewContentView::handleClick()
{
    if (clickHandler)
        clickHandler();
}

void InterviewContentView::setSelected(bool selected)
{
    selected_ = selected;
    selectImageView_->setVisible(selected);
    // The border is painted, not a widget, so a change of state needs a repaint.
    update();
}

void InterviewContentView::setTitleTop(int top)
{
    titleTop_ = top;
    layoutViews();
}

void InterviewContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutViews();
}

void InterviewContentView::layoutViews()
{
    imageView_->move(12, (height() - imageView_->height()) / 2);
    // With the picture 40 wide at 12, its edge is at 52 and the text starts at 64; the 1 makes up
    // for `right()` being the last column inside.
    const int left = imageView_->geometry().right() + 1 + 12;
    // Nothing else sizes these labels, so each is fitted to its current text. The title goes first
    // because the description hangs 4 below its bottom edge.
    titleLabel_->adjustSize();
    titleLabel_->move(left, titleTop_);
    subtitleLabel_->adjustSize();
    subtitleLabel_->move(left, titleLabel_->geometry().bottom() + 1 + 4);
    selectImageView_->move(width() - selectImageView_->width(), height() - selectImageView_->height());
}

void InterviewContentView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset lets a pen 1 wide, centred on the path, fall wholly inside the card
    // instead of losing its outer half.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    QColor grey(Qt::lightGray);
    grey.setAlphaF(0.1);
    p.fillPath(shape, grey);
    if (borderWidth() > 0) {
        p.setPen(QPen(themeMediumColor(), borderWidth()));
        p.drawPath(shape);
    }
}
