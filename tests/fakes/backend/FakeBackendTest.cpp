/*
 * Drives the fake HTTP backend with real requests from a QNetworkAccessManager over loopback and
 * checks both sides: what the client receives and what the backend recorded. A test scripts its
 * routes, streams or holds first, then sends requests and pumps the event loop until the awaited
 * state is reached, since Qt delivers replies only while events are processed. The fixture gives
 * each test its own backend and network manager, so tests can count requests from zero; the
 * application object is shared by the whole process.
 */
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/backend/RefusedPort.h"

#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <gtest/gtest.h>

#include <memory>

using namespace qm;

namespace {

// QCoreApplication keeps referring to argc and argv for as long as it lives, so they are static;
// the instance is made on the first call and never deleted.
QCoreApplication& app()
{
    static int argc = 1;
    static char name[] = "test_fake_backend";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

class FakeBackendTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Starts a request and returns at once. The caller owns the reply; the tests keep it in a
    // unique_ptr, so it is deleted before the fixture's network manager. An empty body sets no
    // Content-Type.
    QNetworkReply* send(const QByteArray& verb, const QString& url, const QByteArray& body = {})
    {
        QNetworkRequest request{QUrl(url)};
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        return nam.sendCustomRequest(request, verb, body);
    }

    FakeBackend backend;
    QNetworkAccessManager nam;
};

// isFinished() also turns true for a failed or aborted reply, so a test that cares about the
// outcome checks error() or the status as well.
bool finished(QNetworkReply* reply)
{
    return EventPump::until([reply] { return reply->isFinished(); });
}

} // namespace

TEST_F(FakeBackendTest, AnswersScriptedRoutesAndRecordsRequests)
{
    backend.route("GET", "/a", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    backend.route("POST", "/b", FakeBackend::Reply::text("nope", 503));

    // %E4%B8%AD is the UTF-8 form of the character expected below, so this covers percent-decoding
    // of query values as well as plain ones.
    std::unique_ptr<QNetworkReply> get(send("GET", backend.baseUrl() + "/a?x=1&y=%E4%B8%AD"));
    std::unique_ptr<QNetworkReply> post(send("POST", backend.baseUrl() + "/b", R"({"k":"v"})"));
    std::unique_ptr<QNetworkReply> missing(send("GET", backend.baseUrl() + "/nothing"));
    ASSERT_TRUE(finished(get.get()) && finished(post.get()) && finished(missing.get()));

    EXPECT_EQ(get->readAll(), R"({"code":0})");
    EXPECT_EQ(post->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);
    EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 3);
    // The three requests are in flight together and may arrive in a different order than they were
    // sent, so each record is recognised by its path.
    for (const auto& r : requests) {
        if (r.path == "/a") {
            EXPECT_EQ(r.method, "GET");
            EXPECT_EQ(r.queryItem("x"), QString("1"));
            EXPECT_EQ(r.queryItem("y"), QString::fromUtf8("中"));
            EXPECT_FALSE(r.queryItem("z"));
            EXPECT_TRUE(r.body.isEmpty());
        } else if (r.path == "/b") {
            EXPECT_EQ(r.json().toObject().value("k").toString(), "v");
            EXPECT_EQ(r.header("content-type"), QByteArray("application/json"));
        }
    }
}

TEST_F(FakeBackendTest, StreamsLinesOnlyWhenTheTestWritesThem)
{
    auto stream = backend.stream("POST", "/ai/meeting");
    // Written before a client exists: the line has to be kept and delivered once the request
    // arrives.
    stream->writeLine("data: one");
    std::unique_ptr<QNetworkReply> reply(send("POST", backend.baseUrl() + "/ai/meeting", "{}"));
    QByteArray received;
    // The body may arrive in pieces, so they are gathered and the whole text so far is compared.
    QObject::connect(reply.get(), &QNetworkReply::readyRead, [&] { received += reply->readAll(); });

    ASSERT_TRUE(EventPump::until([&] { return received == "data: one\n"; }));
    ASSERT_TRUE(stream->waitForClient());
    stream->writeLine("data: two");
    ASSERT_TRUE(EventPump::until([&] { return received == "data: one\ndata: two\n"; }));
    EXPECT_FALSE(reply->isFinished());
    stream->finish();
    ASSERT_TRUE(finished(reply.get()));
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
}

