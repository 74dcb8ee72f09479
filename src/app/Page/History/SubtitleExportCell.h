#pragma once

#include "app/Store/HistoryRecord.h"

#include <QWidget>
#include <functional>

class QLabel;

// One interview in the records table: its start time, its name and the four text buttons
// "查看", "重命名", "导出" and "删除". A click on a button reports the button's tag (2, 4, 1, 0)
// through `didSelectItem`; the cell decides nothing. Clicks elsewhere in the row go nowhere.
// Main thread only; owned by the records table, rebuilt on every reload.
class SubtitleExportCell : public QWidget {
    Q_OBJECT
public:
    enum Tag { deleteTag = 0, exportTag = 1, lookTag = 2, renameTag = 4 };

    explicit SubtitleExportCell(QWidget* parent = nullptr);

    void setRecord(const HistoryRecord& record);

    std::function<void(int tag)> didSelectItem;

    QLabel* codeLab() const { return codeLab_; }
    QLabel* nametLab() const { return nametLab_; }
    QLabel* lookBtn() const { return lookBtn_; }
    QLabel* changeTitleBtn() const { return changeTitleBtn_; }
    QLabel* exportBtn() const { return exportBtn_; }
    QLabel* delBtn() const { return delBtn_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* makeButton(const QString& title, const QColor& color, int width, int tag);

    QLabel* codeLab_ = nullptr;
    QLabel* nametLab_ = nullptr;
    QLabel* lookBtn_ = nullptr;
    QLabel* changeTitleBtn_ = nullptr;
    QLabel* exportBtn_ = nullptr;
    QLabel* delBtn_ = nullptr;
};
