#pragma once

#include "app/Page/View/SelectableCardView.h"

#include <QPixmap>

class QLabel;

// An option card: a small clickable box with a centred title that shows whether it is the
// chosen option (a pale green fill and a check mark in its lower right corner when chosen, a thin
// gray border when not). A click runs `onTapAction`; the card's `ExclusiveSelectionGroup` sets
// that and applies the looks.
//
// Main thread only. Owned by its parent page; holds its group only through the action the group
// gave it.
class CustomButtonView : public SelectableCardView {
    Q_OBJECT
public:
    explicit CustomButtonView(QWidget* parent = nullptr);

    // The card's value; a plain field (whoever sets it sets the label's text too).
    QString title = QStringLiteral("Button");
    // The check mark picture; a plain field (whoever sets it sets the image view's picture too).
    QPixmap image;

    bool isSelected() const { return isSelected_; }
    // Applies the chosen or the plain look.
    void setSelectedLook(bool selected);
    int borderWidth() const { return isSelected_ ? 0 : 1; }

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* imageView() const { return checkMark(); }

    // The click action.
    void viewTapped();

protected:
    bool showsSelected() const override { return isSelected_; }

private:
    void setupUI();

    bool isSelected_ = false;
    QLabel* titleLabel_ = nullptr;
};
