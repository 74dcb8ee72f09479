// ctest-labels: nonui
#include "SessionFixture.h"
#include "app/Engine/StreamingClient.h"

#include "app/Engine/AzTokenNewManager.h"
#include "app/Engine/WavFile.h"

#include <algorithm>
#include <limits>
#include <map>

using State = InterviewSession::State;

// Adds nothing to SessionFixture; it gives the plain tests a suite name of their own. The
// parameterised suites further down derive from SessionFixture separately, because each of them
// also needs WithParamInterface for its own case type.
class LiveInterview : public SessionFixture {};

namespace {

struct ClockCase {
    qint64 seconds;
    const char* text;
};

} // namespace

TEST(InterviewClockText, ShowsHoursMinutesAndSecondsWithoutWrappingTheHours)
{
    // 3725 s is 1 h (3600) plus 2 min (120) plus 5 s, hence 01:02:05. 360000 s is exactly 100
    // hours, so the hours field must widen to three digits instead of starting over after a day or
    // being cut to two. The streamed seconds name the failing case, since all cases share one
    // EXPECT.
    for (const auto& c : {ClockCase{0, "00:00:00"}, ClockCase{1, "00:00:01"}, ClockCase{3725, "01:02:05"},
                          ClockCase{3661, "01:01:01"}, ClockCase{360000, "100:00:00"}})
        EXPECT_EQ(InterviewSession::clockText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// ---- the life cycle ------------------------------------------------------------------------------

TEST_F(LiveInterview, StartsMeteringThenTokenAndClockThenListens)
{
    makeSession();
    // start() returns with the state at Loading and only the zero time shown. The HUD and the
    // read-only switch are queued on the main queue, so they appear in the recorded events only
    // after runPending(). The expectation on the whole event list before that call pins this
    // order.
    session->start();
    EXPECT_EQ(session->state(), State::Loading);
    EXPECT_EQ(events->seen, (QStringList{"time:00:00:00"})) << "the metering request leaves before the HUD";
    main.runPending();
    EXPECT_TRUE(events->has("hud:Loading..."));
    EXPECT_TRUE(events->has("readOnly"));

    ASSERT_TRUE(pump([&] { return session->state() == State::Listening; }));
    // Metering has to come before Listening: the order is opened first, and the token is asked for
    // after it. The request list agrees, with the metering start at index 0 and one token request
    // by the time the session listens.
    EXPECT_EQ(events->only("state:"), (QStringList{"state:Metering", "state:Listening"}));
    EXPECT_EQ(env.fake.requests().at(0).json().toObject(), (QJsonObject{{"function_type", 1}}));
    EXPECT_EQ(requestsTo("/microsoft/get_token"), 1);
    EXPECT_TRUE(clock.isRunning());
    EXPECT_TRUE(session->isTranslating());
    EXPECT_TRUE(events->has("hudHide"));
    // The queued events are let through before counting, so that a second "editable" still on its
    // way would be seen here.
    drain();
    EXPECT_EQ(events->only("editable").size(), 1);
    ASSERT_TRUE(session->speechTool());
    EXPECT_EQ(session->speechTool()->token(), QStringLiteral("tok-1"));
    EXPECT_TRUE(session->speechTool()->isRecognizing);
    EXPECT_TRUE(recorder->recorder().isStarted());
    EXPECT_TRUE(recorder->outputFileURL().endsWith("/AI面试1.wav"));

    // The clock shows the time since metering started; every 10 s the order is reported running.
    main.advance(1);
    EXPECT_EQ(session->useTimeCount(), 1);
    EXPECT_TRUE(events->has("time:00:00:01"));
    main.advance(9);
    // The third request is the running report: the first was the metering start and the second the
    // token. 1 s plus 9 s bring the clock to 10 s, the first moment a report is due, so exactly
    // one status 1 is expected. Status 2 is what the later tests see as the final report.
    ASSERT_TRUE(env.fake.waitForRequests(3));
    EXPECT_EQ(reportStatuses(), (QList<int>{1}));
}

TEST_F(LiveInterview, ARefusedMeteringStartLeavesTheWindowIdleWithNothingRunning)
{
    // The refusal is an ordinary JSON reply with a code other than 0, not a failed connection. The
    // route is set before start(), because the metering request leaves during that call.
    env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 7}, {"message", "no"}}));
    makeSession();
    session->start();
    // start() leaves the state at Loading, so waiting for Idle cannot be met by the state the
    // session had before. The drain that follows matters for the negative checks: a message or a
    // token request that was merely late would otherwise go unnoticed.
    ASSERT_TRUE(pump([&] { return session->state() == State::Idle; }));
    drain();
    EXPECT_TRUE(events->has("hudHide"));
    EXPECT_FALSE(events->has("hud:订单请求失败 for 1.5")) << "not listening: the message is not shown";
    EXPECT_FALSE(clock.isRunning());
    EXPECT_EQ(requestsTo("/microsoft/get_token"), 0);
    EXPECT_EQ(session->useTimeCount(), 0);
}

TEST_F(LiveInterview, NoTokenLeavesTheWindowWaitingWithTheClockAndReportsRunning)
{
    env.fake.route("GET", "/microsoft/get_token", Reply::json(QJsonObject{{"code", 5}}));
    makeSession();
    session->start();
    // The argument is 0 here, where no token has been requested before, and 1 in the failed
    // refresh test, where the start has already used one request. The session gives up only after
    // its retries are refused as well.
    refuseTokenThroughRetries(0);
    ASSERT_TRUE(pump([&] { return session->state() == State::Waiting; }));
    EXPECT_TRUE(log.contains("获取 token 失败，停止轮训。"));
    // Metering has begun even though nobody is being recognised, so the clock must keep running; a
    // session that waits without a token still has an open order to account for.
    EXPECT_TRUE(clock.isRunning());
    EXPECT_FALSE(session->isTranslating());
}

TEST_F(LiveInterview, TheStopButtonEndsMeteringAndItsReplyStopsEverything)
{
    makeSession();
    startListening();
    speak();
    session->stopTapped();
    // The state and the translating flag are waited for together, so the checks below cannot run
    // at a moment when one has changed and the other has not. stopTapped() itself only starts the
    // ending; the reply to the final report, status 2, completes it.
    ASSERT_TRUE(pump([&] { return session->state() == State::Stopped && !session->isTranslating(); }));
    EXPECT_EQ(reportStatuses(), (QList<int>{2}));
    EXPECT_TRUE(events->has("hud:已停止 for 1.5")) << "an empty message on a normal stop reads 已停止";
    EXPECT_FALSE(clock.isRunning());
    // Stopping the clock is not enough: the refresh handler has to be emptied too, so that nothing
    // can ask for a new token on behalf of a stopped interview.
    EXPECT_FALSE(clock.onTokenRefresh);
    EXPECT_FALSE(session->speechTool()->isRecognizing);
    EXPECT_FALSE(recorder->recorder().isStarted());
    drain();
    // Three switches in all: read-only when loading starts, editable once listening begins, and
    // read-only again at the stop. Counting both kinds together and checking the last event
    // catches a doubled switch as well as one in the wrong order.
    EXPECT_EQ(events->only("editable").size() + events->only("readOnly").size(), 3);
    EXPECT_EQ(events->seen.last(), "readOnly");
}

