// ctest-labels: nonui
#include "SessionFixture.h"

#include "app/Engine/WavFile.h"
#include "fakes/net/FaultProxy.h"

#include <QFileInfo>
#include <QUrl>

#include <thread>

// An interview whose speech service and backend are reached through fault proxies: the faults of
// a real network, one per case, while the interview runs its minute. What passes by itself must
// not end or disturb the interview; what does not must end it with a message that says why.

using State = InterviewSession::State;
using FaultProxy = qm::FaultProxy;
using HttpFault = qm::FaultProxy::HttpFault;

namespace {

enum class Fault {
    SpeechClosed1011,
    SpeechReset,
    SpeechRefusedOnce,
    SpeechStalled20s,
    Metering500Once,
    Metering500For30s,
    BalanceExhausted1005,
    LoginExpired401,
    AnswerCut,
    AnswerStalled,
};

struct FaultCase {
    const char* name;
    Fault fault;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The audio and the virtual time go forward in steps of 30 IO cycles of 512 frames at 48 kHz.
constexpr int kStepCycles = 30;
constexpr double kStepSeconds = kStepCycles * 512 / 48000.0; // 0.32 s
constexpr double kInterviewSeconds = 60;
constexpr double kFaultAt = 5; // early, so that the interview has most of its minute to get over it
constexpr double kReportPeriod = 10;

} // namespace

class NetworkFaults : public SessionFixture, public testing::WithParamInterface<FaultCase> {
protected:
    NetworkFaults()
    {
        // Every request of the interview, answers included, goes through the backend's proxy.
        apiBaseURL() = backendProxy.httpBase();
        env.http = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            env.defaults, env.secrets, env.alertClock, env.alerts, env.logins, backendProxy.httpBase(), "9.8.7"});
    }

    InterviewSession::Collaborators proxiedCollaborators()
    {
        InterviewSession::Collaborators c = collaborators();
        c.speechEndpointBase = speechProxy.wsBase();
        c.answerTimeoutSeconds = answerTimeoutSeconds;
        c.speechConnectionLimits = speechLimits;
        return c;
    }

    // Recognition mode (no answers) for every case but the answers' own.
    void startInterview(qint64 antoAnswerType)
    {
        const QString title = insertInterview(1);
        session = InterviewSession::create(settings(1, antoAnswerType), 1, title, proxiedCollaborators());
        events = std::make_unique<SessionEvents>(*session);
        startListening();
    }

    // Drives the interview: audio for the recorder and the recogniser, the clock, the network.
    // `paced` keeps the drive to the wall clock, for what the speech client measures in real time.
    void drive(double seconds, bool paced = false)
    {
        const auto start = std::chrono::steady_clock::now();
        double done = 0;
        while (done + kStepSeconds / 2 < seconds && !session->isClosing() && session->state() == State::Listening) {
            server->runCycles(kStepCycles);
            main.advance(kStepSeconds);
            stops.runPending();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            // The network keeps up with the virtual time: what the backend was asked is answered
            // before the interview goes on.
            EXPECT_TRUE(pump([&] { return backendProxy.openRequests() == 0; }))
                << "the backend's replies do not arrive:\n" << backendProxy.describeOpenConnections().toStdString();
            drain();
            done += kStepSeconds;
            driven += kStepSeconds;
            // Nor does the audio outrun the recorder, whose queue would drop what waits too long.
            if (recorder->recorder().isStarted()) {
                EXPECT_TRUE(pump([&] { return recordedSeconds() >= driven - 1; })) << recordedSeconds() << " of " << driven;
            }
            if (paced)
                std::this_thread::sleep_until(start + std::chrono::milliseconds(qint64(done * 1000)));
        }
    }

    // The speech service hears the client on its newest connection again, and what it recognises
    // reaches the transcript.
    void expectTranscriptGoesOn(const QString& text)
    {
        const auto before = speech.receivedPcmSize();
        ASSERT_TRUE(pump([&] {
            drive(kStepSeconds);
            return speech.receivedPcmSize() > before;
        }, 30000)) << "no audio reaches the service";
        speech.sendPhrase(text);
        ASSERT_TRUE(pump([&] {
            const auto rows = session->topArr();
            return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.sourceText == text; });
        })) << events->seen.join(' ').toStdString();
    }

    // The interview ran on as if nothing happened: listening, no alert, no stop message, and its
    // recording holds every second driven.
    void expectInterviewUndisturbed()
    {
        EXPECT_EQ(session->state(), State::Listening);
        EXPECT_TRUE(session->isTranslating());
        EXPECT_TRUE(session->speechTool()->isRecognizing);
        EXPECT_TRUE(events->only("alert").isEmpty()) << events->only("alert").join(' ').toStdString();
        EXPECT_TRUE(env.alerts.alerts().empty()) << env.alerts.alerts().front().messageText.toStdString();
        EXPECT_TRUE(events->only("hud:").filter(QStringLiteral(" for 1.5")).isEmpty()) << events->only("hud:").join(' ').toStdString();
        EXPECT_EQ(env.logins.shown, 0);

        const double recorded = driven;
        EXPECT_TRUE(pump([&] { return recordedSeconds() >= recorded - kStepSeconds; }));
        session->beginClosing();
        stops.runPending();
        ASSERT_TRUE(pump([&] { return !recorder->recorder().isStarted(); }));
        const WavFile wav = WavFile::read(recorder->outputFileURL());
        ASSERT_TRUE(wav.ok);
        ASSERT_EQ(wav.sampleRate, 16000u);
        EXPECT_NEAR(double(wav.samples.size()) / wav.sampleRate, recorded, kStepSeconds)
            << "the recording covers the interview" << log.lines().filter("audio").join('\n').toStdString();
    }

    // The seconds of audio in the recording's file so far (16 kHz, one channel of 32-bit floats;
    // the header is not worth counting).
    double recordedSeconds() const { return double(QFileInfo(recorder->outputFileURL()).size()) / (16000 * 4); }

    // Running reports (status 1) that reached the backend.
    int runningReports() const { return int(reportStatuses().count(1)); }
    // Every 10 s of the interview was reported running, once.
    void expectEveryPeriodReported()
    {
        const int due = int(driven / kReportPeriod);
        EXPECT_TRUE(pump([&] { return runningReports() >= due; })) << runningReports() << " of " << due;
        EXPECT_EQ(runningReports(), due);
    }

    FaultProxy speechProxy{QStringLiteral("127.0.0.1"), quint16(QUrl(speech.endpointBase()).port())};
    FaultProxy backendProxy{QStringLiteral("127.0.0.1"), env.fake.port()};
    double driven = 0;
    std::optional<double> answerTimeoutSeconds;
    qm::SpeechConnectionLimits speechLimits;
};

