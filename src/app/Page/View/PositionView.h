#pragma once

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QTextEdit;

// The position panel: a small white dialog in which the user types the position and role of the
// interview ("岗位及角色"). "确定" hands the whole text, unchanged, to `sureContent`; "取消" calls
// `cancelContent`; both then close the centre pop-up that shows the panel.
//
// Main thread only. Made once by the AI settings page and shown again in a new pop-up each time;
// between showings it keeps what was typed. `dismiss` closes the pop-up (the key window's centre
// pop-up by default).
class PositionView : public QWidget {
    Q_OBJECT
public:
    explicit PositionView(QWidget* parent = nullptr);

    std::function<void(const QString& text)> sureContent;
    std::function<void()> cancelContent;
    std::optional<QString> textContent;
    std::function<void()> dismiss;

    QLabel* placeholderLabel() const { return placeholderLabel_; }
    QTextEdit* roleTextView() const { return roleTextView_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* sureButton() const { return sureButton_; }

    // Shows the placeholder exactly while the text is empty.
    void updatePlaceholder();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();
    QPushButton* makeButton(const QString& title, const QColor& background, const QColor& tint);
    void cancelTapped();
    void sureTapped();

    QWidget* contentView_ = nullptr;
    QLabel* placeholderLabel_ = nullptr;
    QTextEdit* roleTextView_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* sureButton_ = nullptr;
};