TEST_F(FakeBackendTest, NoticesWhenTheClientLeavesAStream)
{
    auto stream = backend.stream("POST", "/ai/meeting");
    std::unique_ptr<QNetworkReply> reply(send("POST", backend.baseUrl() + "/ai/meeting", "{}"));
    // A valid status shows that the response head has arrived although no line was written, so the
    // abort below hits a stream that is really open.
    ASSERT_TRUE(EventPump::until([&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }));
    EXPECT_FALSE(stream->peerClosed());
    reply->abort();
    EXPECT_TRUE(stream->waitForPeerClosed());
}

TEST_F(FakeBackendTest, CountsTheStreamsOpenAtOnce)
{
    // Streams scripted for the same route are used up in order, one per request: `first` serves
    // `one`, `second` serves `two`, `third` serves `three`.
    auto first = backend.stream("POST", "/ai/meeting");
    auto second = backend.stream("POST", "/ai/meeting");
    auto third = backend.stream("POST", "/ai/meeting");
    std::unique_ptr<QNetworkReply> one(send("POST", backend.baseUrl() + "/ai/meeting", "{}"));
    ASSERT_TRUE(backend.waitForRequests(1));
    ASSERT_TRUE(first->waitForClient());
    first->finish();
    ASSERT_TRUE(finished(one.get()));
    std::unique_ptr<QNetworkReply> two(send("POST", backend.baseUrl() + "/ai/meeting", "{}"));
    ASSERT_TRUE(backend.waitForRequests(2));
    ASSERT_TRUE(second->waitForClient());
    EXPECT_EQ(backend.peakOpenStreams(), 1) << "one after the other";

    // `two` is still open when `three` connects, so the peak rises from 1 to 2.
    std::unique_ptr<QNetworkReply> three(send("POST", backend.baseUrl() + "/ai/meeting", "{}"));
    ASSERT_TRUE(backend.waitForRequests(3));
    ASSERT_TRUE(third->waitForClient());
    EXPECT_EQ(backend.peakOpenStreams(), 2);
    second->finish();
    third->finish();
    ASSERT_TRUE(finished(two.get()));
    ASSERT_TRUE(finished(three.get()));
}

TEST_F(FakeBackendTest, ParsesMultipartBodies)
{
    backend.route("POST", "/up", FakeBackend::Reply::json(QJsonObject{{"id", "f1"}}));
    auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setRawHeader("Content-Disposition", R"(form-data; name="file"; filename="a\"b.docx")");
    file.setRawHeader("Content-Type", "application/x-test");
    // The content holds a line break followed by two dashes, the way a boundary line begins; the
    // parser must split at the real boundary only. The escaped quote in the file name tests
    // unescaping in the same way.
    file.setBody(QByteArray("bytes\r\n--not-a-boundary\r\n"));
    QHttpPart purpose;
    purpose.setRawHeader("Content-Disposition", R"(form-data; name="purpose")");
    purpose.setBody("file-extract");
    multi->append(file);
    multi->append(purpose);
    std::unique_ptr<QNetworkReply> reply(nam.post(QNetworkRequest(QUrl(backend.baseUrl() + "/up")), multi));
    // The upload reads from the multipart object while it runs, so it must live as long as the
    // reply; as a child it is deleted with it.
    multi->setParent(reply.get());
    ASSERT_TRUE(finished(reply.get()));

    // value(0) gives a default-made record when nothing was recorded, so a failure shows up in the
    // size check instead of as an invalid access.
    const auto parts = backend.requests().value(0).parts;
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].name, "file");
    EXPECT_EQ(parts[0].fileName, QByteArray("a\"b.docx"));
    EXPECT_EQ(parts[0].contentType, QByteArray("application/x-test"));
    EXPECT_EQ(parts[0].data, "bytes\r\n--not-a-boundary\r\n");
    EXPECT_EQ(parts[1].name, "purpose");
    // A header the part did not send is reported as absent, not as an empty string.
    EXPECT_FALSE(parts[1].fileName);
    EXPECT_FALSE(parts[1].contentType);
    EXPECT_EQ(parts[1].data, "file-extract");
}

