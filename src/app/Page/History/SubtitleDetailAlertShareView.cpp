/*
 * Draws a dimmed overlay with a small white panel of clickable lines, each tied to a number. A
 * click on a line passes its number to `didSelectItem` and does nothing else here, so the overlay
 * stays until `close` is called. Mouse events that reach the overlay itself end there, and a left
 * release outside the panel closes it.
 */
#include "app/Page/History/SubtitleDetailAlertShareView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/LayerView.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The size is in pixels, as the panel's own fixed size is, so the text keeps its proportion to the
// panel.
QLabel* panelLabel(const QString& text, const QColor& color, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(styleColor(color)));
    return label;
}

} // namespace

SubtitleDetailAlertShareView::SubtitleDetailAlertShareView(QWidget* parent)
    : QWidget(parent)
{
    contentView_ = new LayerView(this);
    contentView_->setBackgroundColor(QColor(Qt::white));
    contentView_->setCornerRadius(10);
    contentView_->setFixedSize(120, 130);

    titleLab_ = panelLabel(QStringLiteral("选择导出项目"), textGrayColor(), 16, contentView_);
    selectLab_ = choice(QStringLiteral("仅问题答案"), 1);
    select1Lab_ = choice(QStringLiteral("仅音频"), 2);
    selectLab3_ = choice(QStringLiteral("仅同传"), 3);

    auto* column = new QVBoxLayout(contentView_);
    column->setContentsMargins(0, 15, 0, 0);
    column->setSpacing(10);
    // Centred labels keep to the width of their text, so a click beside the text chooses nothing.
    for (QLabel* label : {titleLab_, selectLab_, select1Lab_, selectLab3_})
        column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);

    if (parent)
        setGeometry(parent->rect());
}

QLabel* SubtitleDetailAlertShareView::choice(const QString& text, int value)
{
    QLabel* label = panelLabel(text, textDarkColor(), 15, contentView_);
    label->setCursor(Qt::PointingHandCursor);
    QPointer<SubtitleDetailAlertShareView> self(this);
    // `didSelectItem` is looked up at the click, so the owner may set it after construction.
    qm::ClickRecognizer::attach(label, [self, value] {
        if (self && self->didSelectItem)
            self->didSelectItem(value);
    });
    return label;
}

void SubtitleDetailAlertShareView::setTranscriptOffered(bool offered)
{
    // A hidden label takes no room in the column, so the panel loses 30 of its height. Its place
    // depends on its width alone and needs no update.
    selectLab3_->setVisible(offered);
    contentView_->setFixedHeight(offered ? 130 : 100);
}

void SubtitleDetailAlertShareView::close()
{
    // Deletion waits for the event loop because this can run inside the overlay's own mouse
    // handler; hiding and leaving the parent happen at once.
    hide();
    setParent(nullptr);
    deleteLater();
}

void SubtitleDetailAlertShareView::resizeEvent(QResizeEvent*)
{
    // 80 in from the right edge, 90 below the top.
    contentView_->move(width() - 80 - contentView_->width(), 90);
}

void SubtitleDetailAlertShareView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 51));
}

void SubtitleDetailAlertShareView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SubtitleDetailAlertShareView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A release on the backdrop (not on the panel) closes the pop-up without a choice.
    if (event->button() == Qt::LeftButton && !contentView_->geometry().contains(event->position().toPoint()))
        close();
}
