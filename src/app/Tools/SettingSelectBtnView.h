#pragma once

#include "app/Tools/LayerView.h"

class QLabel;

// A title spanning the whole view, centred, with a 15 × 15 badge in the bottom-right corner; the
// history rows make their action buttons from it. Like `CustomButton` it takes presses and
// releases and leaves clicks to the owner's recogniser. Main thread only.
class SettingSelectBtnView : public LayerView {
    Q_OBJECT
public:
    explicit SettingSelectBtnView(QWidget* parent = nullptr);

    bool isSelect = false; // for the owner; the view does not read it

    QLabel* iconImg() const { return iconImg_; }
    QLabel* titleLab() const { return titleLab_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutParts();

    QLabel* iconImg_;
    QLabel* titleLab_;
};