TEST_F(FakeBackendTest, ClosesHangsAndRefusesAsScripted)
{
    backend.route("GET", "/close", FakeBackend::Reply::closeWithoutReply());
    backend.route("GET", "/hang", FakeBackend::Reply::hang());
    RefusedPort refused;

    std::unique_ptr<QNetworkReply> closed(send("GET", backend.baseUrl() + "/close"));
    std::unique_ptr<QNetworkReply> hung(send("GET", backend.baseUrl() + "/hang"));
    std::unique_ptr<QNetworkReply> refusedReply(send("GET", refused.baseUrl() + "/x"));
    ASSERT_TRUE(finished(closed.get()));
    ASSERT_TRUE(finished(refusedReply.get()));
    EXPECT_EQ(closed->error(), QNetworkReply::RemoteHostClosedError);
    // No status at all tells a connection closed before any answer from an HTTP error reply.
    EXPECT_FALSE(closed->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
    EXPECT_EQ(refusedReply->error(), QNetworkReply::ConnectionRefusedError);

    // The hanging route has the request but never answers.
    EXPECT_TRUE(EventPump::until([&] {
        for (const auto& r : backend.requests())
            if (r.path == "/hang")
                return true;
        return false;
    }));
    // An unfinished reply proves something only now that the backend has recorded the request;
    // earlier it could just as well have been still on its way.
    EventPump::flush();
    EXPECT_FALSE(hung->isFinished());
}

TEST_F(FakeBackendTest, DelaysTheReplyAndWaitsForRequestsWhileTheEventLoopRuns)
{
    auto reply = FakeBackend::Reply::text("late");
    reply.delaySeconds = 0.05;
    backend.route("GET", "/late", reply);
    std::unique_ptr<QNetworkReply> r(send("GET", backend.baseUrl() + "/late"));
    // Returns on the arrival of the request, not on its answer, so the 50 ms delay is still
    // running when the next line looks at the reply.
    ASSERT_TRUE(backend.waitForRequests(1));
    EXPECT_FALSE(r->isFinished());
    ASSERT_TRUE(finished(r.get()));
    EXPECT_EQ(r->readAll(), "late");
}

TEST_F(FakeBackendTest, HoldsThePickedRequestsUntilReleased)
{
    backend.route("POST", "/report", FakeBackend::Reply::text("ok"));
    // The predicate picks by body: status 2 is held, while status 1 on the same route passes.
    auto hold = backend.hold("POST", "/report",
                             [](const FakeBackend::Request& r) { return r.json().toObject().value("status").toInt() == 2; });
    std::unique_ptr<QNetworkReply> last(send("POST", backend.baseUrl() + "/report", R"({"status":2})"));
    ASSERT_TRUE(hold->waitForHeld());
    std::unique_ptr<QNetworkReply> running(send("POST", backend.baseUrl() + "/report", R"({"status":1})"));
    ASSERT_TRUE(finished(running.get())) << "a request the hold does not pick is answered at once";
    EXPECT_EQ(running->readAll(), "ok");
    EventPump::flush();
    EXPECT_FALSE(last->isFinished());
    EXPECT_EQ(hold->held(), 1);

    hold->release();
    ASSERT_TRUE(finished(last.get()));
    EXPECT_EQ(last->readAll(), "ok");
    // Matches the predicate too, but release ended the hold for good; held() stays at 1 because it
    // counts what was caught, not what is waiting.
    std::unique_ptr<QNetworkReply> later(send("POST", backend.baseUrl() + "/report", R"({"status":2})"));
    ASSERT_TRUE(finished(later.get())) << "after the release nothing is held";
    EXPECT_EQ(hold->held(), 1);

    auto again = backend.hold("POST", "/report");
    std::unique_ptr<QNetworkReply> next(send("POST", backend.baseUrl() + "/report", R"({"status":2})"));
    ASSERT_TRUE(again->waitForHeld()) << "a new hold of the same route takes the next request";
    EventPump::flush();
    EXPECT_FALSE(next->isFinished());
}
