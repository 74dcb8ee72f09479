// Downloads held to a size while they arrive.
#include "app/Backend/BoundedDownload.h"
#include "fakes/backend/CoreTestApp.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// 1 MiB, or 1048576 bytes.
constexpr qint64 kCap = 1024 * 1024;

class BoundedDownloadTest : public ::testing::Test {
protected:
    BoundedDownloadTest() { coreTestApp(); }

    qm::FakeBackend server;
    QNetworkAccessManager network;
};

TEST_F(BoundedDownloadTest, aBodyUpToTheCapArrivesWholeAndOnePastItIsCutOff)
{
    struct Row {
        const char* name;
        qint64 size;
        bool exceeded;
    };
    // The cap itself is still allowed: 1048576 bytes arrive whole, 1048577 are cut off.
    const Row rows[] = {
        {"empty", 0, false},
        {"small", 1000, false},
        {"exactly the cap", kCap, false},
        {"one byte past the cap", kCap + 1, true},
        {"far past the cap", 8 * kCap, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray body(row.size, 'b');
        // A different last byte shows that the true end of the body arrived. The empty row has no
        // last byte to set.
        if (!body.isEmpty())
            body[body.size() - 1] = 'e';
        server.route("GET", "/file", qm::FakeBackend::Reply::text(body, 200, "application/octet-stream"));
        QNetworkReply* reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + "/file")));
        BoundedDownload* download = BoundedDownload::watch(reply, kCap);
        bool finished = false;
        bool exceededAtFinish = false;
        QByteArray bodyAtFinish;
        // The state is sampled inside the finished handler, because that is when a user of the
        // download would look at it.
        QObject::connect(reply, &QNetworkReply::finished, [&] {
            finished = true;
            exceededAtFinish = download->exceeded();
            bodyAtFinish = download->body();
        });
        ASSERT_TRUE(qm::EventPump::until([&] { return finished; }, 20000));
        EXPECT_EQ(exceededAtFinish, row.exceeded);
        if (row.exceeded) {
            // Past the cap the partial body is dropped, so it can't be taken for a complete one.
            // OperationCanceledError is what Qt reports after abort().
            EXPECT_TRUE(bodyAtFinish.isEmpty());
            EXPECT_EQ(reply->error(), QNetworkReply::OperationCanceledError);
            // 64 KiB of slack is granted, so at most 1114112 bytes are taken even when the row
            // offers 8 MiB.
            EXPECT_LE(download->received(), kCap + 64 * 1024) << "reading stops near the cap";
        } else {
            EXPECT_EQ(bodyAtFinish, body) << "the whole body, its last byte included";
            EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        }
        // The reply goes only after the last look at the download that watches it.
        delete reply;
    }
}

// A server that never stops sending: the transfer is aborted once past the cap, and no more than
// about the cap was ever taken off the connection.
TEST_F(BoundedDownloadTest, anEndlessBodyIsAbortedOncePastTheCap)
{
    std::shared_ptr<qm::FakeBackend::Stream> stream = server.stream("GET", "/endless", 200, {});
    const QByteArray piece(64 * 1024, 'x');
    // 16 * 1048576 / 65536 gives 256 pieces, 16 MiB in all, far more than the cap and its slack.
    for (int i = 0; i < 16 * kCap / piece.size(); ++i)
        stream->write(piece); // queued, never finished
    QPointer<QNetworkReply> reply = network.get(QNetworkRequest(QUrl(server.baseUrl() + "/endless")));
    BoundedDownload* download = BoundedDownload::watch(reply, kCap);
    qint64 received = 0;
    bool finished = false;
    QObject::connect(reply, &QNetworkReply::finished, [&] {
        finished = true;
        received = download->received();
    });
    ASSERT_TRUE(qm::EventPump::until([&] { return finished; }, 20000));
    EXPECT_TRUE(download->exceeded());
    // The count must be above the cap, since a body of exactly the cap would have been accepted.
    EXPECT_GT(received, kCap);
    EXPECT_LE(received, kCap + 64 * 1024);
    // Checked from the server's side, because merely ceasing to read would leave the connection
    // open.
    EXPECT_TRUE(stream->waitForPeerClosed(5000)) << "the connection is given up";
    delete reply.data();
}

} // namespace
