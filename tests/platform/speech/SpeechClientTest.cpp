// ctest-labels: nonui tsan
#include "platform/speech/SPXSpeechRecognizer.h"
#include "platform/speech/SPXTranslationRecognizer.h"
#include "platform/speech/SpeechServiceConnection.h"

#include "fakes/speech/FakeSpeechService.h"
#include "fakes/speech/SpeechTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QThread>
#include <thread>

using namespace qm;

namespace {

// Known, position-dependent samples: any lost, repeated or reordered byte shows.
QByteArray frame(int index, int bytes = 640)
{
    QByteArray f(bytes, Qt::Uninitialized);
    for (int i = 0; i < bytes; ++i)
        f[i] = static_cast<char>((index * 131 + i * 7 + (i >> 8)) & 0xff);
    return f;
}

struct Seen {
    QStringList events;
    QList<SPXCancellationDetails> cancellations;
    QList<SPXTranslationRecognitionResult> translated;
    QSet<Qt::HANDLE> threads;
};

class SpeechClientTest : public ::testing::Test {
protected:
    std::unique_ptr<SPXSpeechRecognizer> makeRecognizer(const QString& token = QStringLiteral("token-1"),
                                                        FakeSpeechService* on = nullptr)
    {
        SPXSpeechConfiguration config(token, QStringLiteral("eastasia"), (on ? on : &service)->endpointBase());
        config.setSpeechRecognitionLanguage(QStringLiteral("zh-CN"));
        auto recognizer = std::make_unique<SPXSpeechRecognizer>(config, std::make_shared<SPXAudioConfiguration>(stream));
        recognizer->addRecognizedEventHandler([this](const SPXSpeechRecognitionResult& r) {
            note(QStringLiteral("recognized:%1").arg(r.reason == SPXResultReason::NoMatch ? QStringLiteral("<nomatch>") : r.text));
        });
        recognizer->addRecognizingEventHandler([this](const SPXSpeechRecognitionResult& r) {
            note(QStringLiteral("recognizing:") + r.text);
        });
        recognizer->addCanceledEventHandler([this](const SPXCancellationDetails& d) {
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

    bool waitForEvent(const QString& event)
    {
        return seen.waitUntil([&](const Seen& s) { return s.events.contains(event); });
    }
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
    std::thread capture([&] {
        for (int i = 5; i < 300; ++i)
            stream->write(frame(i));
    });
    capture.join();
    for (int i = 5; i < 300; ++i)
        pushed += frame(i);
    const QByteArray big = frame(999, 20000); // one write larger than a message may carry
    stream->write(big);
    pushed += big;
    stream->close();

    ASSERT_TRUE(service.waitUntil([&] { return service.endOfAudioCount() == 1; }));
    EXPECT_EQ(service.receivedPcm(), pushed);
    for (int size : service.audioPayloadSizes())
        EXPECT_LE(size, 8192);
    ASSERT_TRUE(service.waitUntil([&] { return service.clientPaths().contains(QStringLiteral("telemetry")); }));
    EXPECT_EQ(service.clientPaths(),
              (QStringList{QStringLiteral("speech.config"), QStringLiteral("audio"), QStringLiteral("telemetry")}));
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
    // Telemetry names the service's messages as the service spelled them.
    const QList<QJsonObject> telemetry = service.telemetry();
    ASSERT_EQ(telemetry.size(), 1);
    QStringList named;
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
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:你好。")));
    const Seen s = seen.get();
    EXPECT_EQ(s.events, (QStringList{QStringLiteral("recognizing:你好"), QStringLiteral("recognized:<nomatch>"),
                                     QStringLiteral("recognized:你好。")}));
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
    service.sendPhrase(QStringLiteral("first"));
    ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:first")));

    recognizer->setAuthorizationToken(QStringLiteral("token-2"));
    // The service begins to close: what the client sends now is lost with the connection, and
    // must be sent again on the next one.
    service.ignoreAudio();
    QByteArray crossing;
    for (int i = 50; i < 70; ++i)
        crossing += frame(i);
    stream->write(crossing);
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
    service.endTurn();
    ASSERT_TRUE(service.waitUntil([&] { return service.clientPaths().contains(QStringLiteral("telemetry")); }));
    for (int i = 20; i < 40; ++i) {
        pushed += frame(i);
        stream->write(frame(i));
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    EXPECT_EQ(service.receivedPcm(), pushed);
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
    service.closeConnection(1001);
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    // No audio is waiting, so no connection is made (a reconnect on loopback takes a few ms).
    EXPECT_FALSE(service.waitUntil([&] { return service.upgrades().size() > 1; }, 100));

    recognizer->setAuthorizationToken(QStringLiteral("token-3"));
    stream->write(frame(1));
    ASSERT_TRUE(waitForPcm(1280));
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
        stream = std::make_shared<SPXPushAudioInputStream>();
        auto recognizer = makeRecognizer(QStringLiteral("token-1"), &fresh);
        recognizer->startContinuousRecognition();
        QByteArray heard;
        const auto push = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                stream->write(frame(i));
                heard += frame(i);
            }
            return fresh.waitUntil([&] { return fresh.receivedPcmSize() == heard.size(); });
        };
        ASSERT_TRUE(push(0, 30));
        fresh.sendPhrase(QStringLiteral("one"));
        ASSERT_TRUE(push(30, 50));
        fresh.sendPhrase(QStringLiteral("two"));
        ASSERT_TRUE(push(50, 60));
        fresh.sendHypothesis(QStringLiteral("thr")); // a hypothesis confirms nothing
        ASSERT_TRUE(waitForEvent(QStringLiteral("recognizing:thr")));
        fresh.closeConnection(1000);
        // The next connection's turn starts where the last phrase ended.
        for (int i = 50; i < 60; ++i)
            heard += frame(i);
        ASSERT_TRUE(push(60, 70)) << fresh.receivedPcmSize() << " of " << heard.size();
        EXPECT_EQ(fresh.receivedPcm(), heard);
        EXPECT_EQ(fresh.upgrades().size(), 2);
        EXPECT_TRUE(seen.get().cancellations.isEmpty());
        EXPECT_TRUE(fresh.problems().isEmpty()) << fresh.problems().join('\n').toStdString();
    }
}

TEST_F(SpeechClientTest, ConnectionsThatConfirmNothingEndTheSessionAfterAFew)
{
    const int limit = SpeechServiceConnection::maxFruitlessConnections;
    for (const bool confirming : {true, false}) {
        SCOPED_TRACE(confirming ? "each connection confirms its audio" : "no connection confirms anything");
        seen.update([](Seen& s) { s = {}; });
        FakeSpeechService fresh;
        stream = std::make_shared<SPXPushAudioInputStream>();
        auto recognizer = makeRecognizer(QStringLiteral("token-1"), &fresh);
        recognizer->startContinuousRecognition();
        stream->write(frame(0));
        for (int k = 1; k <= limit + 1; ++k) {
            // The k-th connection has its turn; unconfirmed audio is what reconnects.
            ASSERT_TRUE(fresh.waitUntil([&] { return fresh.clientPaths().count(QStringLiteral("audio")) == k; })) << k;
            if (confirming) {
                fresh.sendPhrase(QStringLiteral("p%1").arg(k));
                ASSERT_TRUE(waitForEvent(QStringLiteral("recognized:p%1").arg(k)));
            }
            fresh.closeConnection(1000);
            if (!confirming && k == limit)
                break;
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
        const QByteArray audio = frame(second, 32000);
        stream->write(audio);
        pushed += audio;
    }
    ASSERT_TRUE(waitForPcm(pushed.size()));
    service.closeConnection(1000);
    const QByteArray again = pushed.right(keep * 32000);
    ASSERT_TRUE(waitForPcm(pushed.size() + again.size()));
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
        {503, SPXCancellationErrorCode::ServiceUnavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        seen.update([](Seen& s) { s = {}; });
        service.refuseUpgrades(c.status);
        stream = std::make_shared<SPXPushAudioInputStream>();
        auto recognizer = makeRecognizer();
        recognizer->startContinuousRecognition();
        ASSERT_TRUE(waitForEvent(QStringLiteral("canceled")));
        const Seen s = seen.get();
        ASSERT_EQ(s.cancellations.size(), 1);
        EXPECT_EQ(s.cancellations[0].errorCode, c.code);
        EXPECT_TRUE(s.cancellations[0].errorDetails.contains(QString::number(c.status)))
            << s.cancellations[0].errorDetails.toStdString();
    }
}

TEST_F(SpeechClientTest, ABrokenConnectionOrAnErrorCloseCancelsInsteadOfReconnecting)
{
    const struct {
        const char* name;
        std::function<void(FakeSpeechService&)> breakIt;
        SPXCancellationErrorCode code;
        QString details; // empty: any
    } cases[] = {
        {"socket error", [](FakeSpeechService& s) { s.abortConnection(); }, SPXCancellationErrorCode::ConnectionFailure, {}},
        {"error close", [](FakeSpeechService& s) { s.closeConnection(1011, QStringLiteral("quota exceeded")); },
         SPXCancellationErrorCode::ServiceError, QStringLiteral("quota exceeded")},
        {"error close without reason", [](FakeSpeechService& s) { s.closeConnection(1011); },
         SPXCancellationErrorCode::ServiceError, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seen.update([](Seen& s) { s = {}; });
        stream = std::make_shared<SPXPushAudioInputStream>();
        const int upgradesBefore = static_cast<int>(service.upgrades().size());
        auto recognizer = makeRecognizer();
        recognizer->startContinuousRecognition();
        stream->write(frame(1));
        ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 1; }));
        ASSERT_TRUE(service.waitUntil([&] { return service.clientPaths().endsWith(QStringLiteral("audio")); }));
        c.breakIt(service);
        ASSERT_TRUE(waitForEvent(QStringLiteral("canceled")));
        const Seen s = seen.get();
        ASSERT_EQ(s.cancellations.size(), 1);
        EXPECT_EQ(s.cancellations[0].errorCode, c.code);
        if (!c.details.isNull()) {
            EXPECT_EQ(s.cancellations[0].errorDetails, c.details);
        }
        // Audio after a cancellation is dropped, and no new connection is tried.
        stream->write(frame(2));
        recognizer.reset();
        EXPECT_EQ(service.upgrades().size(), upgradesBefore + 1);
        ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    }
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
    service.sendTranslationHypothesis(QString(), {{QStringLiteral("en"), QStringLiteral("Hel")}});
    service.sendTranslationPhrase(QStringLiteral("你好"), {{QStringLiteral("en"), QStringLiteral("Hello")},
                                                          {QStringLiteral("ja"), QStringLiteral("こんにちは")}});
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
    service.sendHypothesis(QStringLiteral("a"));
    recognizer.reset(); // no handler may run after this returns
    const qsizetype eventsAtRelease = seen.get().events.size();
    service.sendPhrase(QStringLiteral("late"));
    stop = true;
    capture.join();
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    EXPECT_EQ(seen.get().events.size(), eventsAtRelease);
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();
}

TEST_F(SpeechClientTest, ARecognizerReleasedFromItsOwnHandlerEndsItsSession)
{
    std::unique_ptr<SPXSpeechRecognizer> recognizer = makeRecognizer();
    Awaited<bool> released;
    recognizer->addRecognizedEventHandler([&](const SPXSpeechRecognitionResult&) {
        recognizer.reset();
        released.update([](bool& r) { r = true; });
    });
    recognizer->startContinuousRecognition();
    stream->write(frame(0));
    ASSERT_TRUE(waitForPcm(640));
    service.sendPhrase(QStringLiteral("bye"));
    ASSERT_TRUE(released.waitUntil([](bool r) { return r; }));
    ASSERT_TRUE(service.waitUntil([&] { return service.openConnections() == 0; }));
    EXPECT_EQ(seen.get().events, QStringList{QStringLiteral("recognized:bye")});
}

} // namespace
