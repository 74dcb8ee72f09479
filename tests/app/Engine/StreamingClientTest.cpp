// ctest-labels: nonui tsan
#include "app/Engine/StreamingClient.h"
#include "app/Engine/StreamLineReader.h"

#include "EngineTestSupport.h"
#include "TsanQtSuppressions.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/backend/RefusedPort.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <atomic>
#include <mutex>
#include <thread>

// Readable failure messages for Qt texts.
void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

using Reply = qm::FakeBackend::Reply;

QByteArray textLine(const QString& piece)
{
    return "data: " + QJsonDocument(QJsonObject{{"data", QJsonObject{{"content", piece}}}}).toJson(QJsonDocument::Compact);
}

// A whole answer "P", end marker included.
QByteArray completeAnswer()
{
    return textLine("P") + "\n" + textLine("@@") + "\n";
}

const QString cut = QStringLiteral("（回答中断）");

// What the model's callbacks saw, from whichever thread they ran on.
struct Seen {
    mutable std::mutex mutex;
    QStringList updates;
    int completions = 0;
    qint64 completedId = -1;
    QString completedText;
    bool anyOnMainThread = false;
    bool anyOffClientQueue = false;
    bool networkHeldAtCompletion = false;

    QStringList updatesNow() const
    {
        std::lock_guard lock(mutex);
        return updates;
    }
    int completionsNow() const
    {
        std::lock_guard lock(mutex);
        return completions;
    }
};

class StreamingClientTest : public testing::Test {
protected:
    // A client of a fresh model whose callbacks report into `seen`, streaming from `base`.
    std::unique_ptr<StreamingClient> makeClient(const QString& base, double timeoutSeconds = 60,
                                                qm::Executor* clock = nullptr)
    {
        apiBaseURL() = base;
        auto model = std::make_shared<StreamModel>();
        model->id = 42;
        model->type = 2;
        model->txt = QStringLiteral("请介绍一下你自己");
        model->role = QStringLiteral("C++ engineer");
        model->original_language = QStringLiteral("中文");
        model->trans_language = QStringLiteral("English");
        auto client = std::make_unique<StreamingClient>(model, *env.http, timeoutSeconds, clock);
        StreamingClient* raw = client.get();
        auto note = [this, raw] {
            if (qm::MainQueue::isMainThread())
                seen.anyOnMainThread = true;
            if (!raw->isDelegateQueueCurrent())
                seen.anyOffClientQueue = true;
        };
        model->setOnUpdate([this, note](const QString& text) {
            std::lock_guard lock(seen.mutex);
            note();
            seen.updates << text;
        });
        model->setDidComplete([this, note, raw](qint64 id, const QString& text) {
            std::lock_guard lock(seen.mutex);
            note();
            ++seen.completions;
            seen.completedId = id;
            seen.completedText = text;
            seen.networkHeldAtCompletion = !raw->isNetworkReleased();
        });
        return client;
    }

    // A client streaming a reply that the test writes; returns once the server has the request.
    std::pair<std::unique_ptr<StreamingClient>, std::shared_ptr<qm::FakeBackend::Stream>> startStreamed()
    {
        auto stream = backend.stream("POST", "/ai/meeting");
        auto client = makeClient(backend.baseUrl());
        client->startStreaming();
        EXPECT_TRUE(stream->waitForClient());
        return {std::move(client), stream};
    }

    bool waitForUpdates(int n) { return qm::EventPump::until([&] { return seen.updatesNow().size() >= n; }); }
    bool waitForCompletion() { return qm::EventPump::until([&] { return seen.completionsNow() >= 1; }); }

    // The one completion, on the client's queue, after the network objects were released.
    void expectOneCompletionOffMain(const QString& text)
    {
        ASSERT_TRUE(waitForCompletion());
        // Give a second completion the chance to show up before counting.
        qm::EventPump::until([] { return false; }, 50);
        std::lock_guard lock(seen.mutex);
        EXPECT_EQ(seen.completions, 1);
        EXPECT_EQ(seen.completedId, 42);
        EXPECT_EQ(seen.completedText, text);
        EXPECT_FALSE(seen.anyOnMainThread);
        EXPECT_FALSE(seen.anyOffClientQueue);
        EXPECT_FALSE(seen.networkHeldAtCompletion);
    }

    EngineBackend env;
    qm::FakeBackend& backend = env.fake;
    qm::LogCapture log;
    Seen seen;
};

