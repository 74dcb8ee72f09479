#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// The prompt that asks for an interview's new name: the current name as its title, "请输入新的文本"
// below it, an empty field of at least 200 × 24 and the buttons "确定" (default) and "取消". It
// takes the size its title and field need: a short name gives a small prompt, a long one wraps
// within a readable width instead of being cut.
//
// Main thread only; made for one question and owned by whoever asks it.
class RenamePrompt final : public QDialog {
    Q_OBJECT
public:
    explicit RenamePrompt(const QString& currentName, QWidget* parent = nullptr);

    // The text in the field, as typed.
    QString typedName() const;

    QLabel* messageLabel() const { return message_; }
    QLabel* informativeLabel() const { return informative_; }
    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLabel* message_;
    QLabel* informative_;
    QLineEdit* field_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
