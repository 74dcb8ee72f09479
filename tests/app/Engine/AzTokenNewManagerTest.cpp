// ctest-labels: nonui tsan
#include "app/Engine/AzTokenNewManager.h"

#include "EngineTestSupport.h"
#include "fakes/backend/RefusedPort.h"
#include "TsanQtSuppressions.h"
#include "app/Engine/TimerManager.h"

#include <QJsonObject>
#include <gtest/gtest.h>

#include <thread>

namespace {

using Reply = qm::FakeBackend::Reply;

// Keeps the callbacks in the order they came, so a test can compare the whole history with one
// expected vector. An extra or missing call then fails the comparison as surely as a wrong value
// does.
struct RecordingTokenDelegate final : AzTokenNewDelegate {
    struct Event {
        std::string kind;
        QString token;
        QString area;
        // Compares all three fields. Without it neither the vectors of events nor a single Event
        // could go into EXPECT_EQ.
        bool operator==(const Event&) const = default;
    };
    void tokenLoaded(const AzTokenModel& m) override { events.push_back({"loaded", m.token, m.area}); }
    void tokenRefreshed(const AzTokenModel& m) override { events.push_back({"refreshed", m.token, m.area}); }
    // A failure has no token or area, so the text of its reason goes into the token slot. A reason
    // without text is therefore recorded as {"failed", "", ""}.
    void tokenFailed(const QVariant& reason) override { events.push_back({"failed", reason.toString(), {}}); }
    std::vector<Event> events;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. A failed comparison then prints loaded(t, A) instead of raw bytes.
void PrintTo(const RecordingTokenDelegate::Event& e, std::ostream* os)
{
    *os << e.kind << "(" << e.token.toStdString() << ", " << e.area.toStdString() << ")";
}
using Event = RecordingTokenDelegate::Event;

// Wraps the data in the envelope of a successful reply, where code 0 means success whatever the
// data holds.
Reply tokenReply(const QJsonObject& data)
{
    return Reply::json(QJsonObject{{"code", 0}, {"data", data}});
}
// This one parses as an envelope but its code is not 0, while the next is no JSON at all. The
// retry tables mix the two to show that both count towards the same limit.
const Reply refused = Reply::json(QJsonObject{{"code", 500}, {"message", "busy"}});
const Reply broken = Reply::text("<html>bad gateway</html>", 502);

// The manager takes references to the HTTP client, the clock and the executor, so it is declared
// last: members are destroyed in reverse order, and it goes before anything it refers to. Time
// stands still until a test calls advance, which makes each due second exact.
class TokenTest : public testing::Test {
protected:
    void SetUp() override { manager->delegate = delegate; }

    bool waitForReplies(int n) { return EngineBackend::waitForReplies(log, n); }
    // Reads of a recorded request are made only once no further request can arrive: the fake
    // backend's record is shared with the copies it hands out.
    qsizetype requestCount() const { return env.fake.requests().size(); }
    // The index follows the order of arrival, starting at 0. A request without the query item
    // gives nullopt, which is not the same as an empty region.
    std::optional<QString> region(int index) const { return env.fake.requests().at(index).queryItem("region"); }
    // Replaces the standing answer for later requests, so a test calls it before the advance that
    // sends the next one.
    void route(const Reply& reply) { env.fake.route("GET", "/microsoft/get_token", reply); }

