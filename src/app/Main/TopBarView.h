#pragma once

#include <QWidget>

class HttpDatas;
class InterviewTypeView;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The bar across the top of the main window: the logo, "Quillmate" and its tagline. Building a
// bar tells the backend the user's mode (PUT "/user/change_user_type/4"); the reply changes
// nothing visible.
//
// Main thread only. Owned by the main window's `ViewController`; the request's completion and the
// chooser's callback hold the bar through a QPointer and do nothing once it is gone. The chooser
// is the bar's: it is deleted with the bar even while a pop-up shows it.
class TopBarView : public QWidget {
    Q_OBJECT
public:
    explicit TopBarView(HttpDatas& http, QWidget* parent = nullptr);
    ~TopBarView() override;

    QLabel* iconImageView() const { return iconImageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subTitleLabel() const { return subTitleLabel_; }
    QPushButton* modeSwithButton() const { return modeSwithButton_; }

    // Sends PUT "/user/change_user_type/<type>" without parameters.
    void changeUserType(int type);
    // The mode switch's action: shows the interview type chooser in a centre pop-up over the key
    // window; a confirmed choice sends the user type 4, whatever was chosen.
    void showInterviewTypeView();
    // The chooser, made on first use (400 x 430) and kept with the bar.
    InterviewTypeView* interviewTypeView();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setupUI();

    HttpDatas& http_;
    QLabel* iconImageView_;
    QLabel* titleLabel_;
    QLabel* subTitleLabel_;
    QVBoxLayout* titleStack_;
    QPushButton* modeSwithButton_;
    InterviewTypeView* interviewTypeView_ = nullptr;
};
