// ctest-labels: nonui tsan
#include "app/Engine/SpeechRecognitionTool.h"

#include "fakes/speech/FakeSpeechService.h"
#include "fakes/speech/SpeechTestSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/log/LogCapture.h"

#include <gtest/gtest.h>

#include <thread>
#include <type_traits>

using namespace qm;

namespace {

// A tool exists only behind the shared_ptr that `create` returns: its handlers hold it weakly.
static_assert(!std::is_constructible_v<SpeechRecognitionTool, QString, QString>);
// The form with collaborators needs its own check, because `is_constructible` looks at one
// argument list at a time.
static_assert(!std::is_constructible_v<SpeechRecognitionTool, QString, QString, SpeechRecognitionTool::Collaborators>);

// Builds 640 bytes that depend on both the frame number and the position, so a lost, repeated or
// swapped frame shows up when the received audio is compared. Byte 0 of frame 1 is 37. Byte 128 of
// frame 0 is (1408 + 1) & 0xff = 129, where the 1 comes from `i >> 7`. The result depends on
// nothing else, so a test can rebuild any frame later instead of sharing a buffer with the capture
// thread.
QByteArray frame(int index)
{
    QByteArray f(640, Qt::Uninitialized);
    for (int i = 0; i < f.size(); ++i)
        f[i] = static_cast<char>((index * 37 + i * 11 + (i >> 7)) & 0xff);
    return f;
}

// The recorder as the tool sees it: a frame subject that a "capture thread" calls, and a stop.
// Each call notes what the tool's stream looked like at that moment.
class TestRecorder final : public RecorderControl {
public:
    // Only notes the call: frames still get through until the subject is cleared, which is why the
    // order of the two calls can be checked.
    void stopRecording() override { note(QStringLiteral("stopRecording")); }
    void setAudioDataSubject(FrameSubject subject) override
    {
        // Noted before `mutex_` is taken, so the recorder does not hold its own lock while it asks
        // the tool for its stream.
        note(subject ? QStringLiteral("setSubject") : QStringLiteral("clearSubject"));
        std::lock_guard lock(mutex_);
        // The swap needs the lock that `deliver` holds during a frame, so a replacement or
        // clearing from another thread waits until that frame is through.
        subject_ = std::move(subject);
    }
    // What the capture thread does with each frame.
    void deliver(const QByteArray& frame)
    {
        std::lock_guard lock(mutex_); // one frame at a time, and never after the subject is cleared
        if (subject_)
            subject_(frame);
    }
    bool hasSubject() const
    {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(subject_);
    }
    QStringList calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Set by the test once the tool exists; until then each note says "no tool". It is weak so
    // that the recorder does not prolong the tool's life.
    std::weak_ptr<SpeechRecognitionTool> tool;

private:
    void note(const QString& call)
    {
        // The state is worked out before the lock is taken and then appended to the call, which
        // gives entries such as "stopRecording (stream open)".
        QString state = QStringLiteral("no tool");
        if (auto t = tool.lock()) {
            const auto stream = t->pushStream();
            state = !stream ? QStringLiteral("no stream")
                            : stream->isClosed() ? QStringLiteral("stream closed") : QStringLiteral("stream open");
        }
        std::lock_guard lock(mutex_);
        calls_.append(call + QStringLiteral(" (") + state + QLatin1Char(')'));
    }

    // Recursive because `deliver` calls the subject with the lock held: a subject that calls back
    // into the recorder on the same thread would deadlock on a plain mutex.
    mutable std::recursive_mutex mutex_;
    FrameSubject subject_;
    QStringList calls_;
};

// How an error names its kind in the calls seen; a set-up failure is the plain text.
QString errorKindSuffix(SpeechRecognitionTool::ErrorKind kind)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a kind is added. The return after the switch covers values outside the
    // enumeration.
    switch (kind) {
    case SpeechRecognitionTool::ErrorKind::Setup:
        return {};
    case SpeechRecognitionTool::ErrorKind::Authentication:
        return QStringLiteral(" [authentication]");
    case SpeechRecognitionTool::ErrorKind::Service:
        return QStringLiteral(" [service]");
    }
    return {};
}

// What the owner's callbacks saw, in order, with the thread they ran on.
struct Calls {
    QStringList seen;
    // Starts true and is only ever and-ed, so a single callback on another thread leaves it false
    // until the calls are reset.
    bool allOnMainThread = true;
};