TEST_F(LiveInterview, ARefusedRunningReportEndsTheInterviewWithItsMessage)
{
    makeSession();
    startListening();
    // The refusal is routed only after listening has begun, so the start goes through and the
    // first running report, due at 10 s, is the one refused. The HUD shows the application's own
    // text and not the "x" from the reply.
    env.fake.route("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 9}, {"message", "x"}}));
    main.advance(10);
    ASSERT_TRUE(pump([&] { return session->state() == State::Stopped; }));
    EXPECT_TRUE(events->has("hud:订单更新失败 for 1.5"));
    EXPECT_FALSE(clock.isRunning());
}

// ---- the token -------------------------------------------------------------------------------

TEST_F(LiveInterview, ARefreshedTokenGoesToTheRecogniserAndNeverToTheLog)
{
    makeSession();
    startListening();
    // The new token is routed before the clock moves, since the refresh request goes out while the
    // time advances. 480 s of virtual time are enough to bring the refresh; the recogniser then
    // gets the new token without the state leaving Listening.
    routeToken("tok-2");
    main.advance(480);
    ASSERT_TRUE(pump([&] { return session->speechTool()->token() == QStringLiteral("tok-2"); }));
    EXPECT_EQ(session->state(), State::Listening);
    // Both tokens are looked for in the whole log, the one from the start and the refreshed one,
    // because each passes through a different moment of the session.
    EXPECT_FALSE(log.joined().contains("tok-2"));
    EXPECT_FALSE(log.joined().contains("tok-1"));
}

TEST_F(LiveInterview, AFailedRefreshStopsRecognitionButTheInterviewGoesOn)
{
    makeSession();
    startListening();
    env.fake.route("GET", "/microsoft/get_token", Reply::json(QJsonObject{{"code", 5}}));
    main.advance(480);
    refuseTokenThroughRetries(1);
    // Recognition ends, but isTranslating() stays true and the clock goes on: the session's own
    // flag says that the interview is under way, while the tool's flag says whether speech is
    // being recognised. Code that treats the two as one would end a metered interview over a
    // failed refresh.
    ASSERT_TRUE(pump([&] { return !session->speechTool()->isRecognizing; }));
    EXPECT_EQ(session->state(), State::Listening);
    EXPECT_TRUE(session->isTranslating());
    EXPECT_TRUE(clock.isRunning());
}

// ---- recognition and the transcript ------------------------------------------------------------

TEST_F(LiveInterview, PartialAndFinalResultsBecomeRowsAndStoredLinesInRecognitionMode)
{
    // modelType 1 recognises in one language without translating, as the query at the end shows.
    // antoAnswerType 1 puts each final text into the question box instead of asking for an answer,
    // which is why no request to /ai/meeting is expected.
    makeSession(/*modelType*/ 1, /*antoAnswerType*/ 1);
    startListening();
    speak();
    main.advance(3);
    speech.sendHypothesis(QStringLiteral("你好"));
    ASSERT_TRUE(pump([&] { return session->centerModel().has_value(); }));
    // The start is the clock's time at the first partial result, 3 s. The second partial comes at
    // 5 s and replaces the row but keeps the 3, so the finished row spans 3 to 5. Taking the time
    // anew at each partial would shrink the utterance to its tail.
    EXPECT_EQ(session->centerModel()->start, 3);
    EXPECT_EQ(session->centerModel()->sourceText, "你好");
    main.advance(2);
    speech.sendHypothesis(QStringLiteral("你好，请"));
    ASSERT_TRUE(pump([&] { return session->centerModel()->sourceText == QStringLiteral("你好，请"); }));
    EXPECT_EQ(session->centerModel()->start, 3) << "later partial results carry the start over";
    speech.sendPhrase(QStringLiteral("你好，请介绍一下自己。"));
    ASSERT_TRUE(pump([&] { return session->topArr().size() == 1; }));

    const auto& row = session->topArr().at(0);
    EXPECT_EQ(row.sourceText, "你好，请介绍一下自己。");
    EXPECT_EQ(row.resultText, "");
    EXPECT_EQ(row.start, 3);
    EXPECT_EQ(row.end, 5);
    EXPECT_EQ(row.streamID, qint64(kNow));
    EXPECT_FALSE(session->centerModel());
    // The first event is the row appearing (0 to 1), the second its replacement by the longer
    // partial (1 to 1). The final result clears the centre row, as the check above shows, but
    // sends no third event; the window learns of it through "transcript".
    EXPECT_EQ(events->only("center:"), (QStringList{"center:0>1", "center:1>1"})) << "no refresh of its own at the final";
    EXPECT_TRUE(events->has("transcript"));
    EXPECT_TRUE(events->has("box:你好，请介绍一下自己。"));
    EXPECT_EQ(requestsTo("/ai/meeting"), 0);

    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].sourceText, "你好，请介绍一下自己。");
    EXPECT_EQ(lines[0].resultText, "");
    // The stream id is the time cut to whole seconds, while timeStr keeps the fraction. The
    // on-screen row and the stored line carry the same id, which is what lets an answer find its
    // line later.
    EXPECT_EQ(lines[0].streamID, qint64(kNow));
    EXPECT_EQ(lines[0].startTime, 3);
    EXPECT_EQ(lines[0].endTime, 0);
    EXPECT_EQ(lines[0].sourceColor, "#f9f9f9");
    EXPECT_DOUBLE_EQ(lines[0].timeStr, kNow);
    EXPECT_EQ(speech.upgrades().at(0).query, "language=zh-CN&format=simple");
}

TEST_F(LiveInterview, TranslationModeKeepsTheTranslationAndListensInTheStoredLanguages)
{
    // The languages are stored before makeSession() so that the session finds them. The left one
    // is spoken and the right one is the target. The recogniser takes the regional code "ja-JP"
    // for the source but the short code "de" for the target, so the two codes of an entry are not
    // interchangeable.
    LanguageListModel::store(defaults, LanguageListModel::leftKey,
                             LanguageListModel{1, QStringLiteral("日语"), "ja-JP", "ja", "R"});
    LanguageListModel::store(defaults, LanguageListModel::rightKey,
                             LanguageListModel{2, QStringLiteral("德语"), "de-DE", "de", "D"});
    makeSession(/*modelType*/ 0, /*antoAnswerType*/ 1);
    startListening();
    speak();
    speech.sendTranslationHypothesis(QStringLiteral("こんにちは"), {{"de", "Hallo"}});
    ASSERT_TRUE(pump([&] { return session->centerModel().has_value(); }));
    EXPECT_EQ(session->centerModel()->resultText, "Hallo");
    speech.sendTranslationPhrase(QStringLiteral("こんにちは。"), {{"de", "Hallo."}});
    ASSERT_TRUE(pump([&] { return session->topArr().size() == 1; }));
    EXPECT_EQ(session->topArr()[0].resultText, "Hallo.");
    EXPECT_TRUE(events->has("box:こんにちは。")) << "the box gets the source text, not the translation";
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].resultText, "Hallo.");
    EXPECT_TRUE(speech.upgrades().at(0).query.contains("from=ja-JP"));
    EXPECT_TRUE(speech.upgrades().at(0).query.contains("to=de"));
}

TEST_F(LiveInterview, RowStartsFollowThePreviousRowWhenNoPartialResultCameFirst)
{
    makeSession(1, 1);
    startListening();
    main.advance(4);
    // recognitionFinished() is called directly, past the recogniser, so no partial result has set
    // a start. The first row then has none and ends at 4 s; the second borrows that end as its
    // start and ends at 4 + 3 = 7 s.
    session->recognitionFinished("first");
    EXPECT_FALSE(session->topArr()[0].start) << "the first utterance without partials has no start";
    EXPECT_EQ(session->topArr()[0].end, 4);
    main.advance(3);
    session->recognitionFinished("second");
    EXPECT_EQ(session->topArr()[1].start, 4) << "it starts where the previous row ended";
    EXPECT_EQ(session->topArr()[1].end, 7);
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 2);
    // A row without a start is stored with 0, so in the history a missing start and one at 0 s
    // look the same.
    EXPECT_EQ(lines[0].startTime, 0);
    EXPECT_EQ(lines[1].startTime, 4);
    EXPECT_EQ(events->only("box:"), (QStringList{"box:first", "box:second"}));
}

TEST_F(LiveInterview, ARecognitionErrorWhileListeningEndsMeteringAndShowsTheAlert)
{
    makeSession();
    startListening();
    // The translating flag drops inside the call, while the alert is queued and appears after
    // runPending(). The state reaches Stopped later still, along with the final report, so it has
    // to be waited for.
    session->recognitionFailed("WebSocket upgrade failed with HTTP status 401", SpeechRecognitionTool::ErrorKind::Authentication);
    EXPECT_FALSE(session->isTranslating());
    main.runPending();
    EXPECT_TRUE(events->has("alert"));
    EXPECT_TRUE(log.contains("识别错误：WebSocket upgrade failed with HTTP status 401"));
    ASSERT_TRUE(pump([&] { return session->state() == State::Stopped; }));
    EXPECT_EQ(reportStatuses(), (QList<int>{2}));
    EXPECT_TRUE(events->has("hud:已停止 for 1.5"));

    // Once stopped, another error is only logged.
    session->translationFailed("late", SpeechRecognitionTool::ErrorKind::Service);
    // The queue is drained before counting, because the first alert also came through it; without
    // that a second alert would be missed. The first error has already closed the order, so a
    // second report would count the interview's end twice.
    drain();
    EXPECT_EQ(events->only("alert").size(), 1);
    EXPECT_EQ(reportStatuses(), (QList<int>{2}));
    EXPECT_TRUE(log.contains("识别错误: late"));
}

// ---- answers -------------------------------------------------------------------------------------

