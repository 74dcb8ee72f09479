/*
 * Shows a card whose QR image arrives in two steps: a backend request yields an address, and a
 * second download yields the picture. The constructor only makes and styles the labels; `setupUI`
 * adopts them into the card and starts the request, whose reply runs through `onContactLoaded` and
 * `loadImage` to `iconV_`. A failure at either step leaves the rest of the card usable and the
 * code area empty. Positions are computed by hand in `layoutCard`, again on every resize once the
 * card is loaded.
 */
#include "app/Page/View/ContactView.h"

#include "app/Backend/BoundedDownload.h"
#include "app/Backend/HttpDatas.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QImageReader>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>

namespace {

void styleLabel(QLabel* label, int size, const QColor& colour)
{
    label->setFont(systemFont(size));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(false);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// A QR image is small; anything far larger is not one.
constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024;

} // namespace

ContactView::ContactView(QWidget* parent)
    : ContactView(ShellServices::shared(), parent)
{
}

ContactView::ContactView(ShellServices services, QWidget* parent)
    : BaseView(parent)
    , services_(services)
    , titleL_(new QLabel(QStringLiteral("专属客服")))
    , subTitleL_(new QLabel(QStringLiteral("扫一扫上面二维码，添加客服")))
    , closeImg_(new QLabel())
    , iconV_(new QLabel())
{
    styleLabel(titleL_, 14, Qt::black);
    styleLabel(subTitleL_, 13, QColor(178, 178, 178));
    closeImg_->setPixmap(qm::Images::pixmap(QStringLiteral("close"), QSize(20, 20), devicePixelRatioF()));
    closeImg_->setScaledContents(true);
    closeImg_->setCursor(Qt::PointingHandCursor);
    iconV_->setScaledContents(true);
}

bool ContactView::isLoadableImageUrl(const QUrl& url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

void ContactView::setupUI()
{
    // The card paints its own white, rounded background (paintEvent).
    for (QLabel* view : {titleL_, subTitleL_, iconV_, closeImg_})
        view->setParent(this);
    qm::ClickRecognizer::attach(closeImg_, [this] { closeTap(); });

    // Must exist before the request below is sent, since its completion leads to `loadImage`,
    // which uses it.
    images_ = new QNetworkAccessManager(this);
    QPointer<ContactView> self(this);
    services_.http.request(QStringLiteral("/operation/contact"), HttpDatas::Method::Get, std::nullopt,
                           [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                               if (self && state == ResponseState::Success && reply)
                                   self->onContactLoaded(*reply);
                           });
}

void ContactView::setupConstraints()
{
    layoutCard();
}

void ContactView::resizeEvent(QResizeEvent*)
{
    // Before loading, the labels are not yet children of the card; `setupConstraints` does the
    // first placement.
    if (isLoaded())
        layoutCard();
}

void ContactView::layoutCard()
{
    const int w = width();
    const QSize title = titleL_->sizeHint();
    // Leaves room for both 16 margins, the 20-wide close button and a gap of 8: a card 260 wide
    // allows the title 200. The lower bound keeps a very narrow card from giving a negative width.
    const int titleWidth = qMax(0, qMin(title.width(), w - 16 - 16 - 20 - 8));
    titleL_->setText(titleL_->fontMetrics().elidedText(QStringLiteral("专属客服"), Qt::ElideRight, titleWidth));
    titleL_->setGeometry(16, 18, titleWidth, title.height());
    // Centred on the title's line: half the title's height down, then up by half of the button's
    // own 20.
    closeImg_->setGeometry(w - 16 - 20, 18 + title.height() / 2 - 10, 20, 20);
    iconV_->setGeometry((w - 150) / 2, 18 + title.height() + 20, 150, 150);
    const QString hint = QStringLiteral("扫一扫上面二维码，添加客服");
    // Measured from the full string, not from the label, which may hold a shortened one, so the
    // hint grows back when the card widens. At a width of 260 it may take up to 244.
    const int hintWidth = qMin(subTitleL_->fontMetrics().horizontalAdvance(hint) + 2, qMax(0, w - 16));
    subTitleL_->setText(subTitleL_->fontMetrics().elidedText(hint, Qt::ElideRight, hintWidth));
    // QRect's `bottom()` is the last row inside the rectangle, so 1 is added to reach the edge
    // before the gap of 16.
    subTitleL_->setGeometry((w - hintWidth) / 2, iconV_->geometry().bottom() + 1 + 16, hintWidth,
                            subTitleL_->sizeHint().height());
}

void ContactView::onContactLoaded(const QJsonValue& reply)
{
    // A reply that is not an object, or has no string under "data", ends up as an empty address,
    // which is dropped without a log line. Strict parsing makes a malformed address invalid
    // instead of repairing it.
    const QString address = reply.toObject().value(QStringLiteral("data")).toString();
    const QUrl url(address, QUrl::StrictMode);
    if (!isLoadableImageUrl(url)) {
        if (!address.isEmpty())
            qm::Log::line(QStringLiteral("⚠️ 客服二维码地址不可用"));
        return;
    }
    loadImage(url);
}

void ContactView::loadImage(const QUrl& url)
{
    imageUrl_ = url;
    QNetworkRequest request(url);
    // Redirects are followed, but not from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // Gives up when no data moves for 30 seconds.
    request.setTransferTimeout(30000);
    QNetworkReply* reply = images_->get(request);
    // Held to the cap while it arrives: an answer that goes on past it is cut off there.
    BoundedDownload* download = BoundedDownload::watch(reply, kMaxImageBytes);
    // The reply belongs to the card's own network manager: it goes with the card, and this
    // connection with it.
    connect(reply, &QNetworkReply::finished, this, [this, reply, download] {
        // Deferred because this runs inside the reply's own signal.
        reply->deleteLater();
        // Tested before the error: a download cut off for its size may also end in an error, and
        // that branch returns without logging.
        if (download->exceeded()) {
            qm::Log::line(QStringLiteral("⚠️ 客服二维码不可用：图片过大"));
            return;
        }
        if (reply->error() != QNetworkReply::NoError)
            return;
        QImage image;
        // Data that does not decode as an image leaves the label as it was.
        if (image.loadFromData(download->body()))
            iconV_->setPixmap(QPixmap::fromImage(image));
    });
}

void ContactView::closeTap()
{
    // Runs before the dismissal, so the owner's action happens while the pop-up is still up.
    if (enabledBlock)
        enabledBlock();
    MYCenterPopView::dismissFromKeyWindow(services_.windows);
}

void ContactView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()), 10, 10);
}
