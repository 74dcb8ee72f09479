#include "app/Page/History/SubtitleDetail2AlertView.h"

#include "app/Page/View/AiInterviewCellMac.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/LayerView.h"

#include <QLayout>
#include <QScrollArea>

SubtitleDetail2AlertView::SubtitleDetail2AlertView(HistoryStore& store, QString documents, QWidget* parent)
    : SubtitleDetailAlertView(store, std::move(documents), parent)
{
    scroll2View_ = makeTable();
}

int SubtitleDetail2AlertView::questionRowCount() const
{
    return scroll2View_->widget()->layout()->count() - 1;
}

void SubtitleDetail2AlertView::loadRecordDetail()
{
    SubtitleDetailAlertView::loadRecordDetail();
    dataArrRight = store_.fetchAIResponses(history_->id.value_or(0));
    fillTable(scroll2View_, [this](int row, AiInterviewCellMac& cell) { cell.setResponse(dataArrRight.at(row)); },
              dataArrRight.size());
}

void SubtitleDetail2AlertView::layoutPanel()
{
    SubtitleDetailAlertView::layoutPanel();
    const int w = contentView_->width();
    const int h = contentView_->height();
    const int left = qRound(w * 0.42);
    scrollView_->setGeometry(0, 0, left, qMax(0, h - 50));
    scroll2View_->setGeometry(left, 0, qMax(0, w - 50 - left), qMax(0, h - 50));
}