// Joins the tool to a fake service, a fake recorder and a main queue that runs only when the test
// runs it. Frames go from `recorder` through the tool to `service`; answers come back as work on
// the main queue, whose callbacks add to `calls`. The callbacks capture the fixture and the tool
// gets pointers to its members, so a tool has to be gone before the fixture is. Tests keep it in a
// local variable, which sees to that.
class SpeechRecognitionToolTest : public ::testing::Test {
protected:
    // Creates a tool with short retry limits and callbacks that turn each event into one line of
    // text, so a test can compare a whole sequence with a list. A null `base` means the fixture's
    // own service; tests that need a separate service pass its address. Nothing connects here: the
    // caller still sets `method` and starts.
    std::shared_ptr<SpeechRecognitionTool> makeTool(Executor& main, const QString& token = QStringLiteral("token-1"),
                                                    const QString& base = {})
    {
        // Failures that may pass are tried again once, after a short pause.
        SpeechConnectionLimits limits;
        limits.backoff = {std::chrono::milliseconds(20)};
        limits.maxReconnections = 1;
        auto tool = SpeechRecognitionTool::create(
            token, QStringLiteral("eastasia"),
            SpeechRecognitionTool::Collaborators{&main, &recorder, base.isNull() ? service.endpointBase() : base,
                                                 limits});
        // Set before any start, so that the first recorder call can already report the state of
        // the stream.
        recorder.tool = tool;
        tool->onResultCallback = [this](const QString& t) { note(QStringLiteral("result:") + t); };
        tool->onIntermediateResultCallback = [this](const QString& t) { note(QStringLiteral("partial:") + t); };
        tool->onErrorCallback = [this](const QString& t, SpeechRecognitionTool::ErrorKind kind) {
            note(QStringLiteral("error:") + t + errorKindSuffix(kind));
        };
        // The two-argument `arg` replaces both markers in one pass, so a "%2" inside the
        // recognised text would stay as it is. An empty text still leaves the separator, as in
        // "partialTranslation:|Hel".
        tool->onTranslationIntermediateCallback = [this](const QString& t, const QString& tr) {
            note(QStringLiteral("partialTranslation:%1|%2").arg(t, tr));
        };
        tool->onTranslationResultCallback = [this](const QString& t, const QString& tr) {
            note(QStringLiteral("translation:%1|%2").arg(t, tr));
        };
        return tool;
    }

    // The owner's part after a start: the frame callback, holding the tool weakly, then the flag.
    void installFrameCallback(const std::shared_ptr<SpeechRecognitionTool>& tool)
    {
        // A strong pointer here would keep the tool alive for as long as the recorder holds the
        // subject, beyond the test's own variable.
        recorder.setAudioDataSubject([weak = std::weak_ptr(tool)](const QByteArray& f) {
            if (auto t = weak.lock())
                t->pushAudio(f);
        });
        // The start does not set this flag. Without it `stopRecognition` leaves the recorder and
        // the stream alone, so tests that stop a running tool depend on it.
        tool->isRecognizing = true;
    }

    void note(const QString& call)
    {
        // The thread is checked here, inside the callback, because afterwards there is no telling
        // where it ran.
        calls.update([&](Calls& c) {
            c.seen.append(call);
            c.allOnMainThread = c.allOnMainThread && MainQueue::isMainThread();
        });
    }

    // Runs the main queue until the callbacks have been called `count` times.
    bool runMainQueueUntilSeen(int count)
    {
        // The condition itself drains the queue on each round, since nothing else runs it. It
        // accepts more calls than asked for, so tests compare the full list afterwards to catch
        // extra ones.
        return spinUntil([&] {
            mainQueue.runPending();
            return calls.get().seen.size() >= count;
        });
    }

    // Runs the manual main queue once the client thread has queued something on it.
    bool runMainQueueOnce(ManualExecutor& main)
    {
        // Gives false if nothing was queued in time, and otherwise runs what is pending in a
        // single pass. It does not wait for anything queued later.
        return spinUntil([&] { return main.pendingCount() > 0; }) && main.runPending() > 0;
    }

    QCoreApplication& app = speechTestApp(); // before anything that starts a Qt thread
    ManualExecutor mainQueue; // the main queue: callbacks run when the test (the main thread) runs it
    FakeSpeechService service;
    TestRecorder recorder;
    Awaited<Calls> calls;
};

TEST_F(SpeechRecognitionToolTest, RecognitionDeliversNonEmptyResultsOnTheMainThreadAndEveryByteReachesTheService)
{
    auto tool = makeTool(mainQueue);
    // 0 goes with `startRecognition` and 1 with `startTranslation`. The mode is set apart from the
    // start, and `updateToken` goes by it as well.
    tool->method = 0;
    tool->startRecognition(QStringLiteral("zh-CN"));
    installFrameCallback(tool);

    QByteArray pushed;
    std::thread capture([&] {
        for (int i = 0; i < 100; ++i)
            recorder.deliver(frame(i));
    });
    capture.join();
    // The expected bytes are rebuilt on this thread after the join, so `pushed` is never shared.
    // 100 frames of 640 bytes make 64000.
    for (int i = 0; i < 100; ++i)
        pushed += frame(i);
    // Audio that has arrived proves that the connection is open, so the answers sent next have
    // somewhere to go.
    ASSERT_TRUE(service.waitUntil([&] { return service.receivedPcmSize() == pushed.size(); }));

    // Neither the empty hypothesis nor the phrase without text may cause a callback. Each is sent
    // ahead of one with text, so a wrongly reported one would turn up in the list compared below.
    service.sendHypothesis(QString());
    service.sendHypothesis(QStringLiteral("你"));
    service.sendPhrase(QString(), QStringLiteral("NoMatch"));
    service.sendPhrase(QStringLiteral("你好。"));
    ASSERT_TRUE(runMainQueueUntilSeen(2));

    tool->stopRecognition();
    ASSERT_TRUE(service.waitUntil([&] { return service.endOfAudioCount() == 1; }));
    // Compared only after the end of audio, when no late or repeated bytes can follow unseen.
    EXPECT_EQ(service.receivedPcm(), pushed);
    EXPECT_TRUE(service.problems().isEmpty()) << service.problems().join('\n').toStdString();

    const Calls c = calls.get();
    EXPECT_EQ(c.seen, (QStringList{QStringLiteral("partial:你"), QStringLiteral("result:你好。")}));
    EXPECT_TRUE(c.allOnMainThread);
    // Stops the test here if the count is wrong, because the next line reads the first entry.
    ASSERT_EQ(service.upgrades().size(), 1);
    EXPECT_EQ(service.upgrades()[0].query, QStringLiteral("language=zh-CN&format=simple"));
}

