#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// The framed résumé panel of the AI settings page: "上传简历" (or the chosen file's name) with an
// icon, a hint on the accepted formats, and a "删除" button shown while a résumé is bound. A click
// on the panel runs `updateBlock`, a click on "删除" runs `resumeDeleteBlock`; the page does the
// work and changes the look through `showUploaded` / `showNotUploaded`.
//
// Main thread only. Owned by the AI settings page.
class UpdateResumeView : public QWidget {
    Q_OBJECT
public:
    explicit UpdateResumeView(QWidget* parent = nullptr);

    std::function<void()> updateBlock;
    std::function<void()> resumeDeleteBlock;

    static const QString hintText;

    QLabel* title() const { return title_; }
    QLabel* updateLabel() const { return updateLabel_; }
    QPushButton* deleteButton() const { return deleteButton_; }
    QLabel* icon() const { return icon_; }
    // How far the label's centre sits above the panel's centre (35 or 11).
    int labelCenterOffset() const { return labelOffset_; }

    void showUploaded();
    void showNotUploaded();
    // Places the views again (after the label's text changed).
    void layoutViews();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupUI();

    QLabel* title_ = nullptr;
    QLabel* updateLabel_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QLabel* icon_ = nullptr;
    int labelOffset_ = 35;
};
