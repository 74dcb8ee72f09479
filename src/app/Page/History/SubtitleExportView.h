#pragma once

#include "app/Store/HistoryRecord.h"

#include <QList>
#include <QWidget>
#include <functional>

class HistoryTableView;
class QLabel;
class SubtitleExportCell;

// The table of interviews in the history list: a fixed header "编号", "名称", "操作" over a
// scrolling table with one painted row per interview, in the order of `dataArr`. Every button
// press in a row is reported through `didSelectItem` with the row, the button's tag and the row's
// interview id (0 when it has none); the owner acts on it. The owner sets `dataArr` and calls
// `reloadData`. Main thread only; owned by the history list.
class SubtitleExportView : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleExportView(QWidget* parent = nullptr);

    QList<HistoryRecord> dataArr;
    std::function<void(int row, int tag, qint64 id)> didSelectItem;

    // Shows the rows of `dataArr` (only the rows on screen are laid out).
    void reloadData();
    // Shows `dataArr` after it grew at its end; the rows before stay as laid out.
    void appendData();

    int rowCount() const;
    QLabel* codeTitleView() const { return codeTitleView_; }
    QLabel* nameTitleView() const { return nameTitleView_; }
    QLabel* optionTitleView() const { return optionTitleView_; }
    HistoryTableView* mTableView() const { return mTableView_; }
    SubtitleExportCell* cell() const { return cell_; }
    // Where the button with `tag` of `row` is, in the table's viewport (the row scrolled into view).
    QRect buttonRect(int row, int tag);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* codeTitleView_ = nullptr;
    QLabel* nameTitleView_ = nullptr;
    QLabel* optionTitleView_ = nullptr;
    HistoryTableView* mTableView_ = nullptr;
    SubtitleExportCell* cell_ = nullptr;
    QList<HistoryRecord> shown_; // what the table draws: `dataArr` as of the last reload
};
