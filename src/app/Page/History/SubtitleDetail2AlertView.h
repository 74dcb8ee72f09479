#pragma once

#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Store/AIResponseDetailRecord.h"

// The detail pop-up of an interview run with answers on request: the transcript table on the
// left and, beside it, the questions sent with their answers. Otherwise as its base.
// Main thread only; a child of the view it covers, deleted when it closes.
class SubtitleDetail2AlertView : public SubtitleDetailAlertView {
    Q_OBJECT
public:
    SubtitleDetail2AlertView(HistoryStore& store, QString documents, QWidget* parent = nullptr,
                             qm::Executor* reads = nullptr, qm::Executor* main = nullptr);

    QList<AIResponseDetailRecord> dataArrRight;
    HistoryTableView* scroll2View() const { return scroll2View_; }
    SubtitleDetailCell* questionCell() const { return questionCell_; }
    int questionRowCount() const;

protected:
    void loadRecordDetail() override;
    void layoutPanel() override;

private:
    SubtitleDetailCell* questionCell_ = nullptr;
    HistoryTableView* scroll2View_ = nullptr;
};
