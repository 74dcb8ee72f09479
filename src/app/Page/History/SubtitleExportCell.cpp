#include "app/Page/History/SubtitleExportCell.h"

#include "app/Tools/Colors.h"
#include "platform/ui/ClickRecognizer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

QLabel* wrappingLabel(QWidget* parent, int width)
{
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFixedWidth(width);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    // Display only: the row's buttons take the clicks.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

SubtitleExportCell::SubtitleExportCell(QWidget* parent)
    : QWidget(parent)
{
    codeLab_ = wrappingLabel(this, 170);
    nametLab_ = wrappingLabel(this, 220);
    const QColor textButton(15, 227, 189);
    lookBtn_ = makeButton(QStringLiteral("查看"), textButton, 45, lookTag);
    changeTitleBtn_ = makeButton(QStringLiteral("重命名"), textButton, 55, renameTag);
    exportBtn_ = makeButton(QStringLiteral("导出"), textButton, 45, exportTag);
    delBtn_ = makeButton(QStringLiteral("删除"), QColor(236, 39, 39), 45, deleteTag);

    // Buttons sit at fixed distances from the row's right edge: 180, 120, 70 and 20 points.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 15, 20, 15);
    row->setSpacing(0);
    row->addWidget(codeLab_);
    row->addWidget(nametLab_);
    row->addStretch(1);
    row->addWidget(lookBtn_, 0, Qt::AlignVCenter);
    row->addSpacing(15);
    row->addWidget(changeTitleBtn_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(exportBtn_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(delBtn_, 0, Qt::AlignVCenter);

}

QLabel* SubtitleExportCell::makeButton(const QString& title, const QColor& color, int width, int tag)
{
    auto* button = new QLabel(title, this);
    button->setFixedSize(width, 25);
    button->setAlignment(Qt::AlignCenter);
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    button->setStyleSheet(QStringLiteral("color: %1; background: transparent; border-radius: 10px;").arg(styleColor(color)));
    button->setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(button, [this, tag] {
        if (didSelectItem)
            didSelectItem(tag);
    });
    return button;
}

void SubtitleExportCell::setRecord(const HistoryRecord& record)
{
    codeLab_->setText(record.time);
    nametLab_->setText(record.historyFileName.value_or(QString()));
}

void SubtitleExportCell::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SubtitleExportCell::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void SubtitleExportCell::paintEvent(QPaintEvent*)
{
    // The separator under the row.
    QPainter painter(this);
    painter.fillRect(0, height() - 1, width(), 1, QColor(0xE8, 0xE8, 0xE8));
}
