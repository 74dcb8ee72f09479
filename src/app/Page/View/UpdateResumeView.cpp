/*
 * Shows the resume upload box in two states, with and without an uploaded file. showUploaded and
 * showNotUploaded set the delete button and `labelOffset_`, then call layoutViews, which places
 * all children by hand from the centre outwards. A click on the box runs `updateBlock`, the delete
 * button runs `resumeDeleteBlock`; the look changes only through the two show methods.
 */
#include "app/Page/View/UpdateResumeView.h"

#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"
#include "platform/ui/PlainText.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

const QString UpdateResumeView::hintText = QStringLiteral("文件格式支持(text，docx，pdf等)，简历如有更新可以重新上传覆盖");

UpdateResumeView::UpdateResumeView(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

void UpdateResumeView::setupUI()
{
    title_ = new QLabel(hintText, this);
    title_->setFont(systemFont(14));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    // With wrapping on, the fixed width lets adjustSize work out the height the hint needs, which
    // the button's place depends on.
    title_->setFixedWidth(280);
    title_->setStyleSheet(QStringLiteral("color: gray; background: transparent;"));

    // Later the chosen file's name, from the disk or the backend.
    updateLabel_ = qm::PlainText::apply(new QLabel(QStringLiteral("上传简历"), this));
    updateLabel_->setFont(systemFont(16));
    updateLabel_->setStyleSheet(QStringLiteral("color: black; background: transparent;"));

    deleteButton_ = new QPushButton(QStringLiteral("删除"), this);
    deleteButton_->setFont(systemFont(14));
    deleteButton_->setFixedSize(60, 30);
    deleteButton_->setCursor(Qt::PointingHandCursor);
    deleteButton_->setStyleSheet(QStringLiteral("QPushButton { color: red; background: %1; border: none; border-radius: 5px; }")
                                     .arg(styleColor(panelBackgroundColor())));
    deleteButton_->hide();
    connect(deleteButton_, &QPushButton::clicked, this, [this] {
        if (resumeDeleteBlock)
            resumeDeleteBlock();
    });

    icon_ = new QLabel(this);
    icon_->setFixedSize(18, 20);
    icon_->setPixmap(qm::Images::pixmap(QStringLiteral("up_word"), QSize(18, 20)));

    setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(this, [this] {
        if (updateBlock)
            updateBlock();
    });
    layoutViews();
}

// Leaves the label's text as it is. A file name should be set before this call, because
// layoutViews centres the label by its current width. The larger offset moves the label up to make
// room for the button.
void UpdateResumeView::showUploaded()
{
    deleteButton_->show();
    labelOffset_ = 35;
    layoutViews();
}

void UpdateResumeView::showNotUploaded()
{
    deleteButton_->hide();
    title_->setText(hintText);
    updateLabel_->setText(QStringLiteral("上传简历"));
    labelOffset_ = 11;
    layoutViews();
}

void UpdateResumeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutViews();
}

// The order matters, as each child is placed from the one before. In a box of 300 x 200 with an
// offset of 11, a label of 64 x 20 is centred on (160, 88) and starts at (128, 78); the icon goes
// to x 106 and the hint to y 109.
void UpdateResumeView::layoutViews()
{
    // The label sits 11 right of the centre (beside its icon) and `labelOffset_` above it; the
    // hint and the button stack below it.
    updateLabel_->adjustSize();
    title_->adjustSize();
    const QPoint centre = rect().center();
    const QPoint labelCentre(centre.x() + 11, centre.y() - labelOffset_);
    updateLabel_->move(labelCentre.x() - updateLabel_->width() / 2, labelCentre.y() - updateLabel_->height() / 2);
    icon_->move(updateLabel_->x() - 4 - icon_->width(), labelCentre.y() - icon_->height() / 2);
    // QRect's bottom() is the last row inside the rectangle, so the 1 steps past it and the 11 is
    // the real gap.
    title_->move(centre.x() - title_->width() / 2, updateLabel_->geometry().bottom() + 1 + 11);
    deleteButton_->move(centre.x() - deleteButton_->width() / 2, title_->geometry().bottom() + 1 + 7);
}

void UpdateResumeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Inset by half the pen's width, so the whole two pixel line stays inside the widget.
    frame.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 14, 14);
    p.setPen(QPen(QColor(25, 207, 174), 2));
    p.drawPath(frame);
}
