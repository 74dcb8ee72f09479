#pragma once

#include <QWidget>
#include <functional>

class QLabel;

// One card of the interview type chooser: a picture, a title, a line of description and a check
// mark in its lower right corner while it is the chosen one. A click calls `clickHandler`.
//
// Main thread only. Owned by the chooser.
class InterviewContentView : public QWidget {
    Q_OBJECT
public:
    explicit InterviewContentView(QWidget* parent = nullptr);

    std::function<void()> clickHandler;

    QLabel* imageView() const { return imageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subtitleLabel() const { return subtitleLabel_; }
    QLabel* selectImageView() const { return selectImageView_; }

    // The chosen look: a 1-point border and the check mark.
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    int borderWidth() const { return selected_ ? 1 : 0; }
    // How far the title's top sits below the card's top.
    void setTitleTop(int top);
    int titleTop() const { return titleTop_; }

    void handleClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();
    void layoutViews();

    QLabel* imageView_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* subtitleLabel_ = nullptr;
    QLabel* selectImageView_ = nullptr;
    bool selected_ = false;
    int titleTop_ = 17;
};