TEST_P(NetworkFaults, AnInterviewRidesOutPassingFaultsAndEndsWithTheCauseOnLastingOnes)
{
    const Fault fault = GetParam().fault;
    const bool answers = fault == Fault::AnswerCut || fault == Fault::AnswerStalled;
    if (fault == Fault::SpeechRefusedOnce)
        speechProxy.refuseNextConnections(1);
    // The service is silent here unless the test speaks for it: only the stall's case may take
    // silence for a fault, and it need not wait the full time-out for it.
    speechLimits.stallTimeout = fault == Fault::SpeechStalled20s ? std::chrono::seconds(3) : std::chrono::minutes(10);
    if (fault == Fault::AnswerStalled)
        answerTimeoutSeconds = 2; // what the answer client waits for more of a silent answer
    startInterview(answers ? 0 : 1);
    drive(kFaultAt);
    // The fault meets a connection that carries audio.
    ASSERT_TRUE(pump([&] {
        drive(kStepSeconds, true);
        return speechProxy.openWebSockets() == 1 && speech.receivedPcmSize() > 0;
    }, 30000)) << "the recogniser is heard";

    switch (fault) {
    case Fault::SpeechClosed1011:
    case Fault::SpeechReset:
    case Fault::SpeechRefusedOnce: {
        if (fault == Fault::SpeechClosed1011)
            speechProxy.closeWebSockets(1011, "Internal error");
        else if (fault == Fault::SpeechReset)
            speechProxy.resetConnections();
        const int connections = speechProxy.acceptedConnections();
        if (fault != Fault::SpeechRefusedOnce) {
            ASSERT_TRUE(pump([&] {
                drive(kStepSeconds, true);
                return speechProxy.acceptedConnections() > connections && speechProxy.openWebSockets() == 1;
            }, 30000)) << "the client connects again";
        }
        if (fault == Fault::SpeechRefusedOnce) {
            EXPECT_EQ(speechProxy.refusedConnections(), 1);
            EXPECT_EQ(speech.upgrades().size(), 1);
        }
        drive(kInterviewSeconds - driven);
        expectTranscriptGoesOn(QStringLiteral("故障之后还在听。"));
        expectEveryPeriodReported();
        expectInterviewUndisturbed();
        break;
    }
    case Fault::SpeechStalled20s: {
        // The service goes silent with the socket open; the client has to notice it by itself.
        speechProxy.stall();
        const double stallFrom = driven;
        const int connections = speechProxy.acceptedConnections();
        ASSERT_TRUE(pump([&] {
            drive(kStepSeconds, true);
            return speechProxy.acceptedConnections() > connections && speech.upgrades().size() == 2;
        }, 30000)) << "the client gives up the silent connection and connects again";
        drive(stallFrom + 20 - driven);
        speechProxy.resume();
        drive(kInterviewSeconds - driven);
        expectTranscriptGoesOn(QStringLiteral("静默之后还在听。"));
        expectEveryPeriodReported();
        expectInterviewUndisturbed();
        break;
    }
    case Fault::Metering500Once:
    case Fault::Metering500For30s: {
        const bool lasting = fault == Fault::Metering500For30s;
        backendProxy.addHttpFault("/consume/update_consume", HttpFault::Status500, lasting ? -1 : 1);
        if (lasting) {
            drive(30);
            backendProxy.clearHttpFaults();
        }
        drive(kInterviewSeconds - driven);
        expectTranscriptGoesOn(QStringLiteral("计费故障之后还在听。"));
        if (lasting) {
            EXPECT_GE(backendProxy.faultedRequests(), 3);
            EXPECT_TRUE(pump([&] { return runningReports() >= 3; })) << "the reports after the fault went through";
        } else {
            EXPECT_EQ(backendProxy.faultedRequests(), 1);
            expectEveryPeriodReported(); // the failed one too, tried again before the next was due
        }
        expectInterviewUndisturbed();
        break;
    }
    case Fault::BalanceExhausted1005: {
        env.fake.route("POST", "/consume/update_consume",
                       Reply::json(QJsonObject{{"code", 1005}, {"message", QStringLiteral("余额不足")}}));
        drive(kReportPeriod);
        ASSERT_TRUE(pump([&] { return session->state() == State::Stopped && !session->isTranslating(); }));
        EXPECT_TRUE(events->has(QStringLiteral("hud:余额不足 for 1.5"))) << events->only("hud:").join(' ').toStdString();
        EXPECT_FALSE(recorder->recorder().isStarted());
        EXPECT_FALSE(clock.isRunning());
        EXPECT_TRUE(WavFile::read(recorder->outputFileURL()).ok);
        break;
    }
    case Fault::LoginExpired401: {
        // The backend no longer takes the login, for any request.
        env.fake.route("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 401}}, 401));
        drive(kReportPeriod);
        ASSERT_TRUE(pump([&] {
            main.advance(0.1);
            env.alertClock.advance(0.1);
            return env.logins.shown == 1;
        })) << "the login window comes back";
        EXPECT_EQ(env.logins.reasons, QStringList{QStringLiteral("登录已失效，请重新登录")}) << "saying why";
        EXPECT_EQ(session->state(), State::Closing);
        stops.runPending();
        EXPECT_FALSE(session->isTranslating());
        EXPECT_FALSE(recorder->recorder().isStarted());
        EXPECT_FALSE(clock.isRunning());
        EXPECT_TRUE(WavFile::read(recorder->outputFileURL()).ok);
        EXPECT_FALSE(events->has("alert"));
        break;
    }
    case Fault::AnswerCut:
    case Fault::AnswerStalled: {
        auto answer = env.fake.stream("POST", "/ai/meeting");
        backendProxy.addHttpFault("/ai/meeting", fault == Fault::AnswerCut ? HttpFault::CutBody : HttpFault::StallBody);
        speech.sendPhrase(QStringLiteral("请介绍一下自己。"));
        ASSERT_TRUE(pump([&] { return requestsTo("/ai/meeting") == 1; })) << "the question is asked";
        ASSERT_TRUE(answer->waitForClient());
        answer->writeLine(answerLine(QStringLiteral("我是一名")));
        ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }, 30000)) << "the answer ends";
        const QString cut = QStringLiteral("我是一名（回答中断）");
        ASSERT_EQ(session->streamModels().size(), 1u);
        EXPECT_EQ(session->streamModels()[0]->responseText(), cut) << "the row says the answer was cut off";
        const auto lines = store->fetchTranslations(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].sourceText, QStringLiteral("请介绍一下自己。")) << "the question is left as it was";
        EXPECT_EQ(lines[0].aiResultText, cut);
        EXPECT_GE(backendProxy.faultedRequests(), 1);

        drive(kInterviewSeconds - driven);
        expectTranscriptGoesOn(QStringLiteral("回答中断之后还在听。"));
        expectEveryPeriodReported();
        expectInterviewUndisturbed();
        break;
    }
    }
    EXPECT_TRUE(speech.problems().isEmpty()) << speech.problems().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, NetworkFaults,
                         testing::Values(FaultCase{"SpeechClosed1011", Fault::SpeechClosed1011},
                                         FaultCase{"SpeechReset", Fault::SpeechReset},
                                         FaultCase{"SpeechRefusedOnce", Fault::SpeechRefusedOnce},
                                         FaultCase{"SpeechStalled20s", Fault::SpeechStalled20s},
                                         FaultCase{"Metering500Once", Fault::Metering500Once},
                                         FaultCase{"Metering500For30s", Fault::Metering500For30s},
                                         FaultCase{"BalanceExhausted1005", Fault::BalanceExhausted1005},
                                         FaultCase{"LoginExpired401", Fault::LoginExpired401},
                                         FaultCase{"AnswerCut", Fault::AnswerCut},
                                         FaultCase{"AnswerStalled", Fault::AnswerStalled}),
                         [](const auto& info) { return std::string(info.param.name); });
