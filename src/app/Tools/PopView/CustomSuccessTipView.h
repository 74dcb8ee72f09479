#pragma once

#include <QWidget>

class CustomButton;
class LayerView;
class QLabel;

// The success tip: a dimmed area over a whole view with a white card in its middle holding the
// "success" picture, a green message and one green button. Only the button closes it (the owner's
// recogniser and the tip's own both remove it); presses elsewhere on it stop here. Made once by
// `TipAlertView` and reused; main thread only.
class CustomSuccessTipView final : public QWidget {
    Q_OBJECT
public:
    explicit CustomSuccessTipView(QWidget* parent = nullptr);

    LayerView* sharedView() const { return sharedView_; }
    LayerView* bgView() const { return bgView_; }
    QLabel* bgImg() const { return bgImg_; }
    QLabel* tipLab() const { return tipLab_; }
    CustomButton* sureBtn() const { return sureBtn_; }

    // Takes the tip out of its host (the tip's own action on its button).
    void didTap1();
    // Places the parts again (after the texts changed).
    void layoutParts();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    LayerView* sharedView_;
    LayerView* bgView_;
    QLabel* bgImg_;
    QLabel* tipLab_;
    CustomButton* sureBtn_;
};