TEST_F(LiveInterview, AnAutomaticAnswerGrowsOnScreenAndIsStoredIntoItsLine)
{
    // In recognition mode the language sent with a question comes from the entry under chinaKey,
    // and trans_language stays empty. The question box test below stores its language under
    // leftKey instead, because it runs in translation mode.
    LanguageListModel::store(defaults, LanguageListModel::chinaKey,
                             LanguageListModel{3, QStringLiteral("中文"), "zh-CN", "zh-Hans", "Z"});
    makeSession(/*modelType*/ 1, /*antoAnswerType*/ 0);
    startListening();
    // The stream is queued before the question is asked, as the request leaves at once and has to
    // find it. Nothing is answered until the test writes a line, which lets it look at the request
    // and the model while the answer is still empty.
    auto answer = env.fake.stream("POST", "/ai/meeting");
    session->recognitionFinished(QStringLiteral("请介绍一下自己"));
    ASSERT_TRUE(answer->waitForClient());
    const auto request = env.fake.requests().last();
    EXPECT_EQ(request.json().toObject(),
              (QJsonObject{{"type", 2}, {"txt", "请介绍一下自己"}, {"prompt", "C++ 工程师"},
                           {"original_language", "中文"}, {"trans_language", ""}}));
    ASSERT_EQ(session->streamModels().size(), 1u);
    EXPECT_EQ(session->streamModels()[0]->id, qint64(kNow));
    // After handing out kNow as the answer's id, the session already holds the next one, kNow + 1.
    // Two questions within the same second therefore still get different ids, and each answer can
    // be stored into its own line.
    EXPECT_EQ(session->streamID(), qint64(kNow) + 1);

    answer->writeLine(answerLine(QStringLiteral("我是")));
    ASSERT_TRUE(pump([&] { return events->has("answer:0"); }));
    answer->writeLine(answerLine(QStringLiteral("一名工程师。")));
    answer->writeLine(answerLine("@@"));
    answer->finish();
    // The running count must not reach 0 before the answer can be read back, since the store is
    // read right after this wait without a drain. The "@@" line only ends the answer and is not
    // part of its text.
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    EXPECT_EQ(session->streamModels()[0]->responseText(), "我是一名工程师。");
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].aiResultText, "我是一名工程师。");
}

TEST_F(LiveInterview, TheQuestionBoxReplacesTheShownAnswersAndStoresTheQuestionWithItsAnswer)
{
    LanguageListModel::store(defaults, LanguageListModel::leftKey,
                             LanguageListModel{1, QStringLiteral("英语"), "en-US", "en", "Y"});
    makeSession(/*modelType*/ 0, /*antoAnswerType*/ 1);
    startListening();
    env.fake.route("POST", "/ai/meeting",
                   Reply::text(answerLine("A1") + "\n" + answerLine("@@") + "\n", 200, "text/event-stream"));
    session->askQuestion("\nq1");
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    session->askQuestion("\nq2\nq3");
    // A new question from the box empties the list of shown answers, so one model is left, while
    // the history keeps both. The line breaks in the question stay untouched on screen and in the
    // store. No transcript line is written, because nothing was spoken.
    ASSERT_EQ(session->streamModels().size(), 1u);
    EXPECT_EQ(session->streamModels()[0]->txt, "\nq2\nq3");
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    EXPECT_EQ(env.fake.requests().last().json().toObject().value("original_language"), "英语");
    EXPECT_EQ(env.fake.requests().last().json().toObject().value("trans_language"), "");
    const auto answers = store->fetchAIResponses(1);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_EQ(answers[0].aiQuestionText, "\nq1");
    EXPECT_EQ(answers[1].aiQuestionText, "\nq2\nq3");
    EXPECT_EQ(answers[1].aiResultText, "A1");
    EXPECT_TRUE(store->fetchTranslations(1).isEmpty());
}

// How an answer's stream ends decides what its row shows last and what the history keeps: an
// answer that never reached its end marker says that it was cut off; the question stays as asked.
struct AnswerEndCase {
    const char* name;
    qint64 antoAnswerType; // 0: stored into its transcript line; 1: stored with its question
    int status;
    std::optional<double> timeoutSeconds;
    std::function<void(qm::FakeBackend::Stream&)> script; // once the first piece is on screen
    QString text;
};
// GoogleTest finds this overload by its argument type and prints the case name on a failure.
// Without it the case would be dumped as raw bytes, which say nothing about a struct holding
// strings and functions.
void PrintTo(const AnswerEndCase& c, std::ostream* os) { *os << c.name; }

class AnswerEnds : public SessionFixture, public testing::WithParamInterface<AnswerEndCase> {};

TEST_P(AnswerEnds, TheRowAndTheHistoryShowWhetherTheAnswerIsWhole)
{
    const auto& c = GetParam();
    const bool automatic = c.antoAnswerType == 0;
    auto collab = collaborators();
    // The time-out has to be among the collaborators when the session is created, so the session
    // and its event recorder are built by hand here instead of through makeSession(). With nullopt
    // the session keeps its usual time-out.
    collab.answerTimeoutSeconds = c.timeoutSeconds;
    session = InterviewSession::create(settings(1, c.antoAnswerType), 1, insertInterview(1), collab);
    events = std::make_unique<SessionEvents>(*session);
    startListening();
    QStringList shown; // the row's text each time the window is told to refresh it
    // Each refresh is recorded with the text at that moment. Reading the model alone at the end
    // would miss an answer that gets its cut-off mark without the window being told, which would
    // leave the old text on screen.
    QObject::connect(session.get(), &InterviewSession::answerUpdated, events.get(),
                     [&](int row) { shown << session->streamModels().at(std::size_t(row))->responseText(); });

    auto answer = env.fake.stream("POST", "/ai/meeting", c.status);
    const QString question = QStringLiteral("请介绍一下自己");
    if (automatic)
        session->recognitionFinished(question);
    else
        session->askQuestion(question);
    ASSERT_TRUE(answer->waitForClient());
    answer->writeLine(answerLine(QStringLiteral("我是")));
    // The first piece must be on screen before the script runs, so that every case ends an answer
    // that already has some text. Otherwise a drop or a finish could overtake the piece, and the
    // expected "我是" would depend on timing.
    ASSERT_TRUE(pump([&] { return !shown.isEmpty(); }));
    c.script(*answer);
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    drain();

    EXPECT_EQ(shown.last(), c.text) << "what the row shows";
    EXPECT_EQ(session->streamModels().at(0)->responseText(), c.text);
    if (automatic) {
        const auto lines = store->fetchTranslations(1);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].aiResultText, c.text);
        EXPECT_EQ(lines[0].sourceText, question);
    } else {
        const auto answers = store->fetchAIResponses(1);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_EQ(answers[0].aiResultText, c.text);
        EXPECT_EQ(answers[0].aiQuestionText, question);
    }
}