TEST_F(SpeechRecognitionToolTest, TranslationPairsEachTextWithItsTargetLanguageOnly)
{
    auto tool = makeTool(mainQueue);
    tool->method = 1;
    tool->startTranslation(QStringLiteral("zh-CN"), QStringLiteral("en"));
    installFrameCallback(tool);
    recorder.deliver(frame(0));
    ASSERT_TRUE(service.waitUntil([&] { return service.receivedPcmSize() == 640; }));

    using T = FakeSpeechService::Translations;
    // With "en" as the target, these five messages make four calls. The first gives a partial
    // translation even though its source text is empty. The second has only "ja" and gives
    // nothing. The third is a final phrase without source text and gives nothing, despite its
    // translation. The fourth gives its text alone, as its translation is in another language. The
    // fifth gives its text and then the pair.
    service.sendTranslationHypothesis(QString(), T{{QStringLiteral("en"), QStringLiteral("Hel")}});
    service.sendTranslationHypothesis(QStringLiteral("你"), T{{QStringLiteral("ja"), QStringLiteral("こ")}});
    service.sendTranslationPhrase(QString(), T{{QStringLiteral("en"), QStringLiteral("nothing")}});
    service.sendTranslationPhrase(QStringLiteral("再见"), T{{QStringLiteral("ja"), QStringLiteral("さようなら")}});
    service.sendTranslationPhrase(QStringLiteral("你好"), T{{QStringLiteral("en"), QStringLiteral("Hello")}});
    ASSERT_TRUE(runMainQueueUntilSeen(4));
    tool->stopRecognition();

    const Calls c = calls.get();
    EXPECT_EQ(c.seen, (QStringList{QStringLiteral("partialTranslation:|Hel"), QStringLiteral("result:再见"),
                                   QStringLiteral("result:你好"), QStringLiteral("translation:你好|Hello")}));
    EXPECT_TRUE(c.allOnMainThread);
    ASSERT_EQ(service.upgrades().size(), 1);
    EXPECT_EQ(service.upgrades()[0].path, QStringLiteral("/speech/translation/cognitiveservices/v1"));
    EXPECT_EQ(service.upgrades()[0].query, QStringLiteral("from=zh-CN&to=en"));
}