    EngineBackend env;
    qm::LogCapture log;
    qm::ManualExecutor time; // the clock's seconds and the retries' delays
    TimerManager clock{time};
    std::shared_ptr<RecordingTokenDelegate> delegate = std::make_shared<RecordingTokenDelegate>();
    std::unique_ptr<AzTokenNewManager> manager = std::make_unique<AzTokenNewManager>(*env.http, clock, time);
};

// The reply is handled at elapsed second 3 and brings a lifetime of 600, so the refresh is due at
// 603. At 602 there must still be a single request; counting from the start of the clock would
// send it at 600.
TEST_F(TokenTest, FirstTokenThenARefreshOneLifetimeAfterTheReplyWithTheRegion)
{
    route(tokenReply({{"token", "t1-secret"}, {"area", "eastasia"}, {"duration", 600}}));
    clock.startClock();
    time.advance(3);
    manager->start();
    ASSERT_TRUE(waitForReplies(1));

    EXPECT_TRUE(log.contains("AzToken请求[间隔]: 0.0"));
    EXPECT_TRUE(log.contains("AzToken请求[开始]: "));
    EXPECT_EQ(delegate->events, (std::vector<Event>{{"loaded", "t1-secret", "eastasia"}}));
    EXPECT_EQ(clock.expiresTime, 600);
    EXPECT_EQ(clock.oldExpiresTime, 3);
    EXPECT_EQ(manager->area, QString("eastasia"));

    route(tokenReply({{"token", "t2-secret"}, {"area", "eastasia"}, {"duration", 600}}));
    time.advance(599);
    EXPECT_EQ(requestCount(), 1);
    time.advance(1); // elapsed 603
    ASSERT_TRUE(waitForReplies(2));
    // Both regions are read only after the second reply, when nothing more can reach the backend's
    // record.
    EXPECT_EQ(region(0), std::nullopt) << "no region is known before the first reply";
    EXPECT_EQ(region(1), QString("eastasia"));
    EXPECT_EQ(delegate->events.back(), (Event{"refreshed", "t2-secret", "eastasia"}));
    EXPECT_EQ(clock.oldExpiresTime, 603);
    EXPECT_FALSE(log.joined().contains("secret")) << "a token never reaches the log";
}

// One reply and what it must lead to: the event, the lifetime the clock keeps, and the region of
// the following request, where nullopt means the query item is left out.
struct ReplyCase {
    const char* name;
    QJsonObject data;
    Event event;
    qint64 expiresTime; // after a reply at elapsed second 5
    std::optional<QString> nextRegion;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class TokenReplies : public TokenTest, public testing::WithParamInterface<ReplyCase> {};

// Each row is checked through two requests: the first shows how the reply is read, the second
// shows which region was remembered. The reply is handled at second 5, so a lifetime of 90 gives
// no request at 94 and one at 95.
TEST_P(TokenReplies, ReadsTheReplyAndKeepsTheClockUsable)
{
    const auto& c = GetParam();
    route(tokenReply(c.data));
    clock.startClock();
    time.advance(5);
    manager->start();
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_EQ(delegate->events, std::vector<Event>{c.event});
    EXPECT_EQ(clock.expiresTime, c.expiresTime);

    // One lifetime later the token is refreshed. A lifetime of 0 is not usable: the clock goes on
    // for an hour without failing and without refreshing.
    route(tokenReply(c.data));
    if (c.expiresTime == 0) {
        time.advance(3600);
        // The predicate never holds, so the pump runs for its full limit. That gives a request
        // sent by mistake the time to show up before the count is read.
        qm::EventPump::until([] { return false; }, 50);
        EXPECT_EQ(requestCount(), 1);
        // No refresh comes by itself here, so the second request is made by hand; the check of the
        // region below needs one.
        manager->requestToken();
    } else {
        // Stops one second short of the due time, then takes the last second, so a refresh that is
        // early or late by a whole second is caught.
        time.advance(static_cast<double>(c.expiresTime) - 1);
        EXPECT_EQ(requestCount(), 1);
        time.advance(1);
    }
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(region(1), c.nextRegion);
}

// A missing duration leaves the clock's 480 in place, while a 0 that is sent replaces it. Text is
// read as a number and cut, not rounded: "90.7" gives 90. A missing token becomes an empty string
// and still counts as loaded.
INSTANTIATE_TEST_SUITE_P(Table, TokenReplies,
    testing::Values(
        ReplyCase{"EmptyAreaSendsNoRegion", {{"token", "t"}, {"area", ""}, {"duration", 600}}, {"loaded", "t", ""}, 600,
                  std::nullopt},
        ReplyCase{"NoDurationKeepsTheLifetime", {{"token", "t"}, {"area", "A"}}, {"loaded", "t", "A"}, 480, "A"},
        ReplyCase{"TextDurationFractionCut", {{"token", "t"}, {"area", "A"}, {"duration", "90.7"}}, {"loaded", "t", "A"},
                  90, "A"},
        ReplyCase{"ZeroDurationNeverRefreshes", {{"token", "t"}, {"area", "A"}, {"duration", 0}}, {"loaded", "t", "A"}, 0,
                  "A"},
        ReplyCase{"NoTokenIsStillASuccess", {{"area", "A"}}, {"loaded", "", "A"}, 480, "A"},
        ReplyCase{"NumbersAndBooleansAsText", {{"token", 12345}, {"area", true}}, {"loaded", "12345", "true"}, 480,
                  "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// The replies are given one per try, so their number is also the number of requests expected.
struct RetryCase {
    const char* name;
    std::vector<Reply> replies;
    std::vector<Event> events;
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class TokenRetries : public TokenTest, public testing::WithParamInterface<RetryCase> {};

// The clock is never started, so no refresh can mix with the retries and every request after the
// first comes from a retry delay. With four replies the tries fall at 0, 2, 4 and 6 seconds.
TEST_P(TokenRetries, RetriesThreeTimesTwoSecondsApart)
{
    const auto& replies = GetParam().replies;
    route(replies.front());
    manager->start();
    ASSERT_TRUE(waitForReplies(1));
    for (int i = 1; i < static_cast<int>(replies.size()); ++i) {
        // The next answer must be in place before the delay ends, because the retry is sent from
        // within the advance.
        route(replies[i]);
        time.advance(1.9);
        EXPECT_EQ(requestCount(), i) << "a retry waits 2 seconds";
        time.advance(0.1);
        ASSERT_TRUE(waitForReplies(i + 1));
    }
    // Goes far beyond another 2-second delay, so that a fifth try would be seen.
    time.advance(60);
    qm::EventPump::until([] { return false; }, 50);
    EXPECT_EQ(requestCount(), static_cast<qsizetype>(replies.size())) << "one request is tried at most four times";
    EXPECT_EQ(delegate->events, GetParam().events);

    QStringList retries;
    for (const auto& line : log.lines())
        if (line.startsWith("请求重试: "))
            retries << line;
    // Three lines are expected in both rows, since the fourth try either succeeds or ends the
    // series without announcing another.
    EXPECT_EQ(retries, (QStringList{"请求重试: 1", "请求重试: 2", "请求重试: 3"}));
    const bool gaveUp = GetParam().events.front().kind == "failed";
    EXPECT_EQ(log.contains("请求终止"), gaveUp);
    // A success sets the counter back to 0, so a later request has all its retries again. After
    // giving up it stays at 3.
    EXPECT_EQ(manager->retry, gaveUp ? 3 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TokenRetries,
    testing::Values(
        RetryCase{"ThreeFailuresThenSuccess", {refused, broken, refused, tokenReply({{"token", "t"}, {"area", "A"}})},
                  {{"loaded", "t", "A"}}},
        RetryCase{"FourFailuresGiveUp", {broken, refused, broken, refused}, {{"failed", "", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refresh one lifetime (480 s) after the first token, followed until 575 s: the current token
// is good until 600 s.
struct RefreshCase {
    const char* name;
    std::vector<Reply> first; // the answers of the refresh's first tries, in order
    Reply then;               // every later answer
    bool unreachableFirst;    // the first try finds no server at all
    // Leaves out the request for the first token, and also a try that found no server, since that
    // one never reaches the backend: NoConnectionOnce makes two tries but expects 1.
    int refreshRequests;      // refresh requests the backend received
    std::vector<Event> events;
    QStringList alerts;
    QStringList logins; // the reasons of the login windows opened
};
void PrintTo(const RefreshCase& c, std::ostream* os) { *os << c.name; }

class TokenRefreshes : public TokenTest, public testing::WithParamInterface<RefreshCase> {
protected:
    // Waits until every request sent so far has been handled.
    bool settle() { return qm::FakeBackendClient::waitUntilEveryRequestIsHandled(log); }
};

const Reply fresh = tokenReply({{"token", "t2"}, {"area", "A"}});
const Reply serverError = Reply::json(QJsonObject{{"code", 500}, {"message", "服务器内部错误"}}, 500);

// The first token arrives at elapsed second 0 with a lifetime of 480, so the advance by 480 sends
// the first try of the refresh. The faults are prepared before that, and the rest of the time
// passes in small steps.
TEST_P(TokenRefreshes, AreTriedAgainQuietlyWhileTheTokenLastsAndEndAsBeforeOtherwise)
{
    const auto& c = GetParam();
    route(tokenReply({{"token", "t1"}, {"area", "A"}, {"duration", 480}}));
    manager->start();
    clock.startClock();
    ASSERT_TRUE(waitForReplies(1));

    // Queued answers are used up before the routed one, which then serves every later try.
    for (const Reply& r : c.first)
        env.fake.queue("GET", "/microsoft/get_token", r);
    route(c.then);
    qm::RefusedPort refused;
    // The client takes its base address from this setting. It points to a port that refuses
    // connections for the first try only, and is removed once that try has been handled, so the
    // next one reaches the fake backend.
    if (c.unreachableFirst)
        env.defaults.setString("fuwuqi_key", refused.baseUrl());
    time.advance(480);
    // A hanging reply never completes, so settling would wait in vain. The request must have
    // arrived before the alert clock moves, or the time-out would not yet be running.
    if (!c.first.empty() && c.first.front().behaviour == qm::FakeBackend::Behaviour::Hang) {
        ASSERT_TRUE(env.fake.waitForRequests(2));
        env.alertClock.advance(30); // the client's time-out
    }
    ASSERT_TRUE(settle());
    env.defaults.remove("fuwuqi_key");
    // 190 steps of 0.5 s lead from 480 to 575. Settling after each step lets a failure be handled
    // at the time it happened, so the next delay starts there; one large advance would pass the
    // due times before the retries were even scheduled.
    for (int step = 0; step < 190; ++step) {
        time.advance(0.5);
        ASSERT_TRUE(settle());
    }
    env.alertClock.advance(1);

    EXPECT_EQ(requestCount() - 1, c.refreshRequests);
    EXPECT_EQ(delegate->events, c.events);
    QStringList alerts;
    for (const auto& a : env.alerts.alerts())
        alerts << a.messageText;
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(env.logins.reasons, c.logins);
    EXPECT_FALSE(log.joined().contains("t1")) << "a token never reaches the log";
}

// The rows separate three kinds of failure. A missing answer or an HTTP 500 is retried without an
// alert, a refusal by code gets the ordinary four tries with an alert each, and an expired login
// ends after one request with a login window and no failed event.
INSTANTIATE_TEST_SUITE_P(Table, TokenRefreshes,
    testing::Values(
        RefreshCase{"ServerErrorOnce", {serverError}, fresh, false, 2, {{"loaded", "t1", "A"}, {"refreshed", "t2", "A"}}, {}, {}},
        RefreshCase{"NoConnectionOnce", {}, fresh, true, 1, {{"loaded", "t1", "A"}, {"refreshed", "t2", "A"}}, {}, {}},
        RefreshCase{"TimedOutOnce", {Reply::hang()}, fresh, false, 2, {{"loaded", "t1", "A"}, {"refreshed", "t2", "A"}}, {}, {}},
        // Quiet tries at 480, 482, 486, 494 and 510 s; the one at 540 s is the last before the
        // expiry nears, an ordinary call whose alert says why the refresh is given up.
        RefreshCase{"ServerErrorUntilTheExpiryNears", {}, serverError, false, 6, {{"loaded", "t1", "A"}, {"failed", "", ""}},
                    {"服务器内部错误"}, {}},
        RefreshCase{"RefusedFourTimes", {}, Reply::json(QJsonObject{{"code", 7}, {"message", "busy"}}), false, 4,
                    {{"loaded", "t1", "A"}, {"failed", "", ""}}, {"busy", "busy", "busy", "busy"}, {}},
        RefreshCase{"LoginExpired", {}, Reply::json(QJsonObject{{"code", 401}, {"message", "登录已过期"}}, 401), false, 1,
                    {{"loaded", "t1", "A"}}, {}, {"登录已过期"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether a success is reported as loaded or refreshed depends on what caused the request, not on
// whether a token was ever received: here the first one comes from the clock's hook and counts as
// a refresh.
TEST_F(TokenTest, ARefreshAfterGivingUpIsReportedAsARefresh)
{
    route(refused);
    manager->start();
    clock.startClock();
    ASSERT_TRUE(waitForReplies(1));
    // Here i is the total number of requests. The retries go out at 2, 4 and 6 seconds, so the
    // series ends at second 6, which is why 6 is taken off the 480 below.
    for (int i = 2; i <= 4; ++i) {
        time.advance(2);
        ASSERT_TRUE(waitForReplies(i));
    }
    ASSERT_EQ(delegate->events, (std::vector<Event>{{"failed", "", ""}}));

    route(tokenReply({{"token", "t"}, {"area", "A"}}));
    time.advance(480 - 6); // the hook stays: the next lifetime tries again
    ASSERT_TRUE(waitForReplies(5));
    EXPECT_EQ(delegate->events.back(), (Event{"refreshed", "t", "A"}));
}

// The log line proves that the retry is already scheduled when stop is called. The route is then
// changed to a success, so a retry that survived would show both as a second request and as a
// loaded event.
TEST_F(TokenTest, StopCancelsAPendingRetry)
{
    route(refused);
    manager->start();
    ASSERT_TRUE(waitForReplies(1));
    ASSERT_TRUE(log.contains("请求重试: 1"));

    manager->stop();
    route(tokenReply({{"token", "t"}, {"area", "A"}}));
    time.advance(10);
    qm::EventPump::until([] { return false; }, 50);
    EXPECT_EQ(requestCount(), 1);
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_TRUE(log.contains("停止微软轮询"));
}

// A reply that arrives after the manager was stopped or released changes nothing.
class TokenLateReply : public TokenTest, public testing::WithParamInterface<bool> {};

// The delay keeps the reply under way while the manager is stopped or destroyed. The reply carries
// a lifetime of 600, so a clock still at 480 shows that nothing of it was applied.
TEST_P(TokenLateReply, IsIgnored)
{
    const bool release = GetParam();
    clock.startClock();
    Reply slow = tokenReply({{"token", "t"}, {"area", "A"}, {"duration", 600}});
    slow.delaySeconds = 0.05;
    route(slow);
    manager->start();
    // Waits until the backend has the request, so the stop or release falls between request and
    // reply and not before the sending.
    ASSERT_TRUE(env.fake.waitForRequests(1));
    if (release)
        manager.reset();
    else
        manager->stop();
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_TRUE(delegate->events.empty());
    EXPECT_EQ(clock.expiresTime, 480);
    // After a release the pointer is null, so the area can be read only in the stopped case.
    if (!release) {
        EXPECT_EQ(manager->area, std::nullopt);
    }
}

INSTANTIATE_TEST_SUITE_P(StopOrRelease, TokenLateReply, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Released" : "Stopped"; });

// The 1000 seconds cover two lifetimes of 480, so a hook left behind would have sent something.
// The new start behaves like the very first one: no region is sent and the token is reported as
// loaded.
TEST_F(TokenTest, AfterStopTheClockSendsNothingAndTheNextStartForgetsTheRegion)
{
    route(tokenReply({{"token", "t"}, {"area", "A"}}));
    manager->start();
    clock.startClock();
    ASSERT_TRUE(waitForReplies(1));
    manager->stop();
    EXPECT_FALSE(clock.onTokenRefresh);
    time.advance(1000);
    qm::EventPump::until([] { return false; }, 50);
    EXPECT_EQ(requestCount(), 1);

    manager->start();
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_EQ(region(1), std::nullopt);
    EXPECT_EQ(delegate->events.back().kind, "loaded");
}

TEST_F(TokenTest, AStopFromAnotherThreadIsPostedToTheMainQueue)
{
    route(tokenReply({{"token", "t"}, {"area", "A"}}));
    manager->start();
    ASSERT_TRUE(waitForReplies(1));

    // The join makes sure that stop has returned before the hook is read, so the test itself has
    // no data race. The work is only queued by then and takes effect when runPending runs it on
    // this thread.
    std::thread([&] { manager->stop(); }).join();
    EXPECT_TRUE(clock.onTokenRefresh) << "nothing is touched off the main thread";
    time.runPending();
    EXPECT_FALSE(clock.onTokenRefresh);
    EXPECT_EQ(manager->area, std::nullopt);
}

} // namespace