// A whole answer needs the end marker: a connection that closes in good order without it counts as
// cut off, just like a drop, an error status or a stall. The error case still delivers its first
// piece, and that piece is kept. The stall case waits in real time, so it sets 0.3 s.
INSTANTIATE_TEST_SUITE_P(Table, AnswerEnds,
    testing::Values(
        AnswerEndCase{"Complete", 0, 200, std::nullopt,
                      [](auto& s) {
                          s.writeLine(answerLine(QStringLiteral("一名工程师。")));
                          s.writeLine(answerLine("@@"));
                          s.finish();
                      },
                      QStringLiteral("我是一名工程师。")},
        AnswerEndCase{"CompleteWithItsQuestion", 1, 200, std::nullopt,
                      [](auto& s) {
                          s.writeLine(answerLine("@@"));
                          s.finish();
                      },
                      QStringLiteral("我是")},
        AnswerEndCase{"EndsWithoutEndMarker", 0, 200, std::nullopt, [](auto& s) { s.finish(); },
                      QStringLiteral("我是（回答中断）")},
        AnswerEndCase{"ConnectionDropsMidAnswer", 1, 200, std::nullopt, [](auto& s) { s.abort(); },
                      QStringLiteral("我是（回答中断）")},
        AnswerEndCase{"ServerErrorStatus", 0, 500, std::nullopt, [](auto& s) { s.finish(); },
                      QStringLiteral("我是（回答中断）")},
        // Nothing more arrives: the transfer's time-out (60 s in use) ends it.
        AnswerEndCase{"StallsPastTheTransferTimeOut", 1, 200, 0.3, [](auto&) {},
                      QStringLiteral("我是（回答中断）")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- answers under a flow of questions ----------------------------------------------------------

namespace {

// Virtual time of the answer traffic in tenths of a second: the schedules below stay exact.
using Tenths = int;

const QString cutMarker = QStringLiteral("（回答中断）");

} // namespace

// An interview whose answers time their silences on its virtual time: the test writes each piece
// of each answer at its moment and lets the time go on only once that piece has arrived, so every
// silence is exactly what the schedule says.
class AnswerTraffic : public SessionFixture {
protected:
    // The clock is set in the constructor, so it is in place before any test body creates a
    // session. Silences are then measured on the main queue's virtual time, and a minute passes
    // only when the test advances it.
    AnswerTraffic() { answerClock = &main; }

    void startTraffic()
    {
        makeSession(/*modelType*/ 1, /*antoAnswerType*/ 0);
        startListening();
        // The schedule's zero is the moment listening has begun, not the start of the test,
        // because getting there may use up virtual time of its own.
        start = main.now();
    }
    // advance() takes a distance, so the target is turned into the difference from now. With a
    // start of 100 s, at = 15 means 101.5 s; if it is 101 s now, the queue moves by 0.5 s. Working
    // from the start each time keeps rounding errors from adding up.
    void advanceTo(Tenths at) { main.advance(start + at / 10.0 - main.now()); }
    // Gives a cut that was (wrongly) decided the time to reach the backend.
    void settle() { pump([] { return false; }, 200); }

    // Asks `question` as a final utterance, with `stream` queued for its answer; the question has
    // to reach the backend before any time passes.
    testing::AssertionResult ask(const QString& question, const std::shared_ptr<qm::FakeBackend::Stream>& stream)
    {
        // The wait for the client runs without moving virtual time. A session that held the
        // question back until another answer ended would therefore fail here, at the question
        // concerned, and not much later in a comparison of texts.
        session->recognitionFinished(question);
        if (!stream->waitForClient())
            return testing::AssertionFailure() << question.toStdString() << " was not sent when it was asked; "
                                               << requestsTo("/ai/meeting") << " answers were sent by then";
        return testing::AssertionSuccess();
    }

    QStringList askedInOrder() const
    {
        // Goes by the order in which the backend received the requests, so it shows questions that
        // were swapped, doubled or never sent, whatever the session believes it sent.
        QStringList questions;
        for (const auto& r : env.fake.requests())
            if (r.path == "/ai/meeting")
                questions << r.json()["txt"].toString();
        return questions;
    }

    double start = 0;
};

// A steady flow of questions, each answered by a backend whose answers begin after a while and
// then stream for a while, the way a language model's do. Every question goes to the backend the
// moment it is asked, however many answers are still streaming, and every answer whose silences
// stay under the minute is shown and stored whole.
struct FlowCase {
    std::string name;
    Tenths askEvery;
    int questions;
    Tenths firstPiece; // after its question
    Tenths lasts;      // from the first piece to the end marker
    Tenths pieceEvery;
};
void PrintTo(const FlowCase& c, std::ostream* os) { *os << c.name; }

class AnswerFlow : public AnswerTraffic, public testing::WithParamInterface<FlowCase> {};

TEST_P(AnswerFlow, EveryQuestionIsSentWhenAskedAndEveryAnswerIsStoredWhole)
{
    const FlowCase& c = GetParam();
    startTraffic();

    struct Piece {
        Tenths at;
        int answer;
        bool last; // comes with the end marker
    };
    std::vector<Piece> pieces;
    // Lays out the whole schedule before anything runs. With a question every 15, first piece
    // after 3, lasting 10 and a piece every 10, the second question is asked at 15, has a piece at
    // 18 and its last one at 28. The last piece carries text as well as the end marker.
    for (int i = 0; i < c.questions; ++i) {
        const Tenths asked = i * c.askEvery;
        for (Tenths t = c.firstPiece; t < c.firstPiece + c.lasts; t += c.pieceEvery)
            pieces.push_back({asked + t, i, false});
        pieces.push_back({asked + c.firstPiece + c.lasts, i, true});
    }
    // Pieces due at the same moment keep the order of their questions, so each run writes them in
    // the same sequence.
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });

    std::vector<std::shared_ptr<qm::FakeBackend::Stream>> streams;
    std::vector<std::shared_ptr<StreamModel>> answers;
    std::vector<QString> expected(std::size_t(c.questions));
    auto allArrived = [&] {
        for (std::size_t i = 0; i < answers.size(); ++i)
            if (answers[i]->responseText() != expected[i])
                return false;
        return true;
    };
    int nextQuestion = 0;
    std::size_t nextPiece = 0;
    while (nextQuestion < c.questions || nextPiece < pieces.size()) {
        // A list that is used up counts as infinitely late, so the minimum picks the other one.
        // The loop condition guarantees that at least one list still has an entry, so the time
        // never jumps to the maximum itself.
        const Tenths askAt = nextQuestion < c.questions ? nextQuestion * c.askEvery : std::numeric_limits<Tenths>::max();
        const Tenths pieceAt = nextPiece < pieces.size() ? pieces[nextPiece].at : std::numeric_limits<Tenths>::max();
        const Tenths now = std::min(askAt, pieceAt);
        advanceTo(now);
        // Pieces are written before the questions of the same moment are asked. The stream they
        // index is there already, because a first piece comes some time after its question and so
        // belongs to an earlier round.
        for (; nextPiece < pieces.size() && pieces[nextPiece].at == now; ++nextPiece) {
            const Piece& p = pieces[nextPiece];
            const QString text = QStringLiteral("a%1@%2 ").arg(p.answer + 1).arg(now);
            expected[std::size_t(p.answer)] += text;
            auto& stream = *streams[std::size_t(p.answer)];
            stream.writeLine(answerLine(text));
            if (p.last) {
                stream.writeLine(answerLine("@@"));
                stream.finish();
            }
        }
        for (; nextQuestion < c.questions && nextQuestion * c.askEvery == now; ++nextQuestion) {
            streams.push_back(env.fake.stream("POST", "/ai/meeting"));
            ASSERT_TRUE(ask(QStringLiteral("q%1").arg(nextQuestion + 1), streams.back()))
                << "at " << now / 10.0 << " s";
            // The model is held by the test as well, so its text can still be compared at the end
            // whatever the session does with its list. It is the last one, as an automatic answer
            // is appended when its question is asked.
            answers.push_back(session->streamModels().back());
        }
        // Time stands still until each answer has exactly what was written to it. If it moved on
        // earlier, a piece still in transit would count as silence, and a busy machine could cause
        // a time-out that the schedule does not contain.
        ASSERT_TRUE(pump(allArrived)) << "at " << now / 10.0 << " s an answer differs from what was written to it";
    }
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    drain();

    QStringList questions;
    for (int i = 1; i <= c.questions; ++i)
        questions << QStringLiteral("q%1").arg(i);
    EXPECT_EQ(askedInOrder(), questions);
    EXPECT_FALSE(log.contains(QStringLiteral("❌ 流式连接错误："))) << log.joined().toStdString();
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), c.questions);
    for (int i = 0; i < c.questions; ++i) {
        EXPECT_EQ(answers[std::size_t(i)]->responseText(), expected[std::size_t(i)]) << "shown, answer " << i + 1;
        EXPECT_EQ(lines[i].sourceText, questions[i]);
        EXPECT_EQ(lines[i].aiResultText, expected[std::size_t(i)]) << "stored, answer " << i + 1;
    }
}

std::vector<FlowCase> flowCases()
{
    // 90 s of questions; with the longer answers dozens stream at once.
    constexpr Tenths flow = 900;
    std::vector<FlowCase> cases;
    for (const Tenths every : {15, 50})
        for (const Tenths first : {3, 14, 200})
            for (const Tenths lasts : {10, 70, 200, 450}) {
                // Parameter names may hold letters, digits and underscores only, so the decimal
                // point becomes an underscore: 15 tenths give "1_5s" and 50 give "5s".
                auto seconds = [](Tenths t) {
                    return std::to_string(t / 10) + (t % 10 ? "_" + std::to_string(t % 10) : "") + "s";
                };
                // The extra question is the one at the very end of the flow: 900 / 15 + 1 = 61
                // questions, the last at 90 s. With the first piece after 20 s and 45 s of
                // streaming, an answer takes 65 s, so at one question every 1.5 s more than forty
                // are open together.
                cases.push_back({"Every" + seconds(every) + "First" + seconds(first) + "Lasts" + seconds(lasts), every,
                                 flow / every + 1, first, lasts, 10});
            }
    // One answer that streams for minutes is kept whole: the time-out counts from its last bytes.
    cases.push_back({"OneAnswerWithAPieceEvery10sFor3Minutes", 10, 1, 3, 1800, 100});
    // The pieces come at 55, 110 and 165 s and the last at 220 s after the question. No silence
    // reaches 60 s, though the answer takes far longer than that in total; a limit on the whole
    // transfer would cut it. The wait for the first piece counts as a silence too.
    cases.push_back({"OneAnswerWithSilencesOf55sFor3Minutes", 10, 1, 550, 1650, 550});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerFlow, testing::ValuesIn(flowCases()),
                         [](const auto& info) { return info.param.name; });

// The answer service stalls for 20 s: it takes each question and sends nothing back (or only the
// first words of the answer), while a question comes with every phrase. A question asked after
// the stall is sent and streams at once, beside the stalled answers, which are answered whole
// when the service goes on with them, and cut, marked as such, after a minute of silence each
// when it does not.
struct StallCase {
    const char* name;
    bool wordsFirst; // the stalled answers had their first words before the service fell silent
    bool resumes;
};
void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class AnswerStall : public AnswerTraffic, public testing::WithParamInterface<StallCase> {};