TEST_F(SpeechRecognitionToolTest, ATokenUpdateReachesTheNextConnectionAndNoFrameIsLostAcrossTheServiceClose)
{
    const struct {
        const char* name;
        int method;
        QString path;
    } cases[] = {
        {"recognition", 0, QStringLiteral("/speech/recognition/conversation/cognitiveservices/v1")},
        {"translation", 1, QStringLiteral("/speech/translation/cognitiveservices/v1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Opened before the tool exists, so the check for leaked tokens at the end covers
        // everything the tool logs from its creation on.
        LogCapture log;
        // Each case has its own service, so that connections and bytes are counted from zero.
        // `calls` belongs to the fixture and has to be reset by hand.
        FakeSpeechService fresh;
        calls.update([](Calls& x) { x = {}; });
        auto tool = makeTool(mainQueue, QStringLiteral("secret-token-1"), fresh.endpointBase());
        tool->method = c.method;
        if (c.method == 0)
            tool->startRecognition(QStringLiteral("zh-CN"));
        else
            tool->startTranslation(QStringLiteral("zh-CN"), QStringLiteral("en"));
        installFrameCallback(tool);

        QByteArray pushed;
        for (int i = 0; i < 40; ++i) {
            recorder.deliver(frame(i));
            pushed += frame(i);
        }
        ASSERT_TRUE(fresh.waitUntil([&] { return fresh.receivedPcmSize() == pushed.size(); }));

        // The open connection was authorised with the first token and stays up. The new token can
        // only show in the upgrade request of the next connection, which is checked further down.
        tool->updateToken(QStringLiteral("secret-token-2"));
        if (c.method == 0) {
            EXPECT_EQ(tool->speechConfig()->authorizationToken(), QStringLiteral("secret-token-2"));
            EXPECT_EQ(tool->recognizer()->authorizationToken(), QStringLiteral("secret-token-2"));
        } else {
            // Translation mode keeps no `speechConfig`, so only the recogniser can be asked for
            // the token.
            EXPECT_EQ(tool->translationRecognizer()->authorizationToken(), QStringLiteral("secret-token-2"));
        }

        // The service ends a long-lived connection between utterances, once it has confirmed what
        // it heard (here with a phrase without text). Frames sent as it begins to close are lost
        // with it; they and the frames that follow must reach the next connection.
        if (c.method == 0)
            fresh.sendPhrase(QString(), QStringLiteral("NoMatch"));
        else
            fresh.sendTranslationPhrase(QString(), {});
        // From here on the service counts audio as ignored instead of received. Frames 40 to 59
        // therefore reach `receivedPcm` only if the client sends them again on the next
        // connection.
        fresh.ignoreAudio();
        for (int i = 40; i < 60; ++i) {
            recorder.deliver(frame(i));
            pushed += frame(i);
        }
        // Waits for all 20 × 640 = 12800 bytes to be ignored. Closing earlier could leave some
        // frames unsent, and the test would no longer show that sent frames are repeated.
        ASSERT_TRUE(fresh.waitUntil([&] { return fresh.ignoredAudioBytes() >= 20 * 640; }));
        // Runs while the connection is closed below, so these 100 frames can fall before, during
        // and after the reconnection.
        std::thread capture([&] {
            for (int i = 60; i < 160; ++i)
                recorder.deliver(frame(i));
        });
        // 1000 is the WebSocket code for a normal closure, and the client is still expected to
        // reconnect and carry on.
        fresh.closeConnection(1000);
        capture.join();
        for (int i = 60; i < 160; ++i)
            pushed += frame(i);

        // 40 + 20 + 100 frames make 102400 bytes. The size has to match exactly: a lost frame
        // leaves it short and a frame sent twice takes it past.
        ASSERT_TRUE(fresh.waitUntil([&] { return fresh.receivedPcmSize() == pushed.size(); }));
        const auto upgrades = fresh.upgrades();
        // Exactly two: the first connection and one replacement. A further reconnection would fail
        // here.
        ASSERT_EQ(upgrades.size(), 2);
        EXPECT_EQ(upgrades[0].authorization, QStringLiteral("Bearer secret-token-1"));
        EXPECT_EQ(upgrades[1].authorization, QStringLiteral("Bearer secret-token-2"));
        EXPECT_EQ(upgrades[1].path, c.path);

        if (c.method == 0)
            fresh.sendPhrase(QStringLiteral("still listening"));
        else
            fresh.sendTranslationPhrase(QStringLiteral("still listening"), {});
        // One call is enough to wait for, as the phrase without text sent earlier must not have
        // produced any.
        ASSERT_TRUE(runMainQueueUntilSeen(1));
        tool->stopRecognition();
        ASSERT_TRUE(fresh.waitUntil([&] { return fresh.endOfAudioCount() == 1; }));

        EXPECT_EQ(fresh.receivedPcm(), pushed);
        EXPECT_EQ(calls.get().seen, QStringList{QStringLiteral("result:still listening")});
        EXPECT_TRUE(fresh.problems().isEmpty()) << fresh.problems().join('\n').toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("🔄 更新 token")));
        // The part shared by both tokens is searched for, so one check covers the old and the new
        // one.
        EXPECT_FALSE(log.contains(QStringLiteral("secret-token")));
    }
}

