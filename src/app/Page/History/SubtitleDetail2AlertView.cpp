/*
 * Adds a second table, for the questions and their answers, to the base overlay, fills it through
 * the base's row loader and splits the panel's width between the two tables.
 */
#include "app/Page/History/SubtitleDetail2AlertView.h"

#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/SubtitleDetailCell.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/LayerView.h"


SubtitleDetail2AlertView::SubtitleDetail2AlertView(HistoryStore& store, QString documents, QWidget* parent,
                                                   qm::Executor* reads, qm::Executor* main)
    : SubtitleDetailAlertView(store, std::move(documents), parent, reads, main)
{
    questionCell_ = new SubtitleDetailCell(
        [this](int row) { return SubtitleDetailCell::ofResponse(dataArrRight.at(row)); }, this);
    scroll2View_ = makeTable(questionCell_);
}

int SubtitleDetail2AlertView::questionRowCount() const
{
    return scroll2View_->rowsModel()->rowCount();
}

void SubtitleDetail2AlertView::loadRecordDetail()
{
    SubtitleDetailAlertView::loadRecordDetail();
    // Must follow the base call, which advances `loads_`: a read queued before that would carry
    // the old count and its rows would be dropped.
    loadRows(dataArrRight, scroll2View_, questionCell_, &HistoryStore::fetchAIResponses);
}

void SubtitleDetail2AlertView::layoutPanel()
{
    SubtitleDetailAlertView::layoutPanel();
    const int w = contentView_->width();
    const int h = contentView_->height();
    // In a panel of 850 × 595, `left` is 357 and the right table is 443 wide, which keeps 50 free
    // for the share icon.
    const int left = qRound(w * 0.42);
    scrollView_->setGeometry(0, 0, left, qMax(0, h - 50));
    scroll2View_->setGeometry(left, 0, qMax(0, w - 50 - left), qMax(0, h - 50));
}