TEST_P(AnswerStall, AQuestionAskedAfterTheStallStreamsAtOnceAndTheStalledAnswersEndAsTheServiceDoes)
{
    const StallCase& c = GetParam();
    // Questions fall at 0, 1.4, 2.8 and so on up to 19.6 s, which makes fifteen stalled answers
    // open at the same time. A limit on parallel requests below that would hold up the question
    // asked after the stall.
    constexpr Tenths phraseEvery = 14;
    constexpr Tenths stallEnds = 200;
    constexpr Tenths wordsAfter = 5;
    const QString words = QStringLiteral("先说几句，");
    startTraffic();

    std::vector<std::shared_ptr<qm::FakeBackend::Stream>> stalled;
    std::vector<std::shared_ptr<StreamModel>> answers;
    // When each answer last showed a sign of life: the moment it was asked, or that of its first
    // words if they came. Its minute of silence counts from here, so the answers run out one after
    // another and not together.
    std::vector<Tenths> lastHeard;
    for (Tenths t = 0; t < stallEnds; t += phraseEvery) {
        advanceTo(t);
        stalled.push_back(env.fake.stream("POST", "/ai/meeting"));
        ASSERT_TRUE(ask(QStringLiteral("stalled %1").arg(stalled.size()), stalled.back()));
        answers.push_back(session->streamModels().back());
        lastHeard.push_back(t);
        if (c.wordsFirst) {
            advanceTo(t + wordsAfter);
            stalled.back()->writeLine(answerLine(words));
            ASSERT_TRUE(pump([&] { return answers.back()->responseText() == words; }));
            lastHeard.back() = t + wordsAfter;
        }
    }

    advanceTo(stallEnds);
    auto fresh = env.fake.stream("POST", "/ai/meeting");
    ASSERT_TRUE(ask(QStringLiteral("after the stall"), fresh));
    const std::shared_ptr<StreamModel> freshAnswer = session->streamModels().back();
    advanceTo(stallEnds + 3);
    fresh->writeLine(answerLine(QStringLiteral("恢复后的回答")));
    fresh->writeLine(answerLine("@@"));
    fresh->finish();
    advanceTo(stallEnds + 20);
    EXPECT_TRUE(pump([&] { return freshAnswer->responseText() == QStringLiteral("恢复后的回答"); }))
        << "the question asked after the stall was not answered within 2 s";
    settle();
    for (const auto& s : stalled)
        EXPECT_FALSE(s->peerClosed()) << "a stalled answer was given up before its minute of silence";

    const QString before = c.wordsFirst ? words : QString();
    QString stalledEnd;
    if (c.resumes) {
        // At 23 s even the first answer, silent since 0 or 0.5 s, is well within its minute, so
        // none may have been cut before the service goes on.
        advanceTo(stallEnds + 30);
        for (const auto& s : stalled) {
            s->writeLine(answerLine(QStringLiteral("接着回答。")));
            s->writeLine(answerLine("@@"));
            s->finish();
        }
        stalledEnd = before + QStringLiteral("接着回答。");
    } else {
        // Each is cut once its own silence reaches the minute, and not a moment earlier.
        stalledEnd = before + cutMarker;
        for (std::size_t i = 0; i < stalled.size(); ++i) {
            // For the second answer, asked at 1.4 s and given words at 1.9 s, the look comes at
            // 61.8 s and the cut at 61.9 s. The next answer's deadline is 1.4 s later, so checking
            // them in turn never passes a deadline that has not been looked at yet.
            advanceTo(lastHeard[i] + 600 - 1);
            settle();
            EXPECT_FALSE(stalled[i]->peerClosed()) << "stalled " << i + 1 << " was cut before its minute of silence";
            advanceTo(lastHeard[i] + 600);
            EXPECT_TRUE(stalled[i]->waitForPeerClosed()) << "stalled " << i + 1 << " was not cut after its minute";
            EXPECT_TRUE(pump([&] { return answers[i]->responseText() == stalledEnd; }))
                << answers[i]->responseText().toStdString();
        }
        EXPECT_TRUE(log.contains(QStringLiteral("❌ 流式连接错误：60 秒没有收到回答的数据")));
    }
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));

    // All answers have ended by now, so closing must leave their texts alone: it may not add a
    // mark to an answer that is already whole, nor a second one to an answer already cut.
    session->beginClosing();
    drain();
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), stalled.size() + 1);
    for (std::size_t i = 0; i < stalled.size(); ++i) {
        EXPECT_EQ(answers[i]->responseText(), stalledEnd);
        EXPECT_EQ(lines[int(i)].aiResultText, stalledEnd) << lines[int(i)].sourceText.toStdString();
    }
    EXPECT_EQ(lines.back().aiResultText, QStringLiteral("恢复后的回答"));
}

INSTANTIATE_TEST_SUITE_P(Table, AnswerStall,
    testing::Values(StallCase{"NothingThenResumes", false, true}, StallCase{"NothingThenSilent", false, false},
                    StallCase{"FirstWordsThenResumes", true, true}, StallCase{"FirstWordsThenSilent", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The interview ends while answers stream: a question every 1.5 s, each answer's first piece
// 1.4 s after its question, then a piece a second until its end marker 4 s later. At the end (7.8 s
// in) two answers are whole, three are halfway and the newest has nothing yet. Whatever ends the
// interview, the whole ones are kept as they are; every other one is shown and kept with what
// arrived, marked as cut off, and so is the phrase that was recognised just after the end, which
// gets no answer of its own.
struct EndCase {
    const char* name;
    qint64 antoAnswerType; // 0: answers go into their lines; 1: each is kept with its question
    // Ends the interview; `done` runs when the end lets the application go on (a quit waits).
    std::function<void(InterviewSession&, std::function<void()> done)> end;
    std::function<bool(InterviewSession&)> ended; // the end has begun: no question is sent any more
    bool quit = false; // the application quits: it is to go on only once every answer is kept
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class AnswersAtTheEnd : public AnswerTraffic, public testing::WithParamInterface<EndCase> {};

TEST_P(AnswersAtTheEnd, AreKeptWholeOrMarkedCutOffWithWhatArrived)
{
    const EndCase& c = GetParam();
    const bool automatic = c.antoAnswerType == 0;
    constexpr int questions = 6;
    constexpr Tenths askEvery = 15, firstPiece = 14, pieceEvery = 10, lasts = 40, endAt = 78;
    makeSession(/*modelType*/ 1, c.antoAnswerType);
    startListening();
    start = main.now();
    // Keyed by the answer and not by its row. With the question box each new question clears the
    // list, so different answers take row 0 one after another, and a table by row would mix their
    // texts.
    std::map<const StreamModel*, QString> shown; // what each answer's row was last refreshed with
    QObject::connect(session.get(), &InterviewSession::answerUpdated, events.get(), [&](int row) {
        const auto& answer = session->streamModels().at(std::size_t(row));
        shown[answer.get()] = answer->responseText();
    });

    struct Piece {
        Tenths at;
        int answer;
        bool last;
    };
    std::vector<Piece> pieces;
    for (int i = 0; i < questions; ++i) {
        // Pieces due at or after the end are left out, which produces the mix the cases need. The
        // first two answers end at 5.4 and 6.9 s. The third would end at 8.4 s and has four pieces
        // by then, the fourth two and the fifth one. The sixth, asked at 7.5 s, would begin at 8.9
        // s and has none.
        for (Tenths t = i * askEvery + firstPiece; t < i * askEvery + firstPiece + lasts && t < endAt; t += pieceEvery)
            pieces.push_back({t, i, false});
        if (i * askEvery + firstPiece + lasts < endAt)
            pieces.push_back({i * askEvery + firstPiece + lasts, i, true});
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.at < b.at; });
    std::vector<std::shared_ptr<qm::FakeBackend::Stream>> streams;
    std::vector<std::shared_ptr<StreamModel>> answers;
    std::vector<QString> received(questions);
    std::vector<bool> whole(questions, false);
    std::size_t next = 0;
    // Runs one round more than there are questions. Each round delivers what is due up to its
    // question and then asks it; the extra round only brings the pieces up to the end of the
    // interview and leaves before asking.
    for (int i = 0; i <= questions; ++i) {
        const Tenths until = i < questions ? i * askEvery : endAt;
        for (; next < pieces.size() && pieces[next].at <= until; ++next) {
            const Piece& p = pieces[next];
            advanceTo(p.at);
            const QString text = QStringLiteral("a%1@%2 ").arg(p.answer + 1).arg(p.at);
            received[std::size_t(p.answer)] += text;
            streams[std::size_t(p.answer)]->writeLine(answerLine(text));
            if (p.last) {
                streams[std::size_t(p.answer)]->writeLine(answerLine("@@"));
                streams[std::size_t(p.answer)]->finish();
                whole[std::size_t(p.answer)] = true;
            }
            const auto& answer = answers[std::size_t(p.answer)];
            ASSERT_TRUE(pump([&] { return answer->responseText() == received[std::size_t(p.answer)]; }));
        }
        advanceTo(until);
        if (i == questions)
            break;
        const QString question = QStringLiteral("q%1").arg(i + 1);
        streams.push_back(env.fake.stream("POST", "/ai/meeting"));
        if (automatic) {
            ASSERT_TRUE(ask(question, streams.back()));
        } else {
            session->askQuestion(question);
            ASSERT_TRUE(streams.back()->waitForClient());
        }
        answers.push_back(session->streamModels().back());
    }
    // Four answers must still run. With the question box they are no longer all in the shown list,
    // so the count covers answers that a later question has replaced as well.
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == questions - 2; }))
        << "the first two answers are whole before the end";

    bool done = false;
    // The count is taken inside the callback, since that is the moment the application would be
    // free to go on. Read after the wait it would be 0 in any case and prove nothing. The optional
    // tells "not called" from "called with none running".
    std::optional<int> runningWhenDone;
    c.end(*session, [&] {
        done = true;
        runningWhenDone = session->runningAnswerCount();
    });
    // After the stop button the state changes only with the reply to the final report, so the late
    // phrase must wait for it. Sent any sooner, it would still count as part of a running
    // interview and rightly get an answer.
    ASSERT_TRUE(pump([&] { return c.ended(*session); }));
    // Recognised just before the end, its result arrives just after it.
    session->recognitionFinished(QStringLiteral("late"));
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0 && done; }))
        << session->runningAnswerCount() << " answers still run";
    if (c.quit)
        EXPECT_EQ(runningWhenDone, 0) << "every answer is handed to the history before the quit goes on";
    const auto lines = store->fetchTranslations(1);
    const auto kept = store->fetchAIResponses(1);

    std::vector<QString> expected(questions);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = whole[i] ? received[i] : received[i] + cutMarker;
    // These two check the schedule itself. If someone changes its constants so that there are no
    // longer two whole answers and one empty one, the test stops here and does not pass without
    // covering those cases.
    ASSERT_EQ(std::count(whole.begin(), whole.end(), true), 2);
    ASSERT_TRUE(received.back().isEmpty()) << "the newest answer had nothing yet";
    EXPECT_EQ(requestsTo("/ai/meeting"), questions) << "the late phrase asks nothing";
    for (const auto& answer : session->streamModels()) {
        // A model the test did not ask for can only come from the late phrase. With the question
        // box the shown list holds just the newest answer, so the earlier ones are checked through
        // the history below.
        const auto at = std::find(answers.begin(), answers.end(), answer) - answers.begin();
        if (at == std::ssize(answers)) {
            ADD_FAILURE() << "an answer was asked for after the end: " << answer->txt.toStdString();
            continue;
        }
        EXPECT_EQ(answer->responseText(), expected[std::size_t(at)]) << "answer " << at + 1;
        // An answer whose row was never refreshed yields an empty string from the map. No expected
        // text is empty, as even the newest answer has its mark, so a missing refresh fails here.
        EXPECT_EQ(shown[answer.get()], expected[std::size_t(at)]) << "the row of answer " << at + 1 << " shows";
    }
    if (automatic) {
        // One line more than questions, for the late phrase. It is kept as spoken, and its answer
        // is the bare mark, the same text the newest question gets for an answer that never began.
        ASSERT_EQ(lines.size(), questions + 1);
        for (int i = 0; i < questions; ++i) {
            EXPECT_EQ(lines[i].sourceText, QStringLiteral("q%1").arg(i + 1));
            EXPECT_EQ(lines[i].aiResultText, expected[std::size_t(i)]) << "stored, answer " << i + 1;
        }
        EXPECT_EQ(lines.last().sourceText, "late");
        EXPECT_EQ(lines.last().aiResultText, cutMarker) << "a phrase without an answer is not kept with a bare one";
    } else {
        ASSERT_EQ(kept.size(), questions);
        // Records of the question box are compared by question and not by position, so the test
        // does not rely on the order in which the answers were stored.
        std::map<QString, QString> byQuestion;
        for (const auto& record : kept)
            byQuestion[record.aiQuestionText] = record.aiResultText;
        for (int i = 0; i < questions; ++i)
            EXPECT_EQ(byQuestion[QStringLiteral("q%1").arg(i + 1)], expected[std::size_t(i)]) << "stored, answer " << i + 1;
        EXPECT_TRUE(events->has("box:late"));
    }
}

