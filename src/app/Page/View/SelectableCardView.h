#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;

// What the small selectable cards of the pages share: a rounded box that is filled pale green
// with a check mark in its lower right corner when selected and drawn with a thin gray border
// when not, and a click that runs `onTapAction`. Subclasses add their labels and say whether they
// are selected.
//
// Main thread only.
class SelectableCardView : public QWidget {
    Q_OBJECT
public:
    std::function<void()> onTapAction;

    static QColor selectedFill(); // rgb(214, 242, 236)
    static QColor borderColor();  // the system gray

protected:
    explicit SelectableCardView(QWidget* parent = nullptr);

    // Whether the card is to look selected.
    virtual bool showsSelected() const = 0;
    // Brings the check mark and the box in line with `showsSelected()`.
    void refreshSelectedLook();
    // The 16 x 16 check mark, hidden until the card is selected.
    QLabel* checkMark() const { return checkMark_; }

    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* checkMark_ = nullptr;
};
