#include "app/Page/View/ChannelButtonView.h"

#include "app/Tools/Fonts.h"
#include "platform/ui/PlainText.h"

#include <QLabel>

ChannelButtonView::ChannelButtonView(QWidget* parent)
    : SelectableCardView(parent)
{
    setup();
}

void ChannelButtonView::setup()
{
    // The line's name and status come from the line list: shown as written.
    titleLabel_ = qm::PlainText::apply(new QLabel(title, this));
    titleLabel_->setFont(systemFont(13));
    titleLabel_->setAlignment(Qt::AlignCenter);
    QPalette tp = titleLabel_->palette();
    tp.setColor(QPalette::WindowText, Qt::black);
    titleLabel_->setPalette(tp);

    subLabel_ = qm::PlainText::apply(new QLabel(subTitle, this));
    subLabel_->setFont(systemFont(11));
    subLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    updateSubtitle(subTitle, subTitleColor);

    checkMark()->setPixmap(image);
}

void ChannelButtonView::setSelectedLook(bool selected)
{
    isSelected = selected;
    refreshSelectedLook();
}

void ChannelButtonView::updateSubtitle(const QString& text, const QColor& color)
{
    subTitle = text;
    subTitleColor = color;
    subLabel_->setText(text);
    QPalette p = subLabel_->palette();
    p.setColor(QPalette::WindowText, color);
    subLabel_->setPalette(p);
    layoutLabels();
}

void ChannelButtonView::layoutLabels()
{
    if (!titleLabel_ || !subLabel_)
        return;
    // The title's centre sits 15 left of the card's centre; the status starts at the title's right
    // edge, 8 higher; the check mark fills the bottom-right corner.
    const QSize t = titleLabel_->sizeHint();
    const QPointF centre = QRectF(rect()).center();
    const int titleX = qRound(centre.x() - 15 - t.width() / 2.0);
    const int titleY = qRound(centre.y() - t.height() / 2.0);
    titleLabel_->setGeometry(titleX, titleY, t.width(), t.height());
    const QSize s = subLabel_->sizeHint();
    subLabel_->setGeometry(titleX + t.width(), qRound(centre.y() - 8 - s.height() / 2.0), s.width(), s.height());
    checkMark()->move(width() - 16, height() - 16);
}

void ChannelButtonView::resizeEvent(QResizeEvent*)
{
    layoutLabels();
}