namespace {

// A close does not make its caller wait, so `done` runs as soon as the call returns; signing out
// and the stop button do the same. The test therefore still has to wait for the running answers to
// end by itself.
void closeWindow(InterviewSession& s, std::function<void()> done)
{
    s.beginClosing();
    done();
}
void signOut(InterviewSession& s, std::function<void()> done)
{
    s.closedByOthers();
    done();
}
void pressStop(InterviewSession& s, std::function<void()> done)
{
    s.stopTapped();
    done();
}
// The quit waits (at most 2 s, counted by the quit itself) for what it was told to wait for.
void quit(InterviewSession& s, std::function<void()> done)
{
    // Hands `done` to the session, which decides when the quit may go on. That moment is what the
    // cases marked as a quit examine.
    s.applicationWillQuit(std::move(done));
}
bool closing(InterviewSession& s)
{
    return s.isClosing();
}
bool stopped(InterviewSession& s)
{
    return s.state() == State::Stopped;
}
// Used for the quit, where the late phrase may arrive right after the call; the session has to
// refuse it from then on without any visible state being waited for.
bool anyTime(InterviewSession&)
{
    return true;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Table, AnswersAtTheEnd,
    testing::Values(EndCase{"Close", 0, closeWindow, closing}, EndCase{"SignOut", 0, signOut, closing},
                    EndCase{"StopButton", 0, pressStop, stopped}, EndCase{"Quit", 0, quit, anyTime, true},
                    EndCase{"CloseWithTheQuestionBox", 1, closeWindow, closing},
                    EndCase{"QuitWithTheQuestionBox", 1, quit, anyTime, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A finished answer lets its client go, with the client's thread: a long interview does not keep
// one for every answer it had.
TEST_F(LiveInterview, AFinishedAnswerLetsItsClientGo)
{
    // The count is compared with what it was before the session existed, not with 0, because the
    // counter is shared and not tied to this session.
    const int before = StreamingClient::liveCount();
    makeSession(1, 0);
    startListening();
    env.fake.route("POST", "/ai/meeting",
                   Reply::text(answerLine("A") + "\n" + answerLine("@@") + "\n", 200, "text/event-stream"));
    for (int i = 1; i <= 5; ++i)
        session->recognitionFinished(QStringLiteral("q%1").arg(i));
    ASSERT_TRUE(pump([&] {
        const auto& models = session->streamModels();
        return std::all_of(models.begin(), models.end(), [](const auto& m) { return m->responseText() == "A"; });
    }));
    // Waited for separately, since an answer's text is complete before its client is gone.
    // Equality also fails if a client is released twice, which a check for "not more" would let
    // through.
    EXPECT_TRUE(pump([&] { return StreamingClient::liveCount() == before; }))
        << StreamingClient::liveCount() - before << " clients of finished answers are kept";
    EXPECT_EQ(session->runningAnswerCount(), 0);
}

// ---- faults mended ---------------------------------------------------------------------------------

TEST_F(LiveInterview, TwoAnswersWithinOneSecondEachGoIntoTheirOwnLineOnly)
{
    // Another interview's line that carries the same stream id keeps its answer.
    HistoryRecord other;
    other.id = 99;
    store->insertHistory(other);
    TranslationDetailRecord foreign;
    foreign.historyId = 99;
    // The foreign line gets the very id that the first answer below will have. An update that
    // looked for the stream id alone would overwrite it, so the interview's own id has to be part
    // of the match.
    foreign.streamID = qint64(kNow);
    foreign.aiResultText = "theirs";
    store->insertTranslation(foreign);

    makeSession(1, 0);
    startListening();
    auto first = env.fake.stream("POST", "/ai/meeting");
    auto second = env.fake.stream("POST", "/ai/meeting");
    session->recognitionFinished("one");
    session->recognitionFinished("two"); // the same second
    ASSERT_TRUE(first->waitForClient());
    ASSERT_TRUE(second->waitForClient());
    // The list is copied, and the ids are compared before any text is written. The first question
    // gets kNow and the second, asked in the same second, a higher id; each transcript row must
    // carry the id of its own answer.
    const auto models = session->streamModels();
    ASSERT_EQ(models.size(), 2u);
    EXPECT_LT(models[0]->id, models[1]->id);
    EXPECT_EQ(session->topArr()[0].streamID, models[0]->id);
    EXPECT_EQ(session->topArr()[1].streamID, models[1]->id);

    // Which request is which: by the question the backend received.
    const bool firstIsOne = env.fake.requests().at(env.fake.requests().size() - 2).json()["txt"] == "one";
    (firstIsOne ? first : second)->writeLine(answerLine("answer one"));
    (firstIsOne ? second : first)->writeLine(answerLine("answer two"));
    first->writeLine(answerLine("@@"));
    second->writeLine(answerLine("@@"));
    first->finish();
    second->finish();
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));

    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].aiResultText, "answer one");
    EXPECT_EQ(lines[1].aiResultText, "answer two");
    EXPECT_EQ(store->fetchTranslations(99).at(0).aiResultText, "theirs");
}

