// ctest-labels: nonui tsan
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SPXTranslationRecognizer.h"
#include "platform/speech/SpeechServiceConnection.h"

#include "fakes/platform/PeakMemory.h"
#include "fakes/speech/FakeSpeechService.h"
#include "fakes/speech/SpeechTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <thread>

using namespace qm;

namespace {

// Known, position-dependent samples: any lost, repeated or reordered byte shows.
QByteArray frame(int index, int bytes = 640)
{
    // The term i * 7 alone would repeat every 256 bytes; adding i >> 8 shifts each block by one.
    // In frame 0, byte 0 is 0 and byte 256 is 1. The index counts modulo 256, so frame(256) equals
    // frame(0). The default 640 bytes are 20 ms at 32000 bytes a second.
    QByteArray f(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        f[i] = static_cast<char>((index * 131 + i * 7 + (i >> 8)) & 0xff);
    return f;
}

// What the event handlers observed. They run on the client's thread while the test waits on its
// own, so access goes through the Awaited wrapper of the fixture.
struct Seen {
    QStringList events;
    QList<SPXCancellationDetails> cancellations;
    QList<SPXTranslationRecognitionResult> translated;
    QSet<Qt::HANDLE> threads;
};

class SpeechClientTest : public ::testing::Test {
protected:
    // Builds a recognizer on the fixture's current stream, so a test that starts several sessions
    // must replace `stream` before each call. The handlers write into `seen`; recognizers are
    // locals of the test bodies and so are destroyed before it.
    std::unique_ptr<SPXSpeechRecognizer> makeRecognizer(const QString& token = QStringLiteral("token-1"),
                                                        FakeSpeechService* on = nullptr)
    {
        SPXSpeechConfiguration config(token, QStringLiteral("eastasia"), (on ? on : &service)->endpointBase());
        config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
        auto recognizer = std::make_unique<SPXSpeechRecognizer>(config, std::make_shared<SPXAudioConfiguration>(stream));
        recognizer->addRecognizedEventHandler([this](const SPXSpeechRecognitionResult& r) {
            // A result without a match gets a marker of its own, so that it cannot be mistaken for
            // a phrase with empty text.
            note(QStringLiteral("recognized:%1").arg(r.reason == SPXResultReason::NoMatch ? QStringLiteral("<nomatch>") : r.text));
        });
        recognizer->addRecognizingEventHandler([this](const SPXSpeechRecognitionResult& r) {
            note(QStringLiteral("recognizing:") + r.text);
        });
        recognizer->addCanceledEventHandler([this](const SPXCancellationDetails& d) {
            // The details and the event are stored in one update, so a test woken by "canceled"
            // finds the details already there.
            seen.update([&](Seen& s) {
                s.cancellations.append(d);
                s.events.append(QStringLiteral("canceled"));
                s.threads.insert(QThread::currentThreadId());
            });
        });
        return recognizer;
    }

    void note(const QString& event)
    {
        seen.update([&](Seen& s) {
            s.events.append(event);
            s.threads.insert(QThread::currentThreadId());
        });
    }

    // Looks through all events so far, not just new ones. Tests that wait repeatedly therefore
    // clear `seen` first or use a different text each time.
    bool waitForEvent(const QString& event, int timeoutMs = 5000)
    {
        return seen.waitUntil([&](const Seen& s) { return s.events.contains(event); }, timeoutMs);
    }
    // Watches the fixture's own service. Tests that create another service wait on that one
    // directly.
    bool waitForPcm(qsizetype bytes)
    {
        return service.waitUntil([&] { return service.receivedPcmSize() >= bytes; });
    }

    QCoreApplication& app = speechTestApp(); // before anything that starts a Qt thread
    FakeSpeechService service;
    std::shared_ptr<SPXPushAudioInputStream> stream = std::make_shared<SPXPushAudioInputStream>();
    Awaited<Seen> seen;
};

TEST_F(SpeechClientTest, AudioReachesTheServiceByteForByteInProtocolOrder)
{
    auto recognizer = makeRecognizer();
    QByteArray pushed;
    // Audio written before the connection exists is kept, not lost.
    for (int i = 0; i < 5; ++i) {
        pushed += frame(i);
        stream->write(frame(i));
    }
    recognizer->startContinuousRecognition();
    // Writes from a second thread, as a capture device would, while the client is still
    // connecting.
    std::thread capture([&] {
        for (int i = 5; i < 300; ++i)
            stream->write(frame(i));
    });
    capture.join();
    // The list of expected bytes is filled in here, after the join, so the capture thread never
    // touches it.
    for (int i = 5; i < 300; ++i)
        pushed += frame(i);
    // 20000 bytes do not fit in two messages of at most 8192, so this write has to be split into
    // three or more.
    const QByteArray big = frame(999, 20000); // one write larger than a message may carry
    stream->write(big);
    pushed += big;
    // Closing the stream is what makes the client send its end of audio, which the service counts
    // below.
    stream->close();

    ASSERT_TRUE(service.waitUntil([&] { return service.endOfAudioCount() == 1; }));
    EXPECT_EQ(service.receivedPcm(), pushed);
    for (int size : service.audioPayloadSizes())
        EXPECT_LE(size, 8192);
    // Telemetry is the client's last message for a turn and follows turn.end, so it has to be
    // awaited before the paths are compared.
    ASSERT_TRUE(service.waitUntil([&] { return service.clientPaths().contains(QStringLiteral("telemetry")); }));
    // A turn's run of audio messages appears as a single "audio" entry, which is why other tests
    // can count these entries as turns.
    EXPECT_EQ(service.clientPaths(),
              (QStringList{QStringLiteral("speech.config"), QStringLiteral("audio"), QStringLiteral("telemetry")}));
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
    // Telemetry names the service's messages as the service spelled them.
    const QList<QJsonObject> telemetry = service.telemetry();
    ASSERT_EQ(telemetry.size(), 1);
    QStringList named;
    // Every entry is an object whose key is a message name, so collecting the keys gives the names
    // in order.
    for (const QJsonValue& entry : telemetry[0].value(QStringLiteral("ReceivedMessages")).toArray())
        named += entry.toObject().keys();
    EXPECT_EQ(named, (QStringList{QStringLiteral("turn.start"), QStringLiteral("speech.startDetected"),
                                  QStringLiteral("speech.endDetected"), QStringLiteral("turn.end")}));

    const auto upgrades = service.upgrades();
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].path, QStringLiteral("/speech/recognition/conversation/cognitiveservices/v1"));
    EXPECT_EQ(upgrades[0].query, QStringLiteral("language=zh-CN&format=simple"));
    EXPECT_EQ(upgrades[0].authorization, QStringLiteral("Bearer token-1"));
}

