/*
 * Puts a fixed header over a table whose rows are drawn by a `SubtitleExportCell`. The owner fills
 * `dataArr`, but the table's callbacks read `shown_`, which changes only in `reloadData` and
 * `appendData`; edits to `dataArr` in between therefore cannot shift rows under the table. Clicks
 * travel from the delegate through a bounds check to the owner's `didSelectItem`.
 */
#include "app/Page/History/SubtitleExportView.h"

#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleExportCell.h"
#include "app/Tools/ShownText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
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

// A one-line row: 15 above and below the larger of a line of text and a button.
constexpr int kEstimatedRowHeight = 30 + 25;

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

    // Parented to this view because `setItemDelegate` does not take ownership. The record is
    // returned by reference into `shown_`.
    cell_ = new SubtitleExportCell([this](int row) -> const HistoryRecord& { return shown_.at(row); }, this);
    mTableView_ = new HistoryTableView(
        [this](int row) {
            const HistoryRecord& record = shown_.at(row);
            return record.time + u' ' + ShownText::of(record.historyFileName.value_or(QString()));
        },
        [this](int row, int) { return cell_->measure(row); }, kEstimatedRowHeight, this);
    mTableView_->setItemDelegate(cell_);
    // The row reports the interview it shows, not only its place: a search or a deletion may have
    // moved that interview to another row by the time the owner acts.
    cell_->didSelectItem = [this](int row, int tag) {
        if (row < 0 || row >= shown_.size() || !didSelectItem)
            return;
        // The id is copied out before the call, so the owner may reload the list while handling
        // it.
        didSelectItem(row, tag, shown_.at(row).id.value_or(0));
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(mTableView_, 1);
}

void SubtitleExportView::reloadData()
{
    shown_ = dataArr; // shared, not copied
    // Old layouts go before the table is reset, or rows measured afterwards could get the heights
    // of the records they replaced.
    cell_->invalidate();
    mTableView_->reset(int(shown_.size()));
}

// Cached layouts are kept, so this is only right when the earlier rows are unchanged; anything
// else needs `reloadData`.
void SubtitleExportView::appendData()
{
    shown_ = dataArr;
    mTableView_->appendRows(int(shown_.size()));
}

int SubtitleExportView::rowCount() const
{
    return int(shown_.size());
}

QRect SubtitleExportView::buttonRect(int row, int tag)
{
    if (row < 0 || row >= shown_.size())
        return {};
    // Scrolling moves the row within the viewport, so it has to come before its rectangle is read.
    mTableView_->scrollToRow(row);
    return SubtitleExportCell::buttonRect(mTableView_->rowRect(row), tag);
}

void SubtitleExportView::mousePressEvent(QMouseEvent* event)
{
    // An ignored mouse event would pass on to the parent widget; accepting it ends it here.
    event->accept();
}

void SubtitleExportView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