TEST_F(LiveInterview, ClosingStopsEverythingAtOnceWhileTheFinalReportHangs)
{
    makeSession(1, 0);
    startListening();
    speak();
    auto answer = env.fake.stream("POST", "/ai/meeting");
    session->recognitionFinished("question");
    ASSERT_TRUE(answer->waitForClient());
    answer->writeLine(answerLine("part"));
    ASSERT_TRUE(pump([&] { return events->has("answer:0"); }));
    // From here on a report is never answered. The clock, the recording, the running answer and
    // the window must all end without waiting for that reply, so nothing in the close may hang on
    // it.
    env.fake.route("POST", "/consume/update_consume", Reply::hang());

    // What is checked right after the call happens inside it: the state, the clock and the refresh
    // handler. Recognition and recording end in the queued stop work, and the answer ends when its
    // connection is closed, so these are checked after running or waiting for them.
    session->beginClosing();
    EXPECT_EQ(session->state(), State::Closing);
    EXPECT_FALSE(clock.isRunning()) << "the clock stops on the spot";
    EXPECT_FALSE(clock.onTokenRefresh);
    stops.runPending(); // the stop work (a global queue in the application)
    EXPECT_FALSE(session->speechTool()->isRecognizing);
    EXPECT_FALSE(recorder->recorder().isStarted());
    ASSERT_TRUE(answer->waitForPeerClosed()) << "the running answer is cancelled";
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0 && !session->isTranslating(); }));
    EXPECT_EQ(store->fetchTranslations(1).at(0).aiResultText, "part（回答中断）")
        << "a cancelled answer keeps what arrived, marked as cut off";
    EXPECT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; })) << "the final report still goes out";

    // Read only after the stop work has run, because the file's header can be right only once the
    // recording has been finished.
    const WavFile wav = WavFile::read(recorder->outputFileURL());
    ASSERT_TRUE(wav.ok) << "the audio file is complete";
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(wav.sampleRate, 16000u);

    // "Saving..." for 2 s, then the window closes and 0.1 s later the main window returns.
    EXPECT_EQ(events->only("hud:Saving..."), (QStringList{"hud:Saving...", "hud:Saving... for 2"}));
    main.advance(1.9);
    EXPECT_FALSE(events->has("closeWindow"));
    main.advance(0.1);
    EXPECT_TRUE(events->has("closeWindow"));
    EXPECT_FALSE(events->has("showMain"));
    main.advance(0.1);
    EXPECT_TRUE(events->has("showMain"));
}

// Both cases have an open order but no recognition. The close must take its cue from the order and
// not from the Listening state, or a window closed this early would leave the order running.
struct EarlyCloseCase {
    const char* name;
    bool tokenFails; // Waiting rather than Metering when the window closes
};
void PrintTo(const EarlyCloseCase& c, std::ostream* os) { *os << c.name; }

class EarlyClose : public SessionFixture, public testing::WithParamInterface<EarlyCloseCase> {};

TEST_P(EarlyClose, AWindowClosedBeforeListeningSendsTheFinalReportAndStopsTheClock)
{
    if (GetParam().tokenFails)
        env.fake.route("GET", "/microsoft/get_token", Reply::json(QJsonObject{{"code", 5}}));
    else
        env.fake.route("GET", "/microsoft/get_token", Reply::hang());
    makeSession();
    session->start();
    if (GetParam().tokenFails) {
        refuseTokenThroughRetries(0);
        ASSERT_TRUE(pump([&] { return session->state() == State::Waiting; }));
    } else {
        // The state alone would not do: the token request has to be on its way too, so that the
        // close meets a request that never gets a reply.
        ASSERT_TRUE(pump([&] { return session->state() == State::Metering && requestsTo("/microsoft/get_token") == 1; }));
    }
    main.advance(3);
    session->beginClosing();
    EXPECT_FALSE(clock.isRunning());
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; }));
    drain();
    // The clock had reached 3 s at the close. Another 15 s would carry it past the 10 s mark, so a
    // clock still running would send a status 1 report and spoil the list.
    main.advance(15);
    drain();
    EXPECT_EQ(reportStatuses(), (QList<int>{2})) << "no running reports after the close";
    EXPECT_EQ(events->only("hud:").last(), "hud:Saving... for 2") << "the reply leaves Saving... on screen";
}

INSTANTIATE_TEST_SUITE_P(Table, EarlyClose,
                         testing::Values(EarlyCloseCase{"Metering", false}, EarlyCloseCase{"Waiting", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LiveInterview, AWindowClosedByOthersStopsLocallyReportsAndRestoresTheDevices)
{
    // The routing is switched before the session exists, and the main queue is given a second to
    // carry it out. The two assertions make sure that there really is something to give back at
    // the end.
    router->switchToSystemAudio();
    main.advance(1);
    const AudioObjectID multiOutput = server->deviceWithUID("kez-Multi-Output_UID");
    ASSERT_NE(multiOutput, 0u);
    ASSERT_EQ(server->defaultDevice(false), multiOutput);
    server->setDefaultDevice(true, mic); // the test speaks into the microphone

    makeSession();
    startListening();
    speak();
    session->closedByOthers();
    stops.runPending();
    main.runPending(); // the stop's end, which gives the devices back
    EXPECT_FALSE(clock.isRunning());
    EXPECT_FALSE(recorder->recorder().isStarted());
    EXPECT_TRUE(WavFile::read(recorder->outputFileURL()).ok);
    EXPECT_EQ(server->defaultDevice(false), speakers) << "the devices are given back";
    EXPECT_EQ(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; }));
    // 3 s are longer than the 2.1 s after which an ordinary close brings back the main window, so
    // a return that was merely scheduled would show up here.
    main.advance(3);
    EXPECT_FALSE(events->has("showMain")) << "a sign-out does not bring the main window back";
    EXPECT_FALSE(events->has("hud:已停止 for 1.5")) << "nothing is shown for a window that is gone";
}

// The devices go back only once the recorder has stopped: a recorder still running when the
// microphone is the default input again follows it there and opens a capture of it, which the
// desktop shows as a microphone in use.
TEST_F(LiveInterview, TheDevicesGoBackOnlyOnceTheRecorderHasStopped)
{
    router->switchToSystemAudio();
    main.advance(1);
    ASSERT_NE(server->defaultDevice(true), mic) << "the recorder hears the system sound";
    makeSession();
    startListening();
    ASSERT_TRUE(recorder->recorder().isStarted());
    // Notes whether the recorder was still running at each change of the default input. Comparing
    // with a list of exactly one false checks two things: the input changed once, and the recorder
    // had already stopped by then.
    std::vector<bool> recordingWhenTheInputChanged;
    const UInt32 listener = server->addPropertyListener(
        kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultInputDevice, kAudioObjectPropertyScopeGlobal, 0},
        [&](AudioObjectID, const auto&) { recordingWhenTheInputChanged.push_back(recorder->recorder().isStarted()); });

    session->beginClosing();
    ASSERT_TRUE(pump([&] { return server->defaultDevice(true) == mic; })) << "the microphone is the input again";
    // The listener writes to a local list, so it is taken off before the test goes on and before
    // that list can go out of scope.
    server->removePropertyListener(listener);
    EXPECT_EQ(recordingWhenTheInputChanged, std::vector<bool>{false});
    EXPECT_EQ(server->defaultDevice(false), speakers);
    EXPECT_EQ(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
}

// The stop may end after whoever owned the router has gone (a window torn down with the
// application): giving the devices back then touches nothing.
TEST_F(LiveInterview, AStopThatEndsAfterTheRouterIsGoneLeavesItAlone)
{
    makeSession();
    startListening();
    session->beginClosing();
    // The stop has two halves: the work itself, run here, and its end, queued on the main queue.
    // The router is destroyed between the two, which is the one moment at which a kept pointer to
    // it would be left dangling.
    stops.runPending();
    router.reset();
    main.runPending(); // the stop's end
    EXPECT_FALSE(recorder->recorder().isStarted());
}