TEST_F(SpeechClientTest, RecognitionEventsAreRaisedOnTheClientThread)
{
    auto recognizer = makeRecognizer();
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    service.sendHypothesis(QStringLiteral("你好"));
    service.sendPhrase({}, QStringLiteral("NoMatch"));
    service.sendPhrase(QStringLiteral("你好。"));
    // Waiting for the last of the three is enough: events are raised in order, so the first two
    // are there as well.
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:你好。")));
    const Seen s = seen.get();
    EXPECT_EQ(s.events, (QStringList{QStringLiteral("recognizing:你好"), QStringLiteral("recognized:<nomatch>"),
                                     QStringLiteral("recognized:你好。")}));
    // One thread for every handler, and not the one that runs the test: handlers need their own
    // synchronization with the application.
    ASSERT_EQ(s.threads.size(), 1);
    EXPECT_NE(*s.threads.begin(), QThread::currentThreadId());
}

TEST_F(SpeechClientTest, AfterATokenUpdateAndAServiceCloseTheSessionGoesOnWithTheNewTokenAndEveryFrame)
{
    auto recognizer = makeRecognizer(QStringLiteral("token-1"));
    recognizer->startContinuousRecognition();
    QByteArray pushed;
    for (int i = 0; i < 50; ++i) {
        pushed += frame(i);
        stream->write(frame(i));
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    // The phrase confirms frames 0 to 49, so these must not appear a second time after the
    // reconnection.
    service.sendPhrase(QStringLiteral("first"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:first")));

    // The open connection keeps its old token; the new one is expected in the next upgrade
    // request.
    recognizer->setAuthorizationToken(QStringLiteral("token-2"));
    // The service begins to close: what the client sends now is lost with the connection, and
    // must be sent again on the next one.
    service.ignoreAudio();
    QByteArray crossing;
    for (int i = 50; i < 70; ++i)
        crossing += frame(i);
    stream->write(crossing);
    // Makes sure that the 12800 bytes really were sent and lost on the old connection, and were
    // not merely still waiting in the client.
    ASSERT_TRUE(service.waitUntil([&] { return service.ignoredAudioBytes() >= crossing.size(); }));
    pushed += crossing;
    // Frames keep coming from the capture thread while the connection closes; some wait for the
    // next connection.
    std::thread capture([&] {
        for (int i = 70; i < 200; ++i)
            stream->write(frame(i));
    });
    service.closeConnection(1000);
    capture.join();
    for (int i = 70; i < 200; ++i)
        pushed += frame(i);

    ASSERT_TRUE(waitForPcm(pushed.size())) << service.receivedPcmSize() << " of " << pushed.size();
    // 200 frames, 128000 bytes, each heard once and in order: the crossing frames come again from
    // the client's unconfirmed audio, and the rest follow.
    EXPECT_EQ(service.receivedPcm(), pushed);
    const auto upgrades = service.upgrades();
    ASSERT_EQ(upgrades.size(), 2);
    EXPECT_EQ(upgrades[0].authorization, QStringLiteral("Bearer token-1"));
    EXPECT_EQ(upgrades[1].authorization, QStringLiteral("Bearer token-2"));
    EXPECT_NE(upgrades[0].connectionId, upgrades[1].connectionId);

    service.sendPhrase(QStringLiteral("second"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:second")));
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

TEST_F(SpeechClientTest, AfterTheServiceEndsATurnTheNextAudioOpensANewOne)
{
    auto recognizer = makeRecognizer();
    recognizer->startContinuousRecognition();
    QByteArray pushed;
    for (int i = 0; i < 20; ++i) {
        pushed += frame(i);
        stream->write(frame(i));
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    // Ends the turn but keeps the connection open.
    service.endTurn();
    // Once telemetry has arrived, the client has dealt with the end of the turn, so the next
    // frames belong to a new one.
    ASSERT_TRUE(service.waitUntil([&] { return service.clientPaths().contains(QStringLiteral("telemetry")); }));
    for (int i = 20; i < 40; ++i) {
        pushed += frame(i);
        stream->write(frame(i));
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    // No phrase confirmed the first 20 frames, yet they are not repeated: sending again belongs to
    // a new connection, not to a new turn on the same one.
    EXPECT_EQ(service.receivedPcm(), pushed);
    // The new turn starts directly with audio. speech.config is sent once per connection, and
    // there is only one upgrade.
    EXPECT_EQ(service.clientPaths(), (QStringList{QStringLiteral("speech.config"), QStringLiteral("audio"),
                                                  QStringLiteral("telemetry"), QStringLiteral("audio")}));
    EXPECT_EQ(service.upgrades().size(), 1);
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

TEST_F(SpeechClientTest, AfterAnIdleCloseTheNextAudioReconnectsWithTheTokenOfThatMoment)
{
    auto recognizer = makeRecognizer(QStringLiteral("token-1"));
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    service.sendPhrase(QStringLiteral("heard")); // everything confirmed: nothing is waiting to be sent again
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:heard")));
    // Closed while nothing is unconfirmed, which makes this an idle close.
    service.closeConnection(1001);
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    // No audio is waiting, so no connection is made (a reconnect on loopback takes a few ms).
    EXPECT_FALSE(service.waitUntil([&] { return service.upgrades().size() > 1; }, 100));

    // Set while no connection exists, so the one opened by the next frame must already use it.
    recognizer->setAuthorizationToken(QStringLiteral("token-3"));
    stream->write(frame(1));
    ASSERT_TRUE(waitForPcm(1280));
    // Frame 0 was confirmed by the phrase, so the second connection carries frame 1 alone.
    EXPECT_EQ(service.receivedPcm(), frame(0) + frame(1));
    const auto upgrades = service.upgrades();
    ASSERT_EQ(upgrades.size(), 2);
    EXPECT_EQ(upgrades[1].authorization, QStringLiteral("Bearer token-3"));
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
}

TEST_F(SpeechClientTest, AfterAServiceCloseOnlyWhatNoPhraseConfirmedIsSentAgain)
{
    // Each phrase confirms the audio from its offset to its end; the service may write either as
    // a number that is not whole.
    for (const bool fractions : {false, true}) {
        SCOPED_TRACE(fractions ? "ticks as fractions" : "whole ticks");
        seen.update([](Seen& s) { s = {}; });
        FakeSpeechService fresh;
        fresh.writeTicksAsFractions(fractions);
        // A new stream for the new session, to be picked up by makeRecognizer.
        stream = std::make_shared<SPXPushAudioInputStream>();
        auto recognizer = makeRecognizer(QStringLiteral("token-1"), &fresh);
        recognizer->startContinuousRecognition();
        QByteArray heard;
        // Writes frames and waits until the service has exactly the expected number of bytes. The
        // test for equality also catches audio that was sent again without need.
        const auto push = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                stream->write(frame(i));
                heard += frame(i);
            }
            return fresh.waitUntil([&] { return fresh.receivedPcmSize() == heard.size(); });
        };
        ASSERT_TRUE(push(0, 30));
        // Confirms frames 0 to 29, which are 19200 bytes or 6000000 ticks. The next phrase starts
        // there and adds 4000000 ticks for frames 30 to 49. An end that was not rounded properly
        // would shift the point where sending resumes.
        fresh.sendPhrase(QStringLiteral("one"));
        ASSERT_TRUE(push(30, 50));
        fresh.sendPhrase(QStringLiteral("two"));
        ASSERT_TRUE(push(50, 60));
        fresh.sendHypothesis(QStringLiteral("thr")); // a hypothesis confirms nothing
        // Messages arrive in order, so once this event is seen the client has handled both phrases
        // before it.
        ASSERT_TRUE(waitForEvent(QStringLiteral("recognizing:thr")));
        fresh.closeConnection(1000);
        // The next connection's turn starts where the last phrase ended.
        for (int i = 50; i < 60; ++i)
            heard += frame(i);
        // `heard` now holds frames 0 to 59 and 50 to 59 again; the push adds 60 to 69, 80 frames
        // or 51200 bytes in all.
        ASSERT_TRUE(push(60, 70)) << fresh.receivedPcmSize() << " of " << heard.size();
        EXPECT_EQ(fresh.receivedPcm(), heard);
        EXPECT_EQ(fresh.upgrades().size(), 2);
        EXPECT_TRUE(seen.get().cancellations.isEmpty());
        EXPECT_TRUE(fresh.problems().isEmpty()) << fresh.problems().join('\n').toStdString();
    }
}

TEST_F(SpeechClientTest, ConnectionsThatConfirmNothingEndTheSessionAfterAFew)
{
    // The limit is for connections in a row that confirm nothing. Closes here are ordinary ones
    // with code 1000, so no error code from the service plays a part.
    const int limit = SpeechServiceConnection::maxFruitlessConnections;
    for (const bool confirming : {true, false}) {
        SCOPED_TRACE(confirming ? "each connection confirms its audio" : "no connection confirms anything");
        seen.update([](Seen& s) { s = {}; });
        FakeSpeechService fresh;
        stream = std::make_shared<SPXPushAudioInputStream>();
        auto recognizer = makeRecognizer(QStringLiteral("token-1"), &fresh);
        recognizer->startContinuousRecognition();
        stream->write(frame(0));
        // Runs to limit + 1, so in the confirming case more connections are used than the limit
        // would allow if confirmations did not reset the count.
        for (int k = 1; k <= limit + 1; ++k) {
            // The k-th connection has its turn; unconfirmed audio is what reconnects.
            ASSERT_TRUE(fresh.waitUntil([&] { return fresh.clientPaths().count(QStringLiteral("audio")) == k; })) << k;
            if (confirming) {
                fresh.sendPhrase(QStringLiteral("p%1").arg(k));
                ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:p%1").arg(k)));
            }
            fresh.closeConnection(1000);
            // Without confirmations the limit-th close is the last one. Another pass would wait
            // for a connection that must not come.
            if (!confirming && k == limit)
                break;
            // After a confirmed phrase nothing is waiting to be sent again, so it takes new audio
            // to bring about the next connection.
            if (confirming)
                stream->write(frame(k));
        }
        if (confirming) {
            EXPECT_TRUE(seen.get().cancellations.isEmpty());
            continue;
        }
        ASSERT_TRUE(waitForEvent(QStringLiteral("canceled")));
        const Seen s = seen.get();
        ASSERT_EQ(s.cancellations.size(), 1);
        EXPECT_EQ(s.cancellations[0].errorCode, SPXCancellationErrorCode::ConnectionFailure);
        EXPECT_EQ(fresh.upgrades().size(), limit); // and no connection after the last
        // Frame 0 is the only audio, and each fruitless connection gets it once more.
        EXPECT_EQ(fresh.receivedPcm(), frame(0).repeated(limit));
    }
}

TEST_F(SpeechClientTest, AReconnectionSendsAgainAtMostTheNewestUnconfirmedAudio)
{
    const int keep = SpeechServiceConnection::maxResendSeconds;
    auto recognizer = makeRecognizer();
    recognizer->startContinuousRecognition();
    QByteArray pushed;
    for (int second = 0; second < keep + 10; ++second) {
        // 32000 bytes stand for one second of audio. With ten seconds more than the limit, the
        // oldest ten must be dropped from what is sent again.
        const QByteArray audio = frame(second, 32000);
        stream->write(audio);
        pushed += audio;
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    service.closeConnection(1000);
    const QByteArray again = pushed.right(keep * 32000);
    ASSERT_TRUE(waitForPcm(pushed.size() + again.size()));
    // The first connection heard everything; the second one starts with the newest `keep` seconds,
    // cut at an exact byte.
    EXPECT_EQ(service.receivedPcm(), pushed + again);
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

TEST_F(SpeechClientTest, RefusedUpgradesCancelWithTheirErrorCode)
{
    const struct {
        int status;
        SPXCancellationErrorCode code;
    } cases[] = {
        {401, SPXCancellationErrorCode::AuthenticationFailure},
        {403, SPXCancellationErrorCode::Forbidden},
        {400, SPXCancellationErrorCode::BadRequest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        seen.update([](Seen& s) { s = {}; });
        service.refuseUpgrades(c.status);
        stream = std::make_shared<SPXPushAudioInputStream>();
        // The service is shared by all cases and its list of upgrades keeps growing, so the check
        // below counts from here.
        const qsizetype upgradesBefore = service.upgrades().size();
        auto recognizer = makeRecognizer();
        // No audio is written in this test: starting the recognition is enough to make the client
        // connect and be refused.
        recognizer->startContinuousRecognition();
        ASSERT_TRUE(waitForEvent(QStringLiteral("canceled")));
        const Seen s = seen.get();
        ASSERT_EQ(s.cancellations.size(), 1);
        EXPECT_EQ(s.cancellations[0].errorCode, c.code);
        EXPECT_TRUE(s.cancellations[0].errorDetails.contains(QString::number(c.status)))
            << s.cancellations[0].errorDetails.toStdString();
        EXPECT_EQ(service.upgrades().size(), upgradesBefore + 1) << "a refusal is not tried again";
    }
}

// Faults of the connection, and what the session makes of them: a fault that may pass is ridden
// out by reconnecting (every frame reaches the service, the results go on); a refused token ends
// it at once; a fault that goes on ends it once the reconnections are spent.
struct ConnectionFaultCase {
    // Also becomes the name of the generated test, so it has to be unique and free of spaces and
    // punctuation.
    const char* name;
    // Done once the first connection has audio (or, `beforeStart`, before the recognition starts).
    std::function<void(FakeSpeechService&)> fault;
    bool beforeStart = false;
    enum Outcome { GoesOn, Ends } outcome = GoesOn;
    SPXCancellationErrorCode code = SPXCancellationErrorCode::NoError;
    // Counts the first attempt too: with three reconnections allowed, a fault that persists ends
    // after 4 upgrades, and one that ends the session at once after 1.
    int upgrades = 0; // for an ending: the connections tried in all
    // A stall is noticed after this long; the other cases never wait that long for the service.
    std::chrono::milliseconds stallTimeout{20000};
};
// GoogleTest calls this to describe a parameter; otherwise a failure would show the struct as raw
// bytes.
void PrintTo(const ConnectionFaultCase& c, std::ostream* os) { *os << c.name; }

class SpeechClientFaults : public SpeechClientTest, public testing::WithParamInterface<ConnectionFaultCase> {
protected:
    // Short pauses, so that the budget is spent quickly.
    static SpeechConnectionLimits limits(std::chrono::milliseconds stallTimeout = std::chrono::milliseconds(20000))
    {
        // The pauses are 50, 100 and 200 ms, one for each of the three reconnections. The window
        // of 60 s is much longer than a test takes, so it is the count that runs out.
        SpeechConnectionLimits l;
        l.stallTimeout = stallTimeout;
        l.backoff = {std::chrono::milliseconds(50), std::chrono::milliseconds(100), std::chrono::milliseconds(200)};
        l.maxReconnections = 3;
        l.reconnectWindow = std::chrono::milliseconds(60000);
        return l;
    }
    // The shortest time in which all reconnections can be used up: 50 + 100 + 200 = 350 ms.
    static std::chrono::milliseconds pausesOfABudget()
    {
        std::chrono::milliseconds sum{0};
        for (const auto& pause : limits().backoff)
            sum += pause;
        return sum;
    }
    // Like makeRecognizer, but with limits and an endpoint of the test's choice. It notes neither
    // partial results nor threads, which these tests do not compare.
    std::unique_ptr<SPXSpeechRecognizer> makeLimitedRecognizer(const QString& endpointBase,
                                                               const SpeechConnectionLimits& l = limits())
    {
        SPXSpeechConfiguration config(QStringLiteral("token-1"), QStringLiteral("eastasia"), endpointBase);
        config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
        config.setConnectionLimits(l);
        auto recognizer = std::make_unique<SPXSpeechRecognizer>(config, std::make_shared<SPXAudioConfiguration>(stream));
        recognizer->addRecognizedEventHandler([this](const SPXSpeechRecognitionResult& r) { note(QStringLiteral("recognized:") + r.text); });
        recognizer->addCanceledEventHandler([this](const SPXCancellationDetails& d) {
            seen.update([&](Seen& s) {
                s.cancellations.append(d);
                s.events.append(QStringLiteral("canceled"));
            });
        });
        return recognizer;
    }
};

using Fault = FakeSpeechService::Fault;
// Longer than any wait of a test: the service falling silent plays no part.
constexpr std::chrono::milliseconds kNoStall{60000};
using Plan = FakeSpeechService::FaultPlan;

TEST_P(SpeechClientFaults, AreRiddenOutOrEndTheSessionWithTheirCause)
{
    const ConnectionFaultCase& c = GetParam();
    if (c.beforeStart)
        c.fault(service);
    auto recognizer = makeLimitedRecognizer(service.endpointBase(), limits(c.stallTimeout));
    // Taken before the start, so that the measured time includes every pause.
    const auto started = std::chrono::steady_clock::now();
    recognizer->startContinuousRecognition();
    QByteArray pushed;
    const auto push = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            stream->write(frame(i));
            pushed += frame(i);
        }
    };
    push(0, 10);
    if (!c.beforeStart) {
        // One frame is enough to know that the connection is open and its turn has begun. The
        // other frames may still be on their way when the fault strikes.
        ASSERT_TRUE(waitForPcm(640));
        c.fault(service);
    }
    // Counts turns, because the audio messages of one turn appear as a single entry.
    const auto turns = [&] { return service.clientPaths().count(QStringLiteral("audio")); };
    const qsizetype turnsBeforeTheFault = turns();
    // Audio keeps coming while the connection fails and is made again.
    push(10, 40);

    if (c.outcome == ConnectionFaultCase::Ends) {
        ASSERT_TRUE(waitForEvent(QStringLiteral("canceled"), 20000));
        const Seen s = seen.get();
        ASSERT_EQ(s.cancellations.size(), 1);
        EXPECT_EQ(s.cancellations[0].errorCode, c.code) << s.cancellations[0].errorDetails.toStdString();
        EXPECT_EQ(service.upgrades().size(), c.upgrades);
        // A session that ends on its first connection makes no pause, so there is nothing to
        // measure. For the others the bound is 350 ms * 9 / 10 = 315 ms.
        if (c.upgrades > 1) {
            // (Less a little: a timer of the event loop may fire up to 5 % early.)
            EXPECT_GE(std::chrono::steady_clock::now() - started, pausesOfABudget() * 9 / 10)
                << "the reconnections pause";
        }
        // No connection after the end.
        push(40, 50);
        // 300 ms is longer than the longest pause of 200 ms, so a reconnection still scheduled
        // would show up in this time.
        EXPECT_FALSE(service.waitUntil([&] { return service.upgrades().size() > c.upgrades; }, 300));
        return;
    }

    // Every frame, those of the failed connection included, reaches the new connection, in a turn
    // of its own.
    ASSERT_TRUE(service.waitUntil([&] { return turns() > turnsBeforeTheFault && service.receivedPcm().endsWith(pushed); }))
        << service.receivedPcmSize() << " bytes heard, " << service.upgrades().size() << " upgrades";
    service.sendPhrase(QStringLiteral("after the fault"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:after the fault")));
    // Shows that live audio follows directly on what was sent again, without a gap or a repeat.
    push(40, 50);
    ASSERT_TRUE(service.waitUntil([&] { return service.receivedPcm().endsWith(pushed); }));
    // At least two, as some faults use up more than one connection before the session goes on.
    EXPECT_GE(service.upgrades().size(), 2);
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

// Passing faults stay within the budget of three reconnections; UnavailableTwice, for example,
// uses two of them. Lasting faults end after 4 upgrades with the cause of the failure as their
// code: 503 gives ServiceUnavailable, a reset ConnectionFailure, and close code 1011 or silence
// ServiceError. A 401, a 403 or close code 1008 ends the session after 1 upgrade. The stall cases
// lower the timeout to 400 ms, and the oversized messages raise it to 60 s, so that silence cannot
// be what ended the connection.
INSTANTIATE_TEST_SUITE_P(Table, SpeechClientFaults,
    testing::Values(
        ConnectionFaultCase{"ErrorClose", [](FakeSpeechService& s) { s.closeConnection(1011); }},
        ConnectionFaultCase{"ErrorCloseAfterAudio",
                            [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Close, 1011, 3, -1, 1}); }},
        ConnectionFaultCase{"Reset", [](FakeSpeechService& s) { s.resetConnection(); }},
        ConnectionFaultCase{"LostWithoutCloseFrame", [](FakeSpeechService& s) { s.abortConnection(); }},
        ConnectionFaultCase{"Stall", [](FakeSpeechService& s) { s.stallConnection(); }, false,
                            ConnectionFaultCase::GoesOn, SPXCancellationErrorCode::NoError, 0,
                            std::chrono::milliseconds(400)},
        // Messages far larger than any the service sends: the client ends the connection as a
        // protocol error, without reading them, and goes on over a new one (long before a stall).
        ConnectionFaultCase{"MessageOverTheLimit", [](FakeSpeechService& s) { s.sendLargeMessage(20 << 20, false); },
                            false, ConnectionFaultCase::GoesOn, SPXCancellationErrorCode::NoError, 0, kNoStall},
        ConnectionFaultCase{"BinaryMessageOverTheLimit", [](FakeSpeechService& s) { s.sendLargeMessage(20 << 20, true); },
                            false, ConnectionFaultCase::GoesOn, SPXCancellationErrorCode::NoError, 0, kNoStall},
        ConnectionFaultCase{"MessageOverTheLimitInSmallFrames",
                            [](FakeSpeechService& s) { s.sendLargeMessage(20 << 20, false, 64 * 1024); }, false,
                            ConnectionFaultCase::GoesOn, SPXCancellationErrorCode::NoError, 0, kNoStall},
        ConnectionFaultCase{"UnavailableTwice", [](FakeSpeechService& s) { s.refuseNextUpgrades(2, 503); }, true},
        ConnectionFaultCase{"TokenRefused", [](FakeSpeechService& s) { s.refuseUpgrades(401); }, true,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::AuthenticationFailure, 1},
        ConnectionFaultCase{"Forbidden", [](FakeSpeechService& s) { s.refuseUpgrades(403); }, true,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::Forbidden, 1},
        ConnectionFaultCase{"PolicyClose", [](FakeSpeechService& s) { s.closeConnection(1008); }, false,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::AuthenticationFailure, 1},
        ConnectionFaultCase{"UnavailableForGood", [](FakeSpeechService& s) { s.refuseUpgrades(503); }, true,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::ServiceUnavailable, 4},
        ConnectionFaultCase{"ErrorCloseEveryTime",
                            [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Close, 1011, 1, -1, -1}); }, false,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::ServiceError, 4},
        ConnectionFaultCase{"ResetEveryTime",
                            [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Reset, 0, 1, -1, -1}); }, false,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::ConnectionFailure, 4},
        ConnectionFaultCase{"StallEveryTime",
                            [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Stall, 0, -1, -1, -1}); }, false,
                            ConnectionFaultCase::Ends, SPXCancellationErrorCode::ServiceError, 4,
                            std::chrono::milliseconds(400)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeechClientFaults, AMessageOverTheLimitCostsTheClientNoMemory)
{
    auto recognizer = makeLimitedRecognizer(service.endpointBase(), limits(kNoStall));
    // Notes the length instead of the text, so the large texts are not stored among the events.
    // The patterns below tell the two messages apart by digits: 256 * 1024 is 262144, six digits,
    // and 20 << 20 is 20971520, eight digits.
    recognizer->addRecognizingEventHandler([this](const SPXSpeechRecognitionResult& r) {
        note(QStringLiteral("recognizing %1 characters").arg(r.text.size()));
    });
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    // A hypothesis far longer than the service ever says still arrives.
    const qint64 large = 256 * 1024;
    service.sendLargeMessage(large, false);
    ASSERT_TRUE(seen.waitUntil([](const Seen& s) {
        return !s.events.filter(QRegularExpression(QStringLiteral("^recognizing \\d{6} characters$"))).isEmpty();
    }));

    // Comes after the 256 KiB message, so that its memory is part of the starting value and not of
    // the growth measured below.
    ASSERT_TRUE(qm::test::resetPeakMemory());
    const qint64 before = qm::test::peakMemoryBytes();
    service.sendLargeMessage(20 << 20, false);
    stream->write(frame(1));
    const auto read = [this] {
        return !seen.get().events.filter(QRegularExpression(QStringLiteral("^recognizing \\d{8} characters$"))).isEmpty();
    };
    // Also stops when the large text was delivered, so that a client which does read it fails at
    // the checks below instead of running into the timeout.
    ASSERT_TRUE(service.waitUntil([&] { return service.upgrades().size() == 2 || read(); }));
    // The allowance of 8 MiB is well under the message's 20 MiB, so collecting the message before
    // rejecting it would exceed the bound.
    EXPECT_LT(qm::test::peakMemoryBytes() - before, 8 << 20);
    EXPECT_FALSE(read());
    // The client has to recover on a second connection, where frame 1 arrives after the audio that
    // is sent again.
    ASSERT_TRUE(service.waitUntil([&] { return service.upgrades().size() == 2 && service.receivedPcm().endsWith(frame(1)); }));
    service.sendPhrase(QStringLiteral("after"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:after")));
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
}

TEST_F(SpeechClientFaults, NobodyListeningIsANetworkFailureOnceTheReconnectionsAreSpent)
{
    // A port that was just free: the connects are refused.
    QString base;
    {
        // Lives just long enough to give an address; after this block nothing listens there.
        FakeSpeechService gone;
        base = gone.endpointBase();
    }
    auto recognizer = makeLimitedRecognizer(base);
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    // The three pauses add up to 350 ms, well within the default wait of 5 s.
    ASSERT_TRUE(waitForEvent(QStringLiteral("canceled")));
    const Seen s = seen.get();
    ASSERT_EQ(s.cancellations.size(), 1);
    EXPECT_EQ(s.cancellations[0].errorCode, SPXCancellationErrorCode::ConnectionFailure);
}

TEST_F(SpeechClientFaults, AudioWaitingForAConnectionIsKeptUpToTheResendLimit)
{
    const int keep = SpeechServiceConnection::maxResendSeconds;
    // The first attempt fails with 503, so the audio has to wait through a refusal and a pause
    // before the second attempt succeeds.
    service.refuseNextUpgrades(1, 503);
    QByteArray pushed;
    for (int second = 0; second < keep + 10; ++second) {
        const QByteArray audio = frame(second, 32000);
        // Written before the recognizer exists: keep + 10 seconds, of which the oldest ten must be
        // discarded.
        stream->write(audio);
        pushed += audio;
    }
    auto recognizer = makeLimitedRecognizer(service.endpointBase());
    recognizer->startContinuousRecognition();
    const QByteArray newest = pushed.right(keep * 32000);
    ASSERT_TRUE(waitForPcm(newest.size()));
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(newest.size() + 640));
    // Compared with == inside EXPECT_TRUE, because EXPECT_EQ would print both byte arrays, which
    // are seconds of audio, on a failure.
    EXPECT_TRUE(service.receivedPcm() == newest + frame(0)) << service.receivedPcmSize() << " bytes heard";
    EXPECT_EQ(service.upgrades().size(), 2);
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
}

TEST_F(SpeechClientFaults, AConnectionWhoseAudioIsConfirmedGivesTheNextFailureTheWholeBudget)
{
    auto recognizer = makeLimitedRecognizer(service.endpointBase());
    recognizer->startContinuousRecognition();
    // More failures in all than one budget allows, each spell ended by a confirmed phrase.
    const int spells = limits().maxReconnections + 2;
    // With a budget of three this makes five spells. If confirmed audio did not restore the
    // budget, the session would be canceled before the loop ends.
    for (int k = 1; k <= spells; ++k) {
        stream->write(frame(k));
        // Waits for the k-th connection to be the only open one, so that the phrase and the close
        // below cannot hit the previous connection.
        ASSERT_TRUE(service.waitUntil([&] { return service.upgrades().size() == k && service.openConnections() == 1; }))
            << k;
        ASSERT_TRUE(service.waitUntil([&] { return service.receivedPcm().endsWith(frame(k)); })) << k;
        service.sendPhrase(QStringLiteral("p%1").arg(k));
        ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:p%1").arg(k)));
        service.closeConnection(1011);
    }
    stream->write(frame(0));
    ASSERT_TRUE(service.waitUntil([&] { return service.upgrades().size() == spells + 1; }));
    EXPECT_TRUE(seen.get().cancellations.isEmpty());
}

TEST_F(SpeechClientTest, TranslationResultsCarryTheirTranslations)
{
    SPXSpeechTranslationConfiguration config(QStringLiteral("t"), QStringLiteral("eastasia"), service.endpointBase());
    config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
    config.addTargetLanguage(QStringLiteral("en"));
    config.addTargetLanguage(QStringLiteral("ja"));
    SPXTranslationRecognizer recognizer(config, std::make_shared<SPXAudioConfiguration>(stream));
    recognizer.addRecognizingEventHandler([this](const SPXTranslationRecognitionResult& r) {
        seen.update([&](Seen& s) { s.translated.append(r); });
    });
    recognizer.addRecognizedEventHandler([this](const SPXTranslationRecognitionResult& r) {
        seen.update([&](Seen& s) { s.translated.append(r); });
    });
    recognizer.startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    // A null QString stands for a hypothesis without recognized text, and must arrive as null and
    // not merely empty.
    service.sendTranslationHypothesis(QString(), {{QStringLiteral("en"), QStringLiteral("Hel")}});
    service.sendTranslationPhrase(QStringLiteral("你好"), {{QStringLiteral("en"), QStringLiteral("Hello")},
                                                          {QStringLiteral("ja"), QStringLiteral("こんにちは")}});
    // The translation failed but the speech was recognized: the result still arrives, with its
    // text and an empty set of translations.
    service.sendTranslationPhrase(QStringLiteral("再见"), {}, QStringLiteral("Error"));
    ASSERT_TRUE(seen.waitUntil([](const Seen& s) { return s.translated.size() == 3; }));
    const Seen s = seen.get();
    EXPECT_EQ(s.translated[0].reason, SPXResultReason::TranslatingSpeech);
    EXPECT_TRUE(s.translated[0].text.isNull());
    EXPECT_EQ(s.translated[0].translations.value(QStringLiteral("en")), QStringLiteral("Hel"));
    EXPECT_EQ(s.translated[1].reason, SPXResultReason::TranslatedSpeech);
    EXPECT_EQ(s.translated[1].text, QStringLiteral("你好"));
    EXPECT_EQ(s.translated[1].translations.size(), 2);
    EXPECT_EQ(s.translated[1].translations.value(QStringLiteral("ja")), QStringLiteral("こんにちは"));
    EXPECT_EQ(s.translated[2].text, QStringLiteral("再见"));
    EXPECT_TRUE(s.translated[2].translations.isEmpty());

    const auto upgrades = service.upgrades();
    ASSERT_EQ(upgrades.size(), 1);
    EXPECT_EQ(upgrades[0].path, QStringLiteral("/speech/translation/cognitiveservices/v1"));
    // Target languages appear as repeated "to" parameters, in the order in which they were added.
    EXPECT_EQ(upgrades[0].query, QStringLiteral("from=zh-CN&to=en&to=ja"));
}

TEST_F(SpeechClientTest, ReleasingARecognizerWhileAudioFlowsStopsItCleanly)
{
    auto recognizer = makeRecognizer();
    recognizer->startContinuousRecognition();
    std::atomic<bool> stop{false};
    std::thread capture([&] {
        for (int i = 0; !stop; ++i) {
            stream->write(frame(i));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_TRUE(waitForPcm(6400));
    // Sent without waiting for its event, so that a callback may be under way at the moment of the
    // release.
    service.sendHypothesis(QStringLiteral("a"));
    recognizer.reset(); // no handler may run after this returns
    // Taken right after the release. The hypothesis may or may not be among the events, so the
    // check below compares with this number and not with a fixed list.
    const qsizetype eventsAtRelease = seen.get().events.size();
    service.sendPhrase(QStringLiteral("late"));
    // Until here the capture thread kept writing to a stream whose recognizer is gone. The fixture
    // shares ownership of the stream, so it is still alive.
    stop = true;
    capture.join();
    // Once the connection is closed, the late phrase can no longer reach the client, so the final
    // comparison is conclusive.
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    EXPECT_EQ(seen.get().events.size(), eventsAtRelease);
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

TEST_F(SpeechClientTest, ARecognizerReleasedFromItsOwnHandlerEndsItsSession)
{
    std::unique_ptr<SPXSpeechRecognizer> recognizer = makeRecognizer();
    Awaited<bool> released;
    recognizer->addRecognizedEventHandler([&](const SPXSpeechRecognitionResult&) {
        // Runs on the client's own thread, inside one of its callbacks. The release must not wait
        // for that thread to finish, as it would then wait for itself.
        recognizer.reset();
        released.update([](bool& r) { r = true; });
    });
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    service.sendPhrase(QStringLiteral("bye"));
    // The test thread leaves `recognizer` alone until this wait is over, so the two threads do not
    // touch the pointer at the same time.
    ASSERT_TRUE(released.waitUntil([](bool r) { return r; }));
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    // The handler from makeRecognizer was added first and noted the phrase before the release.
    // Nothing else may be noted afterwards, not even a cancellation.
    EXPECT_EQ(seen.get().events, QStringList{QStringLiteral("recognized:bye")});
}

} // namespace
