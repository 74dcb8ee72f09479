/*
 * Checks FaultProxy with real Qt clients: HTTP requests that reach a fake backend through it, and
 * WebSocket messages that reach an echo server. A test sets a fault on the proxy, drives the
 * client, then compares what the client saw with the proxy's counts and with what reached the
 * server. The clients and the echo server share the test's thread and progress while
 * EventPump::until runs; the proxy works on a thread of its own, so its counts have to be waited
 * for separately.
 */
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/net/FaultProxy.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

#include <memory>

using namespace qm;

namespace {

QCoreApplication& app()
{
    // QCoreApplication keeps references to argc and argv for its whole life, so all three are
    // static. The instance is made by the first call and never deleted, and every later test
    // shares it.
    static int argc = 1;
    static char name[] = "test_fault_proxy";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

bool finished(QNetworkReply* reply)
{
    return EventPump::until([reply] { return reply->isFinished(); });
}

// HTTP through the proxy to a fake backend.
class FaultProxyHttp : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    std::unique_ptr<QNetworkReply> get(const QByteArray& path)
    {
        // The caller owns the reply. Held in a local of the test, it is deleted before the
        // fixture's `nam`, which would otherwise delete it as its child.
        return std::unique_ptr<QNetworkReply>(nam.get(QNetworkRequest(QUrl(proxy.httpBase() + path))));
    }

    // The declaration order matters: the proxy's initializer asks the backend for its port, and
    // destruction runs backwards, so the client goes first, then the proxy, then the backend.
    FakeBackend backend;
    FaultProxy proxy{QStringLiteral("127.0.0.1"), backend.port()};
    QNetworkAccessManager nam;
};

// A WebSocket echo server behind the proxy.
class FaultProxyWebSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        app();
        // Port 0 lets the system choose a free one. The proxy can only be built once that port is
        // known, which is why it is a pointer filled in below.
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&server, &QWebSocketServer::newConnection, &server, [this] {
            QWebSocket* peer = server.nextPendingConnection();
            QObject::connect(peer, &QWebSocket::textMessageReceived, peer,
                             [peer](const QString& text) { peer->sendTextMessage(text); });
        });
        proxy = std::make_unique<FaultProxy>(QStringLiteral("127.0.0.1"), server.serverPort());
        QObject::connect(&client, &QWebSocket::textMessageReceived, &client,
                         [this](const QString& text) { echoes.append(text); });
    }
    bool open()
    {
        // Both ends must agree before a test injects a fault: the client can already be connected
        // while the proxy's thread has not yet counted the upgrade. The count has to be exactly 1,
        // so an earlier WebSocket must be gone by then.
        client.open(QUrl(proxy->wsBase() + "/echo"));
        return EventPump::until([this] { return client.state() == QAbstractSocket::ConnectedState; })
            && proxy->waitUntil([this] { return proxy->openWebSockets() == 1; });
    }
    bool echoed(const QString& text)
    {
        // Looks through every echo received so far, so a text used earlier in the same test would
        // match at once; give each call its own.
        client.sendTextMessage(text);
        return EventPump::until([&] { return echoes.contains(text); });
    }

    QWebSocketServer server{QStringLiteral("echo"), QWebSocketServer::NonSecureMode};
    std::unique_ptr<FaultProxy> proxy;
    QWebSocket client;
    QStringList echoes;
};

} // namespace

TEST_F(FaultProxyHttp, Answers500ToTheMatchingPathOnceAndForwardsTheRest)
{
    backend.route("GET", "/a", FakeBackend::Reply::text("fine"));
    backend.route("GET", "/b", FakeBackend::Reply::text("other"));
    proxy.addHttpFault("/a", FaultProxy::HttpFault::Status500, 1);

    // The path /b neither meets the fault nor uses up its single time. /a?x=1 then matches
    // although it has a query, and the second /a passes because the one time is spent. The backend
    // thus sees two requests: /b and the last /a.
    auto other = get("/b?x=1");
    ASSERT_TRUE(finished(other.get()));
    EXPECT_EQ(other->readAll(), "other");
    auto first = get("/a?x=1");
    ASSERT_TRUE(finished(first.get()));
    EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    auto second = get("/a");
    ASSERT_TRUE(finished(second.get()));
    EXPECT_EQ(second->readAll(), "fine");
    EXPECT_EQ(proxy.faultedRequests(), 1);
    EXPECT_EQ(backend.requests().size(), 2) << "the faulted request never reached the server";
}

TEST_F(FaultProxyHttp, Answers500UntilTheFaultIsCleared)
{
    backend.route("GET", "/a", FakeBackend::Reply::text("fine"));
    // A negative count never runs out, so all three requests below meet the fault, and only
    // clearHttpFaults lets the fourth through.
    proxy.addHttpFault("/a", FaultProxy::HttpFault::Status500, -1);
    for (int i = 0; i < 3; ++i) {
        auto reply = get("/a");
        ASSERT_TRUE(finished(reply.get()));
        EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 500);
    }
    proxy.clearHttpFaults();
    auto reply = get("/a");
    ASSERT_TRUE(finished(reply.get()));
    EXPECT_EQ(reply->readAll(), "fine");
}

