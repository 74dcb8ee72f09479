// ctest-labels: ui
#include "app/Main/ScreenFixture.h"
#include "app/Page/View/ContactView.h"
#include "platform/log/LogCapture.h"
#include "app/Tools/PopView/MYCenterPopView.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

namespace {

// Runs the contact card against two fake servers: the fixture's backend answers the contact
// request with a JSON value, and `images` serves the picture that value may point to. card()
// registers the answer before it builds and shows the view, because the view sends its request
// without being told to. The tests then turn the event loop and look at the picture, the requests,
// the log and the alerts.
QByteArray pngImage()
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format is named because a buffer has no file suffix from which it could be derived.
    image.save(&buffer, "PNG");
    return bytes;
}

class ContactViewTest : public ScreenFixture {
protected:
    std::unique_ptr<ContactView> card(const QJsonValue& address)
    {
        reply("GET", "/api/v1/operation/contact", address);
        auto c = std::make_unique<ContactView>(services());
        c->resize(260, 260);
        c->show();
        return c;
    }
    qm::FakeBackend images;
};

TEST_F(ContactViewTest, theBackendsImageAddressFillsTheCodeArea)
{
    images.route("GET", "/qr.png", qm::FakeBackend::Reply::text(pngImage(), 200, "image/png"));
    auto c = card(images.baseUrl() + "/qr.png");
    ASSERT_TRUE(qm::EventPump::until([&] { return !c->iconV()->pixmap().isNull(); }));
    EXPECT_EQ(c->iconV()->geometry().size(), QSize(150, 150));
    // The code is centred: (260 - 150) / 2 = 55.
    EXPECT_EQ(c->iconV()->geometry().left(), 55);
    EXPECT_EQ(c->titleL()->text(), QStringLiteral("专属客服"));
    EXPECT_EQ(c->titleL()->pos(), QPoint(16, 18));
    EXPECT_EQ(c->subTitleL()->text(), QStringLiteral("扫一扫上面二维码，添加客服"));
    // QRect::right() is left + width - 1, so the 1 is added back to get the real edge, 16 short of
    // the card's width.
    EXPECT_EQ(c->closeImg()->geometry().right() + 1, 260 - 16);
}

TEST_F(ContactViewTest, onlyWebAddressesAreLoaded)
{
    struct Row {
        const char* name;
        QJsonValue data;
    };
    // Each value must be turned down before a download starts; the last is not even a string.
    const Row rows[] = {
        {"empty", QJsonValue("")},
        {"not a URL", QJsonValue("not a url at all")},
        {"local file", QJsonValue("file:///etc/hostname")},
        {"data URL", QJsonValue("data:image/png;base64,iVBORw0KGgo=")},
        {"other scheme", QJsonValue("ftp://127.0.0.1/qr.png")},
        {"number", QJsonValue(7)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        backend.clearRequests();
        auto c = card(row.data);
        ASSERT_EQ(requestsTo("/api/v1/operation/contact").size(), 1);
        // The condition is never true, so the event loop runs for the full 100 ms and a wrongly
        // started download has time to show itself.
        qm::EventPump::until([] { return false; }, 100);
        EXPECT_TRUE(c->imageUrl().isEmpty());
        EXPECT_TRUE(c->iconV()->pixmap().isNull());
        EXPECT_TRUE(alerts.alerts().empty());
    }
}

TEST_F(ContactViewTest, anImageArrivingAfterTheCardIsGoneTouchesNothing)
{
    images.route("GET", "/slow.png", qm::FakeBackend::Reply::text(pngImage(), 200, "image/png"));
    auto held = images.hold("GET", "/slow.png");
    auto c = card(images.baseUrl() + "/slow.png");
    // Once the server holds the request, the download is certainly under way when the card is
    // destroyed below.
    ASSERT_TRUE(held->waitForHeld(1));
    const QList<QNetworkReply*> downloads = c->findChildren<QNetworkReply*>();
    ASSERT_EQ(downloads.size(), 1) << "the card owns its download";
    // A QPointer turns null when its object is deleted, so the download can be checked after the
    // card is gone.
    QPointer<QNetworkReply> download(downloads.front());

    c.reset();
    EXPECT_TRUE(download.isNull()) << "the download goes with the card: nothing is left to deliver the image";
    held->release();
    qm::EventPump::until([] { return false; }, 300); // the image, had anything still waited for it
    EXPECT_TRUE(download.isNull());
    EXPECT_TRUE(alerts.alerts().empty());
}

// An answer far larger than any QR image is cut off once it passes the 4 MB cap, whether it would
// end some time or never: the card says the image is unavailable and shows none.
TEST_F(ContactViewTest, anImageLargerThanTheCapIsCutOffWhileItArrives)
{
    constexpr int kCap = 4 * 1024 * 1024;
    const QByteArray piece(256 * 1024, 'x'); // one buffer, shared by every chunk queued below
    struct Row {
        const char* name;
        int pieces;  // queued for the client
        bool finish; // the body ends after them
    };
    // The second row queues 4 MB / 256 KB + 1 = 17 pieces, or 4.25 MB: one piece over the cap.
    const Row rows[] = {
        {"never ends", 256, false}, // 64 MB queued, and no end
        {"ends just past the cap", kCap / (256 * 1024) + 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<qm::FakeBackend::Stream> stream =
            images.stream("GET", "/big.png", 200, {{"Content-Type", "image/png"}});
        for (int i = 0; i < row.pieces; ++i)
            stream->write(piece);
        if (row.finish)
            stream->finish();
        // Capturing starts before the card exists, so that the message cannot be missed.
        qm::LogCapture log;
        auto c = card(images.baseUrl() + "/big.png");
        EXPECT_TRUE(qm::EventPump::until([&] { return log.contains(QStringLiteral("⚠️ 客服二维码不可用")); }, 20000))
            << log.joined().toStdString();
        // Only the endless body proves by a closed connection that the client broke off; the other
        // one ends on its own.
        if (!row.finish)
            EXPECT_TRUE(stream->waitForPeerClosed(5000)) << "the transfer is stopped";
        EXPECT_TRUE(c->iconV()->pixmap().isNull());
        EXPECT_TRUE(alerts.alerts().empty());
    }
}

TEST_F(ContactViewTest, theCloseButtonRunsTheOwnersBlockAndClosesThePopUp)
{
    reply("GET", "/api/v1/operation/contact", QJsonValue(""));
    QWidget window;
    window.resize(750, 500);
    window.show();
    windows.setMainWindow(&window);
    QApplication::setActiveWindow(&window);

    auto* c = new ContactView(services());
    c->resize(260, 260);
    int closed = 0;
    c->enabledBlock = [&] { ++closed; };
    MYCenterPopView* pop = MYCenterPopView::showInKeyWindow(c, windows, executor);
    ASSERT_NE(pop, nullptr);
    executor.advance(0.3);
    QPointer<MYCenterPopView> guard(pop);
    ASSERT_EQ(windows.keyWindow(), &window);
    QTest::mouseClick(c->closeImg(), Qt::LeftButton);
    ASSERT_EQ(windows.keyWindow(), &window);
    EXPECT_EQ(closed, 1);
    // Each turn moves the virtual clock on and delivers deferred deletions by hand, since
    // deleteLater() is not carried out by merely processing events in a nested call.
    EXPECT_TRUE(qm::EventPump::until([&] {
        executor.advance(0.1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return guard.isNull();
    }));
    // The card is still the test's to delete: closing the pop-up must not have deleted it.
    delete c;
}

} // namespace