TEST_F(StreamingClientTest, ReportsEachPieceAsItArrivesBeforeTheServerWritesTheNext)
{
    auto [client, stream] = startStreamed();

    stream->writeLine(textLine("你好，"));
    ASSERT_TRUE(waitForUpdates(1)) << "the first piece must be seen while the reply is still open";
    EXPECT_EQ(seen.updatesNow(), QStringList{"你好，"});

    stream->write(textLine("I am").left(12));
    stream->write(textLine("I am").mid(12) + "\n" + textLine(" Quill") + "\n");
    ASSERT_TRUE(waitForUpdates(3));
    stream->writeLine(textLine("@@"));
    stream->writeLine(textLine("after the end"));
    stream->finish();

    expectOneCompletionOffMain("你好，I am Quill");
    EXPECT_EQ(seen.updatesNow(), (QStringList{"你好，", "你好，I am", "你好，I am Quill"}));
    EXPECT_TRUE(log.contains("✅ 流式连接结束"));
    EXPECT_FALSE(log.contains("❌"));

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/ai/meeting");
    EXPECT_EQ(request.json().toObject(),
              (QJsonObject{{"type", 2},
                           {"txt", "请介绍一下你自己"},
                           {"prompt", "C++ engineer"},
                           {"original_language", "中文"},
                           {"trans_language", "English"}}));
}

