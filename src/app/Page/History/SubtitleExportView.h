#pragma once

#include "app/Store/HistoryRecord.h"

#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class SubtitleExportCell;

// The table of interviews in the history list: a fixed header "编号", "名称", "操作" over a
// scrolling list with one row per interview, in the order of `dataArr`. Every button press in a
// row is reported through `didSelectItem` with the row, the button's tag and the row's interview
// id (0 when it has none); the owner acts on it. The owner sets `dataArr` and calls `reloadData`.
// Main thread only; owned by the history list.
class SubtitleExportView : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleExportView(QWidget* parent = nullptr);

    QList<HistoryRecord> dataArr;
    std::function<void(int row, int tag, qint64 id)> didSelectItem;

    // Rebuilds the rows from `dataArr`.
    void reloadData();

    int rowCount() const { return cells_.size(); }
    SubtitleExportCell* cellAt(int row) const { return cells_.value(row); }
    QLabel* codeTitleView() const { return codeTitleView_; }
    QLabel* nameTitleView() const { return nameTitleView_; }
    QLabel* optionTitleView() const { return optionTitleView_; }
    QScrollArea* scrollView() const { return scrollView_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* codeTitleView_ = nullptr;
    QLabel* nameTitleView_ = nullptr;
    QLabel* optionTitleView_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    QWidget* rowsView_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<SubtitleExportCell*> cells_;
};
