#include "app/Page/History/SubtitleExportView.h"

#include "app/Page/History/SubtitleExportCell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

QLabel* titleLabel(const QString& text, int width, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFixedSize(width, 25);
    QFont font = label->font();
    font.setPixelSize(14);
    font.setWeight(QFont::Black);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

} // namespace

SubtitleExportView::SubtitleExportView(QWidget* parent)
    : QWidget(parent)
{
    codeTitleView_ = titleLabel(QStringLiteral("编号"), 170, this);
    nameTitleView_ = titleLabel(QStringLiteral("名称"), 250, this);
    optionTitleView_ = titleLabel(QStringLiteral("操作"), 175, this);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 0, 0, 0);
    header->setSpacing(0);
    header->addWidget(codeTitleView_);
    header->addWidget(nameTitleView_);
    header->addStretch(1);
    header->addWidget(optionTitleView_);

    scrollView_ = new QScrollArea(this);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setWidgetResizable(true);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollView_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    rowsView_ = new QWidget;
    rowsView_->setAutoFillBackground(false);
    rowsView_->setStyleSheet(QStringLiteral("background: transparent;"));
    rowsLayout_ = new QVBoxLayout(rowsView_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    rowsLayout_->addStretch(1);
    scrollView_->setWidget(rowsView_);
    scrollView_->viewport()->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(scrollView_, 1);
}

void SubtitleExportView::reloadData()
{
    for (SubtitleExportCell* cell : std::as_const(cells_))
        delete cell;
    cells_.clear();
    for (int row = 0; row < dataArr.size(); ++row) {
        const HistoryRecord& record = dataArr.at(row);
        auto* cell = new SubtitleExportCell(rowsView_);
        cell->setRecord(record);
        // The row reports the interview it shows, not only its place: a search or a deletion may
        // have moved that interview to another row by the time the owner acts.
        const qint64 id = record.id.value_or(0);
        QPointer<SubtitleExportView> self(this);
        cell->didSelectItem = [self, row, id](int tag) {
            if (self && self->didSelectItem)
                self->didSelectItem(row, tag, id);
        };
        rowsLayout_->insertWidget(row, cell);
        cells_.append(cell);
    }
}

void SubtitleExportView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SubtitleExportView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
