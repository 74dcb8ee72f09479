#pragma once

#include "app/Main/BaseView.h"
#include "app/Main/ShellServices.h"

#include <QUrl>

#include <functional>

class QLabel;
class QNetworkAccessManager;

// The customer-service card: "专属客服", a QR code image whose address the backend gives
// (GET "/operation/contact"), the hint to scan it and a close button. Its owners make it 260 x 260
// with rounded corners and show it in a centre pop-up; the close button runs `enabledBlock` and
// dismisses the key window's pop-up.
//
// The image address comes from the backend, so only http and https addresses are loaded, and the
// image is held to 4 MB while it arrives: a larger answer is cut off there and the log says the
// image is unavailable (the code area stays empty). Main thread only. Owned by its owner (the
// pop-up hands it back when it closes); the backend completion and the image download do nothing
// once the card is gone.
class ContactView : public BaseView {
    Q_OBJECT
public:
    explicit ContactView(QWidget* parent = nullptr);
    explicit ContactView(ShellServices services, QWidget* parent = nullptr);

    std::function<void()> enabledBlock;

    QLabel* titleL() const { return titleL_; }
    QLabel* subTitleL() const { return subTitleL_; }
    QLabel* closeImg() const { return closeImg_; }
    QLabel* iconV() const { return iconV_; }
    // The image address the card loaded (empty when none was accepted).
    QUrl imageUrl() const { return imageUrl_; }

    // Whether an address from the backend may be loaded: http or https with a host.
    static bool isLoadableImageUrl(const QUrl& url);

    void closeTap();

protected:
    void setupUI() override;
    void setupConstraints() override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onContactLoaded(const QJsonValue& reply);
    void loadImage(const QUrl& url);
    void layoutCard();

    ShellServices services_;
    QLabel* titleL_;
    QLabel* subTitleL_;
    QLabel* closeImg_;
    QLabel* iconV_;
    QNetworkAccessManager* images_ = nullptr;
    QUrl imageUrl_;
};
