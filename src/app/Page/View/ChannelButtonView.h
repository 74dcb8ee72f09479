#pragma once

#include "app/Page/View/SelectableCardView.h"

#include <QColor>
#include <QPixmap>

class QLabel;

// One backend line as a small selectable card: the line's name, its latency beside it in a colour
// that rates it, and a check mark in the corner when selected (light green fill, no border);
// unselected cards are clear with a 1-point gray border. A click runs `onTapAction`.
//
// Main thread only. Owned by the line chooser (`NetChannelView`), which lays the cards out.
class ChannelButtonView : public SelectableCardView {
    Q_OBJECT
public:
    explicit ChannelButtonView(QWidget* parent = nullptr);

    bool isSelected = false;
    QString title = QStringLiteral("Button");
    QString subTitle;
    QColor subTitleColor = Qt::black;
    QPixmap image;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subLabel() const { return subLabel_; }
    QLabel* imageView() const { return checkMark(); }

    // Shows the selected or the unselected look.
    void setSelectedLook(bool selected);
    // Changes the status text and its colour together.
    void updateSubtitle(const QString& text, const QColor& color);
    int borderWidth() const { return isSelected ? 0 : 1; }

protected:
    bool showsSelected() const override { return isSelected; }
    void resizeEvent(QResizeEvent* event) override;

private:
    void setup();
    void layoutLabels();

    QLabel* titleLabel_ = nullptr;
    QLabel* subLabel_ = nullptr;
};