// The backend ends the login (HTTP 401) on a running report.
TEST_F(LiveInterview, AnExpiredLoginStopsTheInterviewLikeACloseAndReportsWithTheTokenBeforeTheLoginWindow)
{
    env.secrets.write("LOGIN_TOKEN", "user-tok");
    router->switchToSystemAudio();
    main.advance(1);
    ASSERT_NE(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
    server->setDefaultDevice(true, mic); // the test speaks into the microphone
    makeSession();
    startListening();
    speak();

    // The refusal is queued for a single request, unlike route(), which sets a lasting reply. The
    // running report at 10 s uses it up, and the final report that follows gets the ordinary
    // answer, which the logout waits for.
    env.fake.queue("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 401}}, 401));
    main.advance(10);
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{1, 2}; })) << "the final report goes out";
    EXPECT_EQ(env.fake.requests().last().header("Authorization"), QByteArray("Bearer user-tok"))
        << "the final report carries the token";
    EXPECT_EQ(session->state(), State::Closing);
    EXPECT_FALSE(clock.isRunning());
    EXPECT_FALSE(clock.onTokenRefresh);
    stops.runPending(); // the stop work (a global queue in the application)
    main.runPending();  // the stop's end, which gives the devices back
    EXPECT_FALSE(recorder->recorder().isStarted()) << "the microphone is released";
    const WavFile wav = WavFile::read(recorder->outputFileURL());
    ASSERT_TRUE(wav.ok) << "the audio file is complete";
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_EQ(server->defaultDevice(false), speakers) << "the devices are given back";
    EXPECT_EQ(server->deviceWithUID("kez-Multi-Output_UID"), 0u);

    // The final report's answer lets the logout go on, well before its 2 s bound.
    ASSERT_TRUE(pump([&] { return env.logins.shown > 0; }));
    // One entry proves that the window was opened a single time, although the interview made
    // several requests with the expired login. The stored token may be removed only after the
    // final report has used it, as its header showed.
    EXPECT_EQ(env.logins.reasons, QStringList{"登录已失效，请重新登录"}) << "one login window, saying why";
    EXPECT_FALSE(env.secrets.read("LOGIN_TOKEN"));
    main.advance(3);
    drain();
    EXPECT_EQ(env.logins.shown, 1);
    EXPECT_EQ(reportStatuses(), (QList<int>{1, 2}));
    EXPECT_FALSE(events->has("showMain")) << "the login window takes the main window's place";
    EXPECT_FALSE(events->has("alert"));
}

TEST_F(LiveInterview, QuittingFinishesTheRecordingAndLeavesTheRouting)
{
    router->switchToSystemAudio();
    main.advance(1);
    ASSERT_NE(server->deviceWithUID("kez-Multi-Output_UID"), 0u);
    server->setDefaultDevice(true, mic);
    makeSession();
    startListening();
    speak();
    // The ordered quit tells the session before Qt closes the windows.
    bool done = false;
    session->applicationWillQuit([&done] { done = true; });
    // The stop queue has not been run, so the recorder must have been stopped inside the call
    // itself. A stop left in a queue might never run once the application goes down, and the audio
    // file would stay unfinished.
    EXPECT_FALSE(recorder->recorder().isStarted());
    const WavFile wav = WavFile::read(recorder->outputFileURL());
    ASSERT_TRUE(wav.ok);
    EXPECT_GT(wav.samples.size(), 0u);
    EXPECT_FALSE(done) << "the quit waits for the final report's answer";
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(reportStatuses(), QList<int>{2});
    // The window's own closing follows the quit and ends the session a second time. It must
    // neither send another final report nor give the devices back, although the same call does
    // both when it comes first.
    session->closedByOthers(); // the window goes with the application
    stops.runPending();
    EXPECT_NE(server->deviceWithUID("kez-Multi-Output_UID"), 0u) << "the routing stays in place";
    EXPECT_EQ(reportStatuses(), QList<int>{2}) << "one final report";
}

TEST_F(LiveInterview, QuittingWhileTheOrderOpensClosesItOnceItIsOpen)
{
    Reply slowStart = Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}});
    // The order's reply arrives 0.3 s after the quit has begun. Until then there is no order to
    // close, yet the session cannot say it is done, because the backend may already have opened
    // one.
    slowStart.delaySeconds = 0.3;
    env.fake.route("POST", "/consume/start", slowStart);
    makeSession();
    session->start();
    bool done = false;
    session->applicationWillQuit([&done] { done = true; });
    EXPECT_FALSE(done);
    ASSERT_TRUE(pump([&] { return done; }));
    EXPECT_EQ(reportStatuses(), QList<int>{2}) << "the order opened meanwhile is closed";
    EXPECT_EQ(requestsTo("/microsoft/get_token"), 0) << "nothing starts listening";
}

TEST_F(LiveInterview, QuittingWithNoOrderOpenIsDoneAtOnce)
{
    makeSession();
    startListening();
    session->beginClosing();
    ASSERT_TRUE(pump([&] { return reportStatuses() == QList<int>{2}; }));
    // The order is closed once the final report's answer has been handled, not when it was sent.
    ASSERT_TRUE(pump([&] { return log.contains(QStringLiteral("💰计费结束:")); }));
    drain();
    bool done = false;
    session->applicationWillQuit([&done] { done = true; });
    // No pump comes before the check: with the order closed and no answer running, `done` has to
    // be called within the call itself, or the quit would wait for nothing.
    EXPECT_TRUE(done);
    EXPECT_EQ(reportStatuses(), QList<int>{2});
}

// An answer still streaming when the application quits ends within the quit's wait, and the quit
// goes on only once it is stored: after that the process may end at any moment, and a write still
// on its way from the answer's own thread would go with it.
TEST_F(LiveInterview, AQuitGoesOnOnlyOnceTheRunningAnswersAreStored)
{
    makeSession(/*modelType*/ 1, /*antoAnswerType*/ 0);
    startListening();
    auto stream = env.fake.stream("POST", "/ai/meeting");
    session->recognitionFinished(QStringLiteral("请介绍一下自己"));
    ASSERT_TRUE(stream->waitForClient());
    stream->writeLine(answerLine(QStringLiteral("我是")));
    ASSERT_TRUE(pump([&] { return events->has("answer:0"); }));

    bool done = false;
    session->applicationWillQuit([&done] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
    // Read straight after `done`, without a drain, because a real process might be gone by then.
    // Draining first would hide a write that was still on its way.
    const auto lines = store->fetchTranslations(1);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].aiResultText.startsWith(QStringLiteral("我是")))
        << "the quit went on before the running answer was stored: \"" << lines[0].aiResultText.toStdString() << '"';
    EXPECT_TRUE(stream->waitForPeerClosed()) << "the quit cut the answer";

    // A phrase that was on its way starts no answer that nothing would wait for.
    session->recognitionFinished(QStringLiteral("退出时的一句"));
    drain();
    EXPECT_EQ(session->runningAnswerCount(), 0);
    // The late phrase is still stored as a transcript line, so the count goes from one to two
    // although it gets no running answer.
    EXPECT_EQ(store->fetchTranslations(1).size(), 2);
}

TEST_F(LiveInterview, StoppingCancelsAnswersThatANewQuestionTookOffTheList)
{
    makeSession(1, 1);
    startListening();
    auto first = env.fake.stream("POST", "/ai/meeting");
    auto second = env.fake.stream("POST", "/ai/meeting");
    session->askQuestion("q1");
    ASSERT_TRUE(first->waitForClient());
    first->writeLine(answerLine("half of a1"));
    session->askQuestion("q2");
    ASSERT_TRUE(second->waitForClient());
    ASSERT_EQ(session->streamModels().size(), 1u);
    // One answer is shown but two are running: the replaced one goes on streaming and will be
    // stored with its question. The session therefore has to keep track of running answers apart
    // from the shown list, or the close would miss the first.
    EXPECT_EQ(session->runningAnswerCount(), 2);

    session->beginClosing();
    stops.runPending();
    EXPECT_TRUE(first->waitForPeerClosed()) << "the answer no longer shown is cancelled too";
    EXPECT_TRUE(second->waitForPeerClosed());
    ASSERT_TRUE(pump([&] { return session->runningAnswerCount() == 0; }));
    // Each is kept with what it had, marked as cut off; the second had nothing yet.
    std::map<QString, QString> kept;
    for (const auto& record : store->fetchAIResponses(1))
        kept[record.aiQuestionText] = record.aiResultText;
    EXPECT_EQ(kept, (std::map<QString, QString>{{"q1", "half of a1（回答中断）"}, {"q2", "（回答中断）"}}));
}

TEST_F(LiveInterview, AClosedSessionIsReleasedAndItsRecordingStillEnds)
{
    makeSession();
    startListening();
    speak();
    // Weak pointers watch the tool and the session without keeping them alive, so expired() shows
    // whether anything else still does.
    auto tool = std::weak_ptr<SpeechRecognitionTool>(session->speechTool());
    std::weak_ptr<InterviewSession> weak = session;
    session->beginClosing();
    // The event recorder was built on the session, so it goes first. The session must then end
    // with the test's last reference, even though the stop is still queued: that queued work may
    // hold the recorder and the tool, but not the session.
    events.reset();
    session.reset();
    EXPECT_TRUE(weak.expired()) << "nothing keeps a closed interview alive";
    stops.runPending(); // the stop queued by the close runs after the window is gone
    EXPECT_FALSE(recorder->recorder().isStarted());
    EXPECT_TRUE(WavFile::read(recorder->outputFileURL()).ok);
    drain();
    // The tool may outlive the session, as the queued stop still needs it to end recognition. Once
    // that work and its follow-ups are through, nothing may hold it any longer.
    EXPECT_TRUE(tool.expired());
}