struct HeaderCase {
    const char* name;
    std::optional<QString> token;
    QList<QByteArray> headers;
    std::optional<QByteArray> authorization;
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class StreamingClientHeaders : public StreamingClientTest, public testing::WithParamInterface<HeaderCase> {};

TEST_P(StreamingClientHeaders, SendsTheCommonHeadersWithItsOwnPlatformToTheChosenLine)
{
    // The backend client's base override is not for answers: they go to the chosen line.
    env.defaults.setString(QStringLiteral("fuwuqi_key"), QStringLiteral("http://127.0.0.1:9/elsewhere"));
    if (GetParam().token)
        env.secrets.write(QStringLiteral("LOGIN_TOKEN"), *GetParam().token);
    backend.route("POST", "/ai/meeting", Reply::text(completeAnswer()));
    auto client = makeClient(backend.baseUrl());
    client->startStreaming();
    expectOneCompletionOffMain("P");

    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 1);
    const QList<QByteArray> common{"Version", "Accept", "Content-Type", "platform", "lan", "Authorization"};
    QList<QByteArray> sent;
    for (const auto& name : requests.front().headerNames())
        if (common.contains(name))
            sent << name;
    EXPECT_EQ(sent, GetParam().headers);
    EXPECT_EQ(requests.front().header("platform"), QByteArray("4"));
    EXPECT_EQ(requests.front().header("lan"), QByteArray("zh-Hans"));
    EXPECT_EQ(requests.front().header("Authorization"), GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingClientHeaders,
    testing::Values(
        HeaderCase{"NoLoginToken", std::nullopt, {"Version", "Accept", "Content-Type", "platform", "lan"}, std::nullopt},
        HeaderCase{"LoginToken", QStringLiteral("tok-1"),
                   {"Version", "Accept", "Content-Type", "platform", "lan", "Authorization"}, QByteArray("Bearer tok-1")}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect to another server is followed only when the request carries no login token.
class StreamingClientRedirect : public StreamingClientTest, public testing::WithParamInterface<bool> {};

TEST_P(StreamingClientRedirect, NeverTakesTheTokenToAnotherServer)
{
    const bool withToken = GetParam();
    if (withToken)
        env.secrets.write(QStringLiteral("LOGIN_TOKEN"), QStringLiteral("tok-1"));
    qm::FakeBackend other;
    other.route("POST", "/ai/meeting", Reply::text(completeAnswer()));
    Reply moved = Reply::text("", 307);
    moved.headers = {{"Location", (other.baseUrl() + "/ai/meeting").toUtf8()}};
    backend.route("POST", "/ai/meeting", moved);

    auto client = makeClient(backend.baseUrl());
    client->startStreaming();
    expectOneCompletionOffMain(withToken ? cut : "P");
    const auto reached = other.requests();
    if (withToken) {
        EXPECT_TRUE(reached.isEmpty());
        EXPECT_TRUE(log.contains("❌ 流式连接错误："));
    } else {
        ASSERT_EQ(reached.size(), 1);
        EXPECT_EQ(reached.front().header("Authorization"), std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(Token, StreamingClientRedirect, testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithToken" : "WithoutToken"; });

// How a stream ends, and what the owner hears then: an answer that never reached its end marker
// ends marked as cut off.
struct EndCase {
    const char* name;
    std::function<void(qm::FakeBackend::Stream&)> script; // after the client arrived
    QString text;
    // Which line ends the log; absent where Qt decides (see the dropped connection below).
    std::optional<bool> error;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class StreamingClientEnds : public StreamingClientTest, public testing::WithParamInterface<EndCase> {};

TEST_P(StreamingClientEnds, CompletesOnceWithTheTextSoFar)
{
    // Qt's HTTP layer may send a request once more when the server closes the connection under
    // it; such a second attempt is dropped as well, instead of meeting the fake's 404.
    backend.route("POST", "/ai/meeting", Reply::closeWithoutReply());
    auto [client, stream] = startStreamed();
    GetParam().script(*stream);
    expectOneCompletionOffMain(GetParam().text);
    const bool failed = log.contains("❌ 流式连接错误：");
    const bool ended = log.contains("✅ 流式连接结束");
    EXPECT_NE(failed, ended) << "exactly one of the two end lines";
    if (GetParam().error) {
        EXPECT_EQ(failed, *GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingClientEnds,
    testing::Values(
        EndCase{"Complete", [](auto& s) { s.write(completeAnswer()); s.finish(); }, "P", false},
        EndCase{"EndsWithoutEndMarker", [](auto& s) { s.writeLine(textLine("P")); s.finish(); }, "P" + cut, false},
        EndCase{"LastLineWithoutLineFeed",
                [](auto& s) { s.writeLine(textLine("P")); s.write(textLine("@@")); s.finish(); }, "P" + cut, false},
        // A close in the middle of a chunked body: Qt reports it as an error or as the end of the
        // body depending on which of its socket notices comes first. Either way the owner hears
        // once, with the text so far.
        EndCase{"ServerDropsTheConnection",
                [](auto& s) { s.writeLine(textLine("P")); s.abort(); }, "P" + cut, std::nullopt},
        EndCase{"ServerDropsTheConnectionAfterTheEndMarker",
                [](auto& s) { s.write(completeAnswer()); s.abort(); }, "P", std::nullopt},
        EndCase{"NotTheLineFormat",
                [](auto& s) { s.writeLine(R"({"code":500,"message":"busy"})"); s.finish(); }, cut, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply's status is not looked at: an error page or a refusing envelope is a finished stream
// without text (and so without its end marker), and a line-format body is read whatever the status.
struct StatusCase {
    const char* name;
    Reply reply;
    QString text;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StreamingClientStatus : public StreamingClientTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StreamingClientStatus, IsNotAFailure)
{
    backend.route("POST", "/ai/meeting", GetParam().reply);
    auto client = makeClient(backend.baseUrl());
    client->startStreaming();
    expectOneCompletionOffMain(GetParam().text);
    EXPECT_TRUE(log.contains("✅ 流式连接结束"));
    EXPECT_FALSE(log.contains("❌"));
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingClientStatus,
    testing::Values(
        StatusCase{"ServerErrorEnvelope", Reply::json(QJsonObject{{"code", 500}, {"message", "busy"}}, 500), cut},
        StatusCase{"NotFoundPage", Reply::text("<html>not found</html>", 404, "text/html"), cut},
        StatusCase{"BadRequestEnvelope", Reply::json(QJsonObject{{"code", 400}}, 400), cut},
        StatusCase{"LinesUnderAnErrorStatus", Reply::text(completeAnswer(), 503), "P"}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner's cancel (the close, a quit, the stop of the interview) ends the answer wherever it
// is: nothing more is reported, and what arrived ends marked as cut off, for the row and for the
// store, even when nothing had arrived yet.
struct CancelCase {
    const char* name;
    bool sent;            // the request reached the server before the cancel
    QStringList pieces;   // what the server wrote before the cancel
    QString text;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class StreamingClientCancel : public StreamingClientTest, public testing::WithParamInterface<CancelCase> {};

TEST_P(StreamingClientCancel, ReportsNothingMoreAndCompletesOnceMarkedCutOff)
{
    const CancelCase& c = GetParam();
    auto stream = backend.stream("POST", "/ai/meeting");
    auto client = makeClient(backend.baseUrl());
    if (!c.sent)
        client->cancel();
    client->startStreaming();
    if (c.sent) {
        ASSERT_TRUE(stream->waitForClient());
        for (const QString& piece : c.pieces)
            stream->writeLine(textLine(piece));
        ASSERT_TRUE(waitForUpdates(int(c.pieces.size())));
        StreamingClient* running = client.get();
        std::thread([running] { running->cancel(); }).join(); // the owner may cancel from any thread
        EXPECT_TRUE(client->isCancelled());
        stream->writeLine(textLine("Q"));
        stream->writeLine(textLine("@@"));
        EXPECT_TRUE(stream->waitForPeerClosed()) << "cancel ends the transfer";
    }
    expectOneCompletionOffMain(c.text);
    ASSERT_FALSE(seen.updatesNow().isEmpty());
    EXPECT_EQ(seen.updatesNow().last(), c.text) << "the row is told about the marker too";
    EXPECT_FALSE(seen.updatesNow().join("").contains("Q")) << "nothing is parsed after the cancel";
    EXPECT_TRUE(log.contains("❌ 流式连接错误："));
    EXPECT_EQ(backend.requests().isEmpty(), !c.sent);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingClientCancel,
    testing::Values(CancelCase{"BeforeItIsSent", false, {}, cut},
                    CancelCase{"BeforeTheFirstPiece", true, {}, cut},
                    CancelCase{"BetweenPieces", true, {"P", "P"}, "PP" + cut}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamingClientTest, TheCancelFlagAloneStopsTheParsingButNotTheTransfer)
{
    auto [client, stream] = startStreamed();
    stream->writeLine(textLine("P"));
    ASSERT_TRUE(waitForUpdates(1));

    client->setCancelled(true);
    stream->writeLine(textLine("Q"));
    stream->writeLine(textLine("@@"));
    stream->finish();
    // The end marker was dropped with the rest: the answer holds only what came before the flag.
    expectOneCompletionOffMain("P" + cut);
    EXPECT_TRUE(log.contains("✅ 流式连接结束"));
}

// A server that sends one endless line holds no more than a line's cap in the client: the answer
// ends with the text so far and says why, and the transfer is given up.
TEST_F(StreamingClientTest, AnEndlessLineEndsTheAnswer)
{
    auto [client, stream] = startStreamed();
    stream->writeLine(textLine("P"));
    ASSERT_TRUE(waitForUpdates(1));
    const QByteArray block(64 * 1024, 'x');
    for (int i = 0; i * block.size() <= StreamLineReader::maxLineBytes + block.size(); ++i)
        stream->write(block);
    expectOneCompletionOffMain("P" + cut);
    EXPECT_TRUE(log.contains("❌ 流式连接错误：回答中的一行超过 1 MiB"));
    EXPECT_TRUE(qm::EventPump::until([&] { return client->isNetworkReleased(); }));
}

TEST_F(StreamingClientTest, AQuietServerTimesOut)
{
    backend.route("POST", "/ai/meeting", Reply::hang());
    auto client = makeClient(backend.baseUrl(), 0.3);
    client->startStreaming();
    expectOneCompletionOffMain(cut);
    EXPECT_TRUE(log.contains("❌ 流式连接错误："));
}

// The time-out counts from the last bytes received, so an answer that stops in the middle ends
// with what arrived, marked as cut off.
TEST_F(StreamingClientTest, AnAnswerThatStallsMidwayTimesOutMarkedCutOff)
{
    auto stream = backend.stream("POST", "/ai/meeting");
    auto client = makeClient(backend.baseUrl(), 0.3);
    client->startStreaming();
    ASSERT_TRUE(stream->waitForClient());
    stream->writeLine(textLine("P"));
    ASSERT_TRUE(waitForUpdates(1));
    expectOneCompletionOffMain("P" + cut);
    EXPECT_EQ(seen.updatesNow().last(), "P" + cut) << "the row is told about the marker too";
    EXPECT_TRUE(log.contains("❌ 流式连接错误："));
}

TEST_F(StreamingClientTest, ARefusedConnectionCompletesMarkedCutOff)
{
    qm::RefusedPort refused;
    auto client = makeClient(refused.baseUrl());
    client->startStreaming();
    expectOneCompletionOffMain(cut);
    EXPECT_TRUE(log.contains("❌ 流式连接错误："));
}

TEST_F(StreamingClientTest, AnInvalidBaseSendsNothingAndNeverCompletes)
{
    auto client = makeClient(QStringLiteral("http://exa mple.com"));
    client->startStreaming();
    client.reset();
    EXPECT_EQ(seen.completionsNow(), 0);
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(StreamingClientTest, ReleasingARunningClientEndsItsTransferAndCompletesFirst)
{
    auto [client, stream] = startStreamed();
    stream->writeLine(textLine("P"));
    ASSERT_TRUE(waitForUpdates(1));
    client.reset();
    EXPECT_EQ(seen.completionsNow(), 1) << "completion is reported before the client is gone";
    EXPECT_TRUE(stream->waitForPeerClosed());
}

TEST_F(StreamingClientTest, AnOwnerMayReleaseTheClientFromItsCompletion)
{
    auto stream = backend.stream("POST", "/ai/meeting");
    std::shared_ptr<StreamingClient> client = makeClient(backend.baseUrl());
    std::atomic<bool> released{false};
    client->model()->setDidComplete([&client, &released](qint64, const QString&) {
        client.reset(); // the last reference goes on the client's own thread
        released = true;
    });
    client->startStreaming();
    ASSERT_TRUE(stream->waitForClient());
    stream->write(completeAnswer());
    stream->finish();
    ASSERT_TRUE(qm::EventPump::until([&] { return released.load(); }));
}

TEST_F(StreamingClientTest, ConcurrentAnswersRunOnTheirOwnQueues)
{
    constexpr int count = 8;
    qm::ManualExecutor clock; // no time passes while they wait for their answers
    std::vector<std::shared_ptr<qm::FakeBackend::Stream>> streams;
    std::vector<std::unique_ptr<StreamingClient>> clients;
    std::atomic<int> done{0};
    for (int i = 0; i < count; ++i) {
        streams.push_back(backend.stream("POST", "/ai/meeting"));
        clients.push_back(makeClient(backend.baseUrl(), StreamingClient::defaultTimeoutSeconds, &clock));
        clients.back()->model()->setDidComplete([&done](qint64, const QString&) { ++done; });
        clients.back()->startStreaming();
    }
    for (auto& s : streams)
        ASSERT_TRUE(s->waitForClient()) << "every answer is sent while the others are still open";
    for (auto& s : streams) {
        s->writeLine(textLine("x"));
        s->writeLine(textLine("@@"));
        s->finish();
    }
    ASSERT_TRUE(qm::EventPump::until([&] { return done.load() == count; }));
    for (auto& c : clients) {
        EXPECT_EQ(c->model()->responseText(), "x");
        EXPECT_TRUE(c->isNetworkReleased());
    }
}

// A transfer is cut only once nothing has arrived on it for the whole time-out, counted from its
// start and then from its last bytes (on the client's clock): an answer that keeps coming, however
// slowly and however long, is kept whole; one that falls silent ends with what it had, marked as
// cut off.
struct SilenceCase {
    const char* name;
    std::vector<double> pieces; // when each piece is written, in seconds after the start
    bool ends;                  // the end marker follows the last piece; else nothing more comes
    std::optional<double> cutAt;
    QString text;
};
void PrintTo(const SilenceCase& c, std::ostream* os) { *os << c.name; }

class StreamingClientSilence : public StreamingClientTest, public testing::WithParamInterface<SilenceCase> {};

TEST_P(StreamingClientSilence, IsCutOnlyAfterAWholeTimeOutWithoutData)
{
    const SilenceCase& c = GetParam();
    qm::ManualExecutor clock;
    auto stream = backend.stream("POST", "/ai/meeting");
    auto client = makeClient(backend.baseUrl(), StreamingClient::defaultTimeoutSeconds, &clock);
    client->startStreaming();
    ASSERT_TRUE(stream->waitForClient());
    QString text;
    for (const double at : c.pieces) {
        clock.advance(at - clock.now());
        text += QStringLiteral("P");
        stream->writeLine(textLine("P"));
        ASSERT_TRUE(qm::EventPump::until([&] { return client->model()->responseText() == text; })) << at;
    }
    if (c.ends) {
        stream->writeLine(textLine("@@"));
        stream->finish();
    } else {
        clock.advance(*c.cutAt - 0.1 - clock.now());
        EXPECT_FALSE(stream->waitForPeerClosed(300)) << "cut before the time-out";
        clock.advance(0.1);
        EXPECT_TRUE(stream->waitForPeerClosed()) << "not cut at the time-out";
    }
    expectOneCompletionOffMain(c.text);
    EXPECT_EQ(log.contains(QStringLiteral("❌ 流式连接错误：60 秒没有收到回答的数据")), c.cutAt.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, StreamingClientSilence,
    testing::Values(
        SilenceCase{"NothingArrives", {}, false, 60.0, cut},
        SilenceCase{"FallsSilentMidway", {1, 30}, false, 90.0, "PP" + cut},
        SilenceCase{"SilencesJustUnderTheTimeOut", {59, 118, 177}, true, std::nullopt, "PPP"},
        SilenceCase{"StreamsForMinutes", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180},
                    true, std::nullopt, "PPPPPPPPPPPPPPPPPP"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
