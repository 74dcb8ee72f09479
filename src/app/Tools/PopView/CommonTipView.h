#pragma once

#include "app/Tools/LayerView.h"

#include <functional>

class QLabel;
class QPushButton;

namespace qm {
class WindowRegistry;
}

// The two-button prompt: a white rounded card with a title, a wrapped message, a light cancel
// button and a green confirm button, shown in a centred pop-up (`MYCenterPopView`). Its own texts
// are the update prompt's ("更新提示", "忽略", "去更新"); owners replace the texts they need and set
// `sureBlock`. Cancel dismisses the key window's pop-up; confirm dismisses it first and then runs
// `sureBlock`. The owner sizes it and keeps it to show it again. Main thread only.
class CommonTipView : public LayerView {
    Q_OBJECT
public:
    explicit CommonTipView(QWidget* parent = nullptr);
    // With the registry whose key window the buttons dismiss the pop-up of (tests).
    explicit CommonTipView(qm::WindowRegistry& windows, QWidget* parent = nullptr);

    std::function<void()> sureBlock;

    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* sureButton() const { return sureButton_; }

    void button1Tap(); // cancel
    void button2Tap(); // confirm

    // A flat push button with the title, a rounded background and the text colour.
    QPushButton* makeButton(const QString& title, const QColor& background, const QColor& text);
    // A wrapped label of any number of lines in the system font of `size`.
    QLabel* makeTipLabel(const QColor& textColor, bool bold, int size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setupUI();
    void layoutParts();

    qm::WindowRegistry& windows_;
    QLabel* titleLabel_ = nullptr;
    QLabel* contentLabel_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* sureButton_ = nullptr;
};
