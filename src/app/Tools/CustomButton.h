#pragma once

#include "app/Tools/LayerView.h"

class QLabel;

// A view-based button: a centred title 10 inside both edges and an optional trailing arrow
// ("translate_down", 10 × 7, 5 inside the right edge). It does not react to clicks itself: the
// owner sets the look (corner radius, background, title font and colour), usually hides the arrow,
// and attaches its own click recogniser. Presses and releases stop here and go no further up.
// Lives in its owner's view tree; main thread only.
class CustomButton : public LayerView {
    Q_OBJECT
public:
    explicit CustomButton(QWidget* parent = nullptr);

    int tagIndex = 0; // for the owner; the button does not read it

    QLabel* titleLab() const { return titleLab_; }
    QLabel* iconImg() const { return iconImg_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void layoutParts();

    QLabel* titleLab_;
    QLabel* iconImg_;
};