// The cut is told by the length the response declared: Qt's client, whose connection thread may
// see the close only after it handed the last bytes on, can report a truncated body as finished
// without an error (with a declared length as with chunks), so the error it reports is not what
// shows the cut.
TEST_F(FaultProxyHttp, CutsAResponseInTheMiddleOfItsBody)
{
    // 256 KiB, while the fault cuts after the default of 1 body byte: the close falls well before
    // the end of the body, however large the pieces are in which the proxy forwards it.
    const QByteArray body(256 * 1024, 'x');
    backend.route("GET", "/big", FakeBackend::Reply::text(body));
    proxy.addHttpFault("/big", FaultProxy::HttpFault::CutBody);
    auto reply = get("/big");
    ASSERT_TRUE(finished(reply.get()));
    EXPECT_EQ(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(), body.size());
    const QByteArray received = reply->readAll();
    EXPECT_GT(received.size(), 0) << "the body's start passes";
    EXPECT_LT(received.size(), body.size()) << "the declared length is never reached";
    EXPECT_TRUE(body.startsWith(received));
    EXPECT_EQ(proxy.faultedRequests(), 1);
}

TEST_F(FaultProxyHttp, CutsAStreamAfterItsFirstPieceAndLeavesTheServer)
{
    auto stream = backend.stream("GET", "/s");
    proxy.addHttpFault("/s", FaultProxy::HttpFault::CutBody);
    auto reply = get("/s");
    QByteArray received;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { received += reply->readAll(); });
    // The client must have reached the stream before a line is written, since the cut is triggered
    // by the first body byte that passes.
    ASSERT_TRUE(stream->waitForClient());
    stream->writeLine("data: one");
    ASSERT_TRUE(finished(reply.get()));
    EXPECT_TRUE(stream->waitForPeerClosed()) << "the server sees its client gone";
    stream->writeLine("data: two");
    // Picks up what arrived without a readyRead of its own being handled, so that the comparison
    // covers everything the client got.
    received += reply->readAll();
    EXPECT_EQ(received, "data: one\n") << "nothing after the cut reaches the client";
}

TEST_F(FaultProxyHttp, StallsAResponseAfterItsFirstBytesUntilTheClientLeaves)
{
    auto stream = backend.stream("GET", "/s");
    proxy.addHttpFault("/s", FaultProxy::HttpFault::StallBody);
    auto reply = get("/s");
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, reply.get(), [&] { body += reply->readAll(); });
    ASSERT_TRUE(stream->waitForClient());
    stream->writeLine("data: one");
    // Waits until the first line is through, so that the second one is written when the stall has
    // already begun.
    ASSERT_TRUE(EventPump::until([&] { return body.contains("data: one"); }));
    stream->writeLine("data: two");
    stream->finish();
    // The condition never holds, so this only runs events for 300 ms: time for the second line and
    // the end of the stream to show up if they were let through.
    EventPump::until([] { return false; }, 300);
    EXPECT_FALSE(reply->isFinished()) << "the end of the body is held back";
    EXPECT_FALSE(body.contains("two"));
    // A client that leaves a stalled connection closes it on both sides, so the proxy's count must
    // fall to 0.
    reply->abort();
    EXPECT_TRUE(proxy.waitUntil([&] { return proxy.openConnections() == 0; }));
}

TEST_F(FaultProxyWebSocket, ForwardsAndClosesWithTheInjectedCode)
{
    ASSERT_TRUE(open());
    ASSERT_TRUE(echoed("hello"));
    proxy->closeWebSockets(1011, "boom");
    // The close code and reason are read only after the client is disconnected, when the close
    // frame has been handled.
    ASSERT_TRUE(EventPump::until([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCode(1011));
    EXPECT_EQ(client.closeReason(), "boom");
}

TEST_F(FaultProxyWebSocket, ResetsOpenConnections)
{
    ASSERT_TRUE(open());
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    // `error` is also the name of a getter, so the signal has to be picked by its argument type.
    // Qt reports a connection reset by the peer as RemoteHostClosedError, and the variable starts
    // from another value so that a missing signal shows.
    QObject::connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &client,
                     [&](QAbstractSocket::SocketError e) { error = e; });
    proxy->resetConnections();
    ASSERT_TRUE(EventPump::until([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(error, QAbstractSocket::RemoteHostClosedError);
}

TEST_F(FaultProxyWebSocket, RefusesTheNextConnectionOnly)
{
    proxy->refuseNextConnections(1);
    client.open(QUrl(proxy->wsBase() + "/echo"));
    // Pumps events rather than blocking in the proxy's waitUntil: the refusal happens when the
    // client's first bytes arrive, and the client sends them only while its events run.
    ASSERT_TRUE(EventPump::until([&] { return proxy->refusedConnections() == 1; }));
    const bool down = EventPump::until([&] { return client.state() == QAbstractSocket::UnconnectedState; });
    ASSERT_TRUE(down) << client.state() << " " << client.errorString().toStdString() << proxy->acceptedConnections() << proxy->openConnections();
    // The same client object opens again, which needs it to be unconnected first; this time the
    // proxy's count of refusals is used up.
    ASSERT_TRUE(open());
    EXPECT_TRUE(echoed("again"));
}

TEST_F(FaultProxyWebSocket, StallsWithTheSocketOpenAndResumes)
{
    ASSERT_TRUE(open());
    proxy->stall();
    client.sendTextMessage("held");
    // Runs events for 300 ms, long enough for an echo to come back if the stall leaked; the client
    // must still count as connected.
    EventPump::until([] { return false; }, 300);
    EXPECT_TRUE(echoes.isEmpty());
    EXPECT_EQ(client.state(), QAbstractSocket::ConnectedState);
    proxy->resume();
    EXPECT_TRUE(EventPump::until([&] { return echoes.contains("held"); }));
}
