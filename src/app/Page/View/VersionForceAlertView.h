#pragma once

#include "app/Backend/CheckVersionModel.h"

#include <QWidget>
#include <optional>

class CustomButton;
class QLabel;

namespace qm {
class ClickRecognizer;
}

// The overlay that the About page lays over its whole area when the version check reports a newer
// release: a dimmed backdrop with a white card showing "发现新版本", an icon, the release text and a
// button "去更新". Every way out (the close image, the button, and the backdrop once a model with
// differing versions was set) only takes the overlay off the page; nothing is downloaded or opened.
// Clicks inside the overlay never reach the page beneath it.
//
// Main thread only. Created once by the About page and reused; while it is off the page it has
// no parent and the About page owns it.
class VersionForceAlertView : public QWidget {
    Q_OBJECT
public:
    explicit VersionForceAlertView(QWidget* parent = nullptr);

    const std::optional<CheckVersionModel>& model() const { return model_; }
    // Fills the card from `model`; nothing changes for none.
    void setModel(const std::optional<CheckVersionModel>& model);

    // Takes the overlay off the view that holds it.
    void didTap1();

    QLabel* tip1Lab() const { return tip1Lab_; }
    QLabel* bgImg() const { return bgImg_; }
    QLabel* iconImg() const { return iconImg_; }
    QLabel* closeImg() const { return closeImg_; }
    QLabel* tipLab() const { return tipLab_; }
    QWidget* sharedView() const { return sharedView_; }
    QWidget* bgView() const { return bgView_; }
    CustomButton* sureBtn() const { return sureBtn_; }

    static constexpr QSize cardSize{397, 255};

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCard();

    std::optional<CheckVersionModel> model_;
    QLabel* tip1Lab_ = nullptr;
    QLabel* bgImg_ = nullptr;
    QLabel* iconImg_ = nullptr;
    QLabel* closeImg_ = nullptr;
    QLabel* tipLab_ = nullptr;
    QWidget* sharedView_ = nullptr;
    QWidget* bgView_ = nullptr;
    CustomButton* sureBtn_ = nullptr;
    qm::ClickRecognizer* backdropTap_ = nullptr;
};