TEST_F(SpeechRecognitionToolTest, CancellationsReachTheErrorCallbackOnTheMainQueueAndTheToolKeepsItsObjects)
{
    const struct {
        const char* name;
        // True where the fault must be in place before the tool connects. The other cases need a
        // working connection that then breaks.
        bool beforeStart; // the client connects as it starts
        std::function<void(FakeSpeechService&, TestRecorder&)> failIt;
        QString error;
    } cases[] = {
        {"token refused", true,
         [](FakeSpeechService& s, TestRecorder&) { s.refuseUpgrades(401); },
         QStringLiteral("error:WebSocket upgrade failed with HTTP status 401 (127.0.0.1) [authentication]")},
        {"connection lost, and lost again after reconnecting", false,
         [](FakeSpeechService& s, TestRecorder& r) {
             // The service must have heard audio before the fault is set, so that it strikes an
             // open connection and not the first attempt to connect.
             r.deliver(frame(0));
             s.waitUntil([&] { return s.receivedPcmSize() > 0; });
             // `makeTool` allows one reconnection, so a single loss would be repaired without a
             // word. The second plan makes the new connection fail too, and only then is there an
             // error to report.
             s.failConnections(FakeSpeechService::FaultPlan{FakeSpeechService::Fault::Reset, 0, -1, -1, 1});
             s.failConnections(FakeSpeechService::FaultPlan{FakeSpeechService::Fault::Reset, 0, 1, -1, -1});
         },
         QStringLiteral("error:connection to 127.0.0.1 lost: The remote host closed the connection [service]")},
        {"error close without details, and again after reconnecting", false,
         [](FakeSpeechService& s, TestRecorder& r) {
             r.deliver(frame(0));
             s.waitUntil([&] { return s.receivedPcmSize() > 0; });
             // 1011 is the WebSocket code for an internal server error. The close brings no text
             // of its own, so the callback gets "Unknown error".
             s.failConnections(FakeSpeechService::FaultPlan{FakeSpeechService::Fault::Close, 1011, -1, -1, 1});
             s.failConnections(FakeSpeechService::FaultPlan{FakeSpeechService::Fault::Close, 1011, 1, -1, -1});
         },
         QStringLiteral("error:Unknown error [service]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechService fresh;
        // Each case has its own queue, so work left over from an earlier tool cannot satisfy the
        // wait below. It is declared before the tool and so outlives it.
        ManualExecutor main;
        auto tool = makeTool(main, QStringLiteral("t"), fresh.endpointBase());
        calls.update([](Calls& x) { x = {}; });
        tool->method = 0;
        if (c.beforeStart)
            c.failIt(fresh, recorder);
        tool->startRecognition(QStringLiteral("zh-CN"));
        installFrameCallback(tool);
        if (!c.beforeStart)
            c.failIt(fresh, recorder);

        ASSERT_TRUE(runMainQueueOnce(main));
        // Exactly one entry: the first failure, which led to the retry, must not be reported as an
        // error of its own.
        EXPECT_EQ(calls.get().seen, QStringList{c.error});
        // A cancellation only informs the owner. The recogniser, the stream and the flag stay as
        // they were until the owner calls `stopRecognition`.
        EXPECT_TRUE(tool->recognizer());
        EXPECT_TRUE(tool->pushStream());
        EXPECT_TRUE(tool->isRecognizing);
        tool->stopRecognition();
    }
}

// The clock the connection's pauses and stall watch run on: virtual time, and what the
// connection is waiting for on it.
class WatchedClock final : public Executor {
public:
    explicit WatchedClock(std::chrono::milliseconds stallTimeout) : stallTimeout_(stallTimeout) {}

    void async(std::function<void()> fn) override { clock_.async(std::move(fn)); }
    WorkItemPtr after(double seconds, std::function<void()> fn) override
    {
        // The item is kept next to its due time, because a wait that is cancelled later must no
        // longer count in `nextDue`.
        WorkItemPtr item = clock_.after(seconds, std::move(fn));
        std::lock_guard lock(mutex_);
        waits_.push_back({clock_.now() + seconds, item});
        // A wait is told apart by its length alone, rounded to whole milliseconds because it
        // arrives as a floating-point number of seconds. This works as long as no reconnection
        // pause is as long as the stall time-out.
        if (std::llround(seconds * 1000) != stallTimeout_.count())
            ++pauses_;
        return item;
    }
    double now() const override { return clock_.now(); }

    // Pauses before a reconnection begun so far (every wait but the stall watch).
    int pauses() const
    {
        std::lock_guard lock(mutex_);
        return pauses_;
    }
    // When the earliest wait still to come is due.
    std::optional<double> nextDue() const
    {
        std::lock_guard lock(mutex_);
        std::optional<double> due;
        // Cancelled waits and those whose time has come are passed over; entries are never removed
        // from `waits_`. The comparison is strict, so after advancing exactly to a due time the
        // same wait is not returned again. The result is empty when nothing lies ahead.
        for (const auto& [at, item] : waits_)
            if (!item->isCancelled() && at > clock_.now() && (!due || at < *due))
                due = at;
        return due;
    }
    // Turns the absolute time from `nextDue` into the relative step that the manual clock takes.
    void advanceTo(double at) { clock_.advance(at - clock_.now()); }

private:
    const std::chrono::milliseconds stallTimeout_;
    ManualExecutor clock_;
    // Guards `waits_` and `pauses_`, which the client fills from its own thread while the test
    // reads them.
    mutable std::mutex mutex_;
    std::vector<std::pair<double, WorkItemPtr>> waits_;
    int pauses_ = 0;
};

// However the service fails for good, the owner is told after the same time, on the client's own
// schedule: a service that refuses every new connection while the open one falls silent is not
// given up a whole stall time-out later than one that resets or closes every connection.
TEST_F(SpeechRecognitionToolTest, AServiceThatFailsForGoodIsReportedAfterTheSameTimeWhateverTheFailure)
{
    using Plan = FakeSpeechService::FaultPlan;
    using Fault = FakeSpeechService::Fault;
    const struct {
        const char* name;
        bool beforeStart;
        std::function<void(FakeSpeechService&)> failIt;
        // Decides whether the test first waits for a reconnection pause or lets the clock run into
        // the stall watch.
        bool failsAtOnce; // otherwise the first failure is the silence of the open connection
    } cases[] = {
        {"refuses every new connection, the open one falls silent", false,
         [](FakeSpeechService& s) { s.refuseUpgrades(503); }, false},
        {"refuses every connection from the start", true, [](FakeSpeechService& s) { s.refuseUpgrades(503); }, true},
        {"resets every connection", false,
         [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Reset, 0, 1, -1, -1}); }, true},
        {"closes every connection with 1011", false,
         [](FakeSpeechService& s) { s.failConnections(Plan{Fault::Close, 1011, 1, -1, -1}); }, true},
    };
    const SpeechConnectionLimits schedule; // the client's own
    std::chrono::milliseconds wholeBudget{0};
    // Adds up the pauses of all permitted reconnections. When the list is shorter than their
    // number, its last pause repeats: pauses a and b with four reconnections would give a + 3b.
    for (int i = 0; i < schedule.maxReconnections; ++i)
        wholeBudget += schedule.backoff.at(std::min<qsizetype>(i, schedule.backoff.size() - 1));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpeechService fresh;
        ManualExecutor main;
        WatchedClock clock(schedule.stallTimeout);
        SpeechConnectionLimits limits = schedule;
        // Only the clock is replaced, so the pauses and the stall time-out keep their real lengths
        // but pass in virtual time.
        limits.clock = &clock;
        // Created directly, because `makeTool` would put in its own short limits.
        auto tool = SpeechRecognitionTool::create(
            QStringLiteral("t"), QStringLiteral("eastasia"),
            SpeechRecognitionTool::Collaborators{&main, &recorder, fresh.endpointBase(), limits});
        recorder.tool = tool;
        std::optional<double> toldAt;
        std::optional<SpeechRecognitionTool::ErrorKind> toldKind;
        tool->onIntermediateResultCallback = [](const QString&) {};
        tool->onErrorCallback = [&](const QString&, SpeechRecognitionTool::ErrorKind kind) {
            // Callbacks run only inside `told`, and the clock moves only between calls to it, so
            // this is the time of the last step.
            toldAt = clock.now();
            toldKind = kind;
        };
        tool->method = 0;
        if (c.beforeStart)
            c.failIt(fresh);
        tool->startRecognition(QStringLiteral("zh-CN"));
        installFrameCallback(tool);
        recorder.deliver(frame(0));
        // The clock has not been advanced yet, so the difference taken at the end is the sum of
        // the steps made below.
        const double failingFrom = clock.now();
        if (!c.beforeStart) {
            // A connection that works: the service hears the audio and answers it.
            ASSERT_TRUE(fresh.waitUntil([&] { return fresh.receivedPcmSize() > 0; }));
            fresh.sendHypothesis(QStringLiteral("你"));
            ASSERT_TRUE(runMainQueueOnce(main));
            c.failIt(fresh);
            recorder.deliver(frame(1)); // meets the fault of the open connection
        }

        // Time goes on only while the client waits on its clock, never while it connects.
        const auto told = [&] {
            main.runPending();
            return toldAt.has_value();
        };
        if (c.failsAtOnce) {
            // An open connection has its stall watch on the same clock. Without this wait the loop
            // could find only that one and jump to it, adding a time-out that the client never sat
            // through.
            ASSERT_TRUE(spinUntil([&] { return told() || clock.pauses() > 0; }, 20000));
        }
        for (int step = 0; !told(); ++step) {
            // Turns a client that retries for ever into a failed test instead of an endless one.
            ASSERT_LT(step, 20) << "the client is never done";
            // Read before the clock moves, so that a pause begun because of the step counts as new
            // even if it starts at once.
            const int pauses = clock.pauses();
            // The client arms its waits on its own thread: a slow machine may not have re-armed
            // one yet.
            std::optional<double> due;
            // The condition also stores the due time. If the owner is told first, `due` stays
            // empty and the loop ends without moving the clock.
            ASSERT_TRUE(spinUntil([&] { return told() || (due = clock.nextDue()).has_value(); }, 20000))
                << "the client waits for nothing";
            if (!due)
                break; // told meanwhile
            clock.advanceTo(*due);
            // After each step either the error or a new pause has to follow. Moving on before that
            // could skip over a wait the client has not armed yet.
            ASSERT_TRUE(spinUntil([&] { return told() || clock.pauses() > pauses; }, 20000)) << "at " << *due;
        }
        EXPECT_EQ(toldKind, SpeechRecognitionTool::ErrorKind::Service);
        // Compared in whole milliseconds because the times are sums of floating-point seconds. The
        // case with the silent connection has to meet the same total, so its stall time-out may
        // not come on top.
        EXPECT_EQ(std::llround((*toldAt - failingFrom) * 1000), wholeBudget.count());
        tool->stopRecognition();
    }
}

