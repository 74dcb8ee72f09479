#pragma once

#include <QWidget>

class HttpDatas;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The bar across the top of the main window: the logo, "Quillmate" and its tagline. Building a
// bar tells the backend the user's mode (PUT "/user/change_user_type/4"); the reply changes
// nothing visible.
//
// Main thread only. Owned by the main window's `ViewController`; the request's completion holds
// the bar through a QPointer and does nothing once it is gone.
class TopBarView : public QWidget {
    Q_OBJECT
public:
    explicit TopBarView(HttpDatas& http, QWidget* parent = nullptr);

    QLabel* iconImageView() const { return iconImageView_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLabel* subTitleLabel() const { return subTitleLabel_; }
    QPushButton* modeSwithButton() const { return modeSwithButton_; }

    // Sends PUT "/user/change_user_type/<type>" without parameters.
    void changeUserType(int type);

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
};
