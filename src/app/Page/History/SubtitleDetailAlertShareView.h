#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class LayerView;
class QLabel;

// The small overlay titled "选择导出项目" that offers what to export of one interview:
// "仅问题答案" (1), "仅音频" (2) and "仅同传" (3). It only reports the choice through
// `didSelectItem`; its owner shapes it (hides "仅同传" for automatic-answer interviews) and closes it.
// A click on the dimmed backdrop closes it without a choice; no click reaches the views beneath.
// Main thread only; a child of the view it covers, deleted when it closes.
class SubtitleDetailAlertShareView : public QWidget {
    Q_OBJECT
public:
    explicit SubtitleDetailAlertShareView(QWidget* parent = nullptr);

    std::function<void(int choice)> didSelectItem;
    std::optional<bool> isAntoAnswerType;

    // Shows or hides "仅同传" and gives the panel its height (130 with it, 100 without).
    void setTranscriptOffered(bool offered);
    void close();

    LayerView* contentView() const { return contentView_; }
    QLabel* titleLab() const { return titleLab_; }
    QLabel* selectLab() const { return selectLab_; }
    QLabel* select1Lab() const { return select1Lab_; }
    QLabel* selectLab3() const { return selectLab3_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* choice(const QString& text, int value);

    LayerView* contentView_ = nullptr;
    QLabel* titleLab_ = nullptr;
    QLabel* selectLab_ = nullptr;
    QLabel* select1Lab_ = nullptr;
    QLabel* selectLab3_ = nullptr;
};
