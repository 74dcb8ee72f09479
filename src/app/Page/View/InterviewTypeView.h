#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class InterviewContentView;
class QLabel;
class QPushButton;

// The interview type chooser: a small panel with three cards (1 domestic, 2 overseas, 3 both).
// A card click marks it and keeps the choice in `type`; "确定" hands the choice to
// `selectInterviewBlock` (when one is chosen) and closes the pop-up; "跳过" only closes it. What
// is done with the number belongs to the opener (the main window's top bar).
//
// Main thread only. Made once by its opener and kept, so a panel shown again still marks the
// last choice. `dismiss` closes the pop-up that shows it (the key window's centre pop-up by
// default).
class InterviewTypeView : public QWidget {
    Q_OBJECT
public:
    explicit InterviewTypeView(QWidget* parent = nullptr);

    std::function<void(int type)> selectInterviewBlock;
    std::optional<int> type;
    std::function<void()> dismiss;
    // The panel's corner radius (16; the top bar uses 10).
    int cornerRadius = 16;

    InterviewContentView* card(int type) const;
    QLabel* typeLabel() const { return typeLabel_; }
    QLabel* contentLabel() const { return contentLabel_; }
    QPushButton* skipButton() const { return skipButton_; }
    QPushButton* sureButton() const { return sureButton_; }

    void skipTap();
    void sureTap();
    void updateSelection();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    void setupConstraints();

    QLabel* typeLabel_ = nullptr;
    QLabel* contentLabel_ = nullptr;
    InterviewContentView* ai1view_ = nullptr;
    InterviewContentView* ai2view_ = nullptr;
    InterviewContentView* ai3view_ = nullptr;
    QPushButton* skipButton_ = nullptr;
    QPushButton* sureButton_ = nullptr;
};
