#include "app/Page/ConsumeCellMac.h"

#include "app/Store/DateStamps.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "platform/ui/Images.h"
#include "platform/ui/PlainText.h"

#include <QLabel>

ConsumeCellMac::ConsumeCellMac(QWidget* parent)
    : QWidget(parent)
    , iconView_(new QLabel(this))
    , lineView_(new QWidget(this))
    , titleLabel_(new QLabel(this))
    , desLabel_(new QLabel(this))
    , rightLabel_(new QLabel(this))
{
    iconView_->setPixmap(qm::Images::pixmap(QStringLiteral("logo"), QSize(16, 16), devicePixelRatioF()));
    iconView_->setScaledContents(true);

    // Colours go through style sheets, not palettes: the list that holds the rows carries a style
    // sheet of its own, and a style sheet anywhere above a widget overrides its palette.
    lineView_->setAttribute(Qt::WA_StyledBackground, true);
    lineView_->setStyleSheet(QStringLiteral("background-color: rgba(142, 142, 147, 0.3);"));

    QFont titleFont = systemFont(14);
    titleFont.setWeight(QFont::Medium);
    titleLabel_->setFont(titleFont);
    qm::PlainText::apply(titleLabel_); // the backend's name of what was used
    desLabel_->setFont(systemFont(13));
    desLabel_->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 0.5);")); // the secondary label colour
    rightLabel_->setFont(systemFont(14));
    rightLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rightLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(themeColor().name()));
    setupConstraints();
}

QString ConsumeCellMac::timeText(qint64 t)
{
    return QString::asprintf("%02lld:%02lld:%02lld", t / 3600, (t % 3600) / 60, t % 60);
}

void ConsumeCellMac::setModel(const std::optional<ConsumeModel>& model)
{
    model_ = model;
    if (!model)
        return;
    titleLabel_->setText(model->function.value_or(QString()));
    fullDate_ = reformatDate(model->created_at.value_or(QString()), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    rightLabel_->setText(timeText(model->time_package));
    setupConstraints();
}

QSize ConsumeCellMac::sizeHint() const
{
    return QSize(400, 10 + 16 + 10 + desLabel_->sizeHint().height() + 10);
}

void ConsumeCellMac::resizeEvent(QResizeEvent*)
{
    setupConstraints();
}

void ConsumeCellMac::setupConstraints()
{
    const int w = width();
    const int h = height();
    iconView_->setGeometry(16, 10, 16, 16);
    const QSize title = titleLabel_->sizeHint();
    titleLabel_->setGeometry(16 + 16 + 6, 10 + 8 - title.height() / 2, qMax(0, w - 38 - 16), title.height());

    const QSize right = rightLabel_->sizeHint();
    const int desTop = 10 + 16 + 10;
    const int desHeight = desLabel_->fontMetrics().height();
    const int rightX = w - 16 - right.width();
    rightLabel_->setGeometry(rightX, desTop + desHeight / 2 - right.height() / 2, right.width(), right.height());
    // The date gives way at its tail before it comes closer than 10 to the time.
    const int desWidth = qMax(0, rightX - 10 - 16);
    desLabel_->setText(desLabel_->fontMetrics().elidedText(fullDate_, Qt::ElideRight, desWidth));
    desLabel_->setGeometry(16, desTop, desWidth, desHeight);
    lineView_->setGeometry(16, h - 1, qMax(0, w - 32), 1);
}
