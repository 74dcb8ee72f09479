#pragma once

#include <QWidget>

class QLabel;
class ProgressIndicatorLayer;

namespace qm {
class Executor;
}

// The message HUD's box: a spinning indicator above a one-line white message in a dark rounded
// box of 120 × 80. Made by `HUD` for each show and placed in the centre of the main window, which
// owns it; `HUD` removes it. Main thread only.
class MacProgressHUD final : public QWidget {
    Q_OBJECT
public:
    MacProgressHUD(qm::Executor& executor, QWidget* parent = nullptr);

    ProgressIndicatorLayer* indicator() const { return indicator_; }
    QLabel* messageLabel() const { return messageLabel_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void centre();

    ProgressIndicatorLayer* indicator_;
    QLabel* messageLabel_;
};