TEST_F(SpeechRecognitionToolTest, ASetUpFailureIsReportedAfterTheStartReturnsAndDropsTheStream)
{
    enum Mode { Recognition, Translation };
    const struct {
        const char* step;
        Mode mode;
        QString token;
        QString language;
        QString target;
        // A null address stands for the fixture's service. The "http" address lets the set-up
        // succeed up to the start, which then rejects the scheme.
        QString base;
        QString log;
        QString error;
        // Only a failure in the start itself leaves a recogniser behind, as by then it has been
        // created.
        bool hasRecognizer;
    } cases[] = {
        {"configuration", Recognition, QString(), QStringLiteral("zh-CN"), {}, QString(),
         QStringLiteral("[SpeechRecognitionTool] 设置识别器失败：invalid argument: the authorization token is empty"),
         QStringLiteral("error:Recognizer setup failed: invalid argument: the authorization token is empty"), false},
        {"recognizer", Recognition, QStringLiteral("t"), QString(), {}, QString(),
         QStringLiteral("[SpeechRecognitionTool] 设置识别器失败：invalid argument: the recognition language is not set"),
         QStringLiteral("error:Recognizer setup failed: invalid argument: the recognition language is not set"), false},
        {"start", Recognition, QStringLiteral("t"), QStringLiteral("zh-CN"), {}, QStringLiteral("http://127.0.0.1:9"),
         QStringLiteral("[SpeechRecognitionTool] 设置识别器失败：unsupported endpoint scheme \"http\" (expected ws or wss)"),
         QStringLiteral("error:Recognizer setup failed: unsupported endpoint scheme \"http\" (expected ws or wss)"), true},
        {"translation configuration", Translation, QString(), QStringLiteral("zh-CN"), QStringLiteral("en"), QString(),
         QStringLiteral("[SpeechRecognitionTool] 设置翻译识别器失败：invalid argument: the authorization token is empty"),
         QStringLiteral("error:Translation recognizer setup failed: invalid argument: the authorization token is empty"),
         false},
        {"translation recognizer", Translation, QStringLiteral("t"), QStringLiteral("zh-CN"), QString(), QString(),
         QStringLiteral("[SpeechRecognitionTool] 设置翻译识别器失败：invalid argument: no target language for the translation"),
         QStringLiteral("error:Translation recognizer setup failed: invalid argument: no target language for the translation"),
         false},
        {"translation start", Translation, QStringLiteral("t"), QStringLiteral("zh-CN"), QStringLiteral("en"),
         QStringLiteral("http://127.0.0.1:9"),
         QStringLiteral("[SpeechRecognitionTool] 设置翻译识别器失败：unsupported endpoint scheme \"http\" (expected ws or wss)"),
         QStringLiteral("error:Translation recognizer setup failed: unsupported endpoint scheme \"http\" (expected ws or wss)"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        LogCapture log;
        ManualExecutor main;
        calls.update([](Calls& x) { x = {}; });
        auto tool = makeTool(main, c.token, c.base);
        if (c.mode == Recognition) {
            tool->method = 0;
            tool->startRecognition(c.language);
        } else {
            tool->method = 1;
            tool->startTranslation(c.language, c.target);
        }
        // The owner does this after each start, also after one that failed, because the failure
        // has not been reported to it yet.
        installFrameCallback(tool);
        EXPECT_TRUE(calls.get().seen.isEmpty()); // not before the start has returned
        EXPECT_FALSE(log.contains(QStringLiteral("失败")));
        // No waiting is needed: the failure is already on the queue when the start returns.
        main.runPending();

        EXPECT_EQ(calls.get().seen, QStringList{c.error});
        EXPECT_EQ(log.lines(), QStringList{c.log});
        // The frames of the rest of the interview go nowhere instead of piling up.
        EXPECT_FALSE(tool->pushStream());
        recorder.deliver(frame(1));
        if (c.mode == Recognition) {
            EXPECT_EQ(static_cast<bool>(tool->recognizer()), c.hasRecognizer);
            // Set by the steps before the failing one, and kept.
            EXPECT_EQ(static_cast<bool>(tool->speechConfig()), !c.token.isEmpty());
        } else {
            EXPECT_EQ(static_cast<bool>(tool->translationRecognizer()), c.hasRecognizer);
            EXPECT_FALSE(tool->speechConfig());
        }
        // The audio configuration comes after the speech configuration, so only an empty token,
        // which fails the first step, leaves it unset.
        EXPECT_EQ(static_cast<bool>(tool->audioConfig()), !c.token.isEmpty());
        tool->stopRecognition();
    }
    // None of the failing starts got as far as connecting to the fixture's service.
    EXPECT_TRUE(service.upgrades().isEmpty());
}

TEST_F(SpeechRecognitionToolTest, UpdateTokenTouchesOnlyWhatTheModeUses)
{
    ManualExecutor main;
    {
        // Never started, so there is no configuration or recogniser to tell. The token is only
        // stored for a later start.
        auto fresh = makeTool(main);
        fresh->updateToken(QStringLiteral("t2"));
        EXPECT_EQ(fresh->token(), QStringLiteral("t2"));
        EXPECT_FALSE(fresh->speechConfig());
    }
    auto tool = makeTool(main);
    tool->method = 0;
    tool->startRecognition(QStringLiteral("zh-CN"));
    tool->method = 1; // translation mode: only a translation recogniser would be told
    tool->updateToken(QStringLiteral("t3"));
    EXPECT_EQ(tool->token(), QStringLiteral("t3"));
    // Both keep the default token of `makeTool`, because the mode now points to a translation
    // recogniser and there is none.
    EXPECT_EQ(tool->speechConfig()->authorizationToken(), QStringLiteral("token-1"));
    EXPECT_EQ(tool->recognizer()->authorizationToken(), QStringLiteral("token-1"));
    EXPECT_EQ(tool->region(), QStringLiteral("eastasia"));
}

TEST_F(SpeechRecognitionToolTest, StopEndsRecordingBeforeTheStreamAndDoesNothingWhenNotRecognizing)
{
    ManualExecutor main;
    LogCapture log;
    auto tool = makeTool(main);
    tool->stopRecognition(); // a fresh tool
    EXPECT_TRUE(recorder.calls().isEmpty());

    tool->method = 0;
    tool->startRecognition(QStringLiteral("zh-CN"));
    // Written out instead of calling `installFrameCallback`, which would also set the flag that
    // has to stay false for the next step.
    recorder.setAudioDataSubject([weak = std::weak_ptr(tool)](const QByteArray& f) {
        if (auto t = weak.lock())
            t->pushAudio(f);
    });
    tool->stopRecognition(); // isRecognizing still false: recording and frame callback untouched
    EXPECT_EQ(recorder.calls(), QStringList{QStringLiteral("setSubject (stream open)")});
    EXPECT_TRUE(recorder.hasSubject());
    EXPECT_TRUE(tool->pushStream());
    EXPECT_FALSE(log.contains(QStringLiteral("停止识别")));

    tool->isRecognizing = true;
    // Held here because the tool lets go of its stream in the stop, and its closed state and
    // rejected writes are checked afterwards.
    const auto stream = tool->pushStream();
    tool->stopRecognition();
    // Both recorder calls saw an open stream, so recording ended and the frame callback was gone
    // before the stream closed. In the other order a late frame could meet a closed stream.
    EXPECT_EQ(recorder.calls(), (QStringList{QStringLiteral("setSubject (stream open)"),
                                             QStringLiteral("stopRecording (stream open)"),
                                             QStringLiteral("clearSubject (stream open)")}));
    EXPECT_TRUE(stream->isClosed());
    EXPECT_FALSE(tool->pushStream());
    EXPECT_FALSE(tool->recognizer());
    EXPECT_FALSE(tool->translationRecognizer());
    // The configurations outlive the stop; only the stream and the recognisers are released.
    EXPECT_TRUE(tool->speechConfig());
    EXPECT_TRUE(tool->audioConfig());
    EXPECT_FALSE(tool->isRecognizing);
    EXPECT_TRUE(log.contains(QStringLiteral("[SpeechRecognitionTool] 停止识别")));

    tool->pushAudio(frame(0)); // after the stop: no stream, dropped
    // Zero shows that the frame was dropped in the tool and not offered to the closed stream.
    EXPECT_EQ(stream->rejectedWrites(), 0);
}

TEST_F(SpeechRecognitionToolTest, FramesInFlightDuringTheStopNeverReachAClosedStream)
{
    ManualExecutor main;
    auto tool = makeTool(main);
    tool->method = 0;
    tool->startRecognition(QStringLiteral("zh-CN"));
    installFrameCallback(tool);
    const auto stream = tool->pushStream();

    // A capture thread that pushes straight into the tool, as a frame already past the recorder's
    // subject would, while the stop runs.
    std::atomic<bool> running{true};
    std::atomic<int> pushed{0};
    std::thread capture([&] {
        for (int i = 0; running; ++i) {
            tool->pushAudio(frame(i));
            ++pushed;
            std::this_thread::sleep_for(std::chrono::microseconds(100)); // faster than real time, not a flood
        }
    });
    // More than ten frames have to arrive first, so that the stop meets a stream in full use.
    ASSERT_TRUE(service.waitUntil([&] { return service.receivedPcmSize() > 6400; }));
    tool->stopRecognition();
    // Read once the stop has returned. The 20 further pushes awaited next are then certain to
    // include frames pushed after the stream was closed.
    const int atStop = pushed;
    while (pushed < atStop + 20)
        std::this_thread::yield();
    running = false;
    capture.join();

    EXPECT_EQ(stream->rejectedWrites(), 0);
    ASSERT_TRUE(service.waitUntil([&] { return service.endOfAudioCount() == 1; }));
    // What the service heard is whole frames, in order.
    const QByteArray heard = service.receivedPcm();
    ASSERT_EQ(heard.size() % 640, 0);
    // Each frame is compared with the one of the same number, so the service must have heard an
    // unbroken run from frame 0. Only the tail cut off by the stop may be missing.
    for (int i = 0; i < heard.size() / 640; ++i)
        ASSERT_EQ(heard.mid(i * 640, 640), frame(i)) << i;
}

} // namespace
