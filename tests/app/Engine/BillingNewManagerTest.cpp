/*
 * Runs the billing manager against a fake backend and a hand-driven clock, and checks what it
 * sends, what its delegate hears and whether its hook stays on the clock. Opening an order stores
 * the id from the reply and sets the hook; the clock then calls the hook every ten seconds, and
 * each call sends a report with that id. A refusal removes the hook and tells the delegate, while
 * a running report that gets no proper answer is retried until the next is due. Tests set the
 * backend's answer first, then act or advance time, then wait for the reply before checking.
 */
#include "app/Engine/BillingNewManager.h"

#include "EngineTestSupport.h"
#include "app/Engine/TimerManager.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/RefusedPort.h"
#include "platform/log/LogCapture.h"

#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using Reply = qm::FakeBackend::Reply;

// The messages are kept as optionals, so a stop without a message would still leave an entry and
// differ from no stop at all. The vectors also show a callback that came twice.
struct RecordingBillingDelegate final : BillingNewDelegate {
    void billingStarted(const QString& consumeID) override { started.push_back(consumeID); }
    void billingStopped(const std::optional<QString>& message) override { stopped.push_back(message); }
    std::vector<QString> started;
    std::vector<std::optional<QString>> stopped;
};

// The manager refers to the HTTP client, the clock and the executor, so it stands last and is
// destroyed first. Its destructor still works on the clock, because it removes the hook.
class BillingTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager->delegate = delegate;
        clock.onBillingUpdate = [] {}; // someone's hook, to see whether it is removed
    }

    bool waitForReplies(int n) { return EngineBackend::waitForReplies(log, n); }

    // The index counts all requests in order of arrival, so once an order was opened through
    // startBilling, index 0 is the opening and the reports begin at 1.
    QJsonObject requestBody(int index) const { return env.fake.requests().at(index).json().toObject(); }

    EngineBackend env;
    qm::LogCapture log;
    qm::ManualExecutor time;
    TimerManager clock{time};
    std::shared_ptr<RecordingBillingDelegate> delegate = std::make_shared<RecordingBillingDelegate>();
    std::unique_ptr<BillingNewManager> manager = std::make_unique<BillingNewManager>(*env.http, clock, time);
};

// Each row sets exactly one of the two optionals: either an order was opened under that id, or the
// delegate was told this message.
struct OpenCase {
    const char* name;
    Reply reply;
    std::optional<QString> started;
    std::optional<QString> stopped;
};
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class BillingOpen : public BillingTest, public testing::WithParamInterface<OpenCase> {};

// The placeholder hook from SetUp is present before the call, so a failed opening must actively
// clear it; merely not setting a hook would fail the last check.
TEST_P(BillingOpen, TellsTheDelegateAndSetsTheHookOnlyWhenAnOrderIsOpen)
{
    const auto& c = GetParam();
    env.fake.route("POST", "/consume/start", c.reply);
    manager->startBilling();
    ASSERT_TRUE(waitForReplies(1));

    ASSERT_EQ(env.fake.requests().size(), 1);
    EXPECT_EQ(requestBody(0), (QJsonObject{{"function_type", 1}}));
    EXPECT_EQ(delegate->started, c.started ? std::vector<QString>{*c.started} : std::vector<QString>{});
    // The optional becomes a vector of one entry or none, so the comparison checks the number of
    // calls as well as the message.
    EXPECT_EQ(delegate->stopped, c.stopped ? std::vector<std::optional<QString>>{c.stopped}
                                           : std::vector<std::optional<QString>>{});
    EXPECT_EQ(manager->consumeID, c.started.value_or(QString()));
    EXPECT_EQ(static_cast<bool>(clock.onBillingUpdate), c.started.has_value());
}

// Code 0 alone does not open an order: without a usable id the outcome is the same as with an
// exhausted balance. A numeric id is turned into text. Other codes and replies that are no
// envelope share one general message, and the backend's own text, such as "no", is not passed on.
INSTANTIATE_TEST_SUITE_P(Table, BillingOpen,
    testing::Values(
        OpenCase{"Opened", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}), "c-1", std::nullopt},
        OpenCase{"NumericId", Reply::json(QJsonObject{{"code", 0}, {"data", 12345}}), "12345", std::nullopt},
        OpenCase{"NoId", Reply::json(QJsonObject{{"code", 0}}), std::nullopt, "余额不足"},
        OpenCase{"EmptyId", Reply::json(QJsonObject{{"code", 0}, {"data", ""}}), std::nullopt, "余额不足"},
        OpenCase{"BalanceExhausted", Reply::json(QJsonObject{{"code", 1005}, {"message", "余额不足"}}), std::nullopt,
                 "余额不足"},
        OpenCase{"Refused", Reply::json(QJsonObject{{"code", 7}, {"message", "no"}}), std::nullopt, "订单请求失败"},
        OpenCase{"NotAnEnvelope", Reply::text("<html>bad gateway</html>", 502), std::nullopt, "订单请求失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// The order is open before the clock starts, so the seconds count from 0. Nothing is sent at 9,
// and reports go out at 10 and 20. Each reply is awaited before time moves on, which keeps the
// reports from overlapping.
TEST_F(BillingTest, AnOpenOrderIsReportedEveryTenSecondsOfInterviewTime)
{
    env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}));
    env.fake.route("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 0}}));
    manager->startBilling();
    ASSERT_TRUE(waitForReplies(1));

    clock.startClock();
    time.advance(9);
    EXPECT_EQ(env.fake.requests().size(), 1);
    time.advance(1);
    ASSERT_TRUE(waitForReplies(2));
    time.advance(10);
    ASSERT_TRUE(waitForReplies(3));

    // Takes the list once, after the last reply, when no request can still be added to it.
    const auto requests = env.fake.requests();
    ASSERT_EQ(requests.size(), 3);
    for (int i : {1, 2}) {
        EXPECT_EQ(requests[i].path, "/consume/update_consume");
        EXPECT_EQ(requestBody(i), (QJsonObject{{"status", 1}, {"consume_id", "c-1"}}));
    }
    EXPECT_TRUE(delegate->stopped.empty());
    EXPECT_TRUE(clock.onBillingUpdate) << "running reports keep the hook";
}

struct ReportCase {
    const char* name;
    bool isEnd;
    Reply reply;
    std::optional<QString> stopped; // nothing: the delegate hears nothing
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class BillingReport : public BillingTest, public testing::WithParamInterface<ReportCase> {};

// The id is set directly, without opening an order, so the hook looked at here is the placeholder
// from SetUp. A running success must leave it alone, and every other outcome must remove it.
TEST_P(BillingReport, EndsMeteringOnEveryOutcomeButARunningSuccess)
{
    const auto& c = GetParam();
    manager->consumeID = "c-9";
    env.fake.route("POST", "/consume/update_consume", c.reply);
    manager->updateBilling(c.isEnd);
    ASSERT_TRUE(waitForReplies(1));

    // Status 1 marks a running report and 2 the final one; both carry the id of the order.
    EXPECT_EQ(requestBody(0), (QJsonObject{{"status", c.isEnd ? 2 : 1}, {"consume_id", "c-9"}}));
    EXPECT_EQ(delegate->stopped, c.stopped ? std::vector<std::optional<QString>>{c.stopped}
                                           : std::vector<std::optional<QString>>{});
    EXPECT_EQ(static_cast<bool>(clock.onBillingUpdate), !c.stopped.has_value());
    EXPECT_TRUE(delegate->started.empty());
}

// An accepted final report also ends metering, with a message that is present but empty, unlike
// the nullopt of a running success. A final report that meets an HTTP 500 ends at once: time never
// advances here, so no retry could be what tells the delegate.
INSTANTIATE_TEST_SUITE_P(Table, BillingReport,
    testing::Values(
        ReportCase{"RunningAccepted", false, Reply::json(QJsonObject{{"code", 0}}), std::nullopt},
        ReportCase{"RunningRefused", false, Reply::json(QJsonObject{{"code", 3}}), "订单更新失败"},
        ReportCase{"RunningBalanceExhausted", false, Reply::json(QJsonObject{{"code", 1005}}), "余额不足"},
        ReportCase{"RunningNotAnEnvelope", false, Reply::text("oops", 200), "订单更新失败"},
        ReportCase{"FinalAccepted", true, Reply::json(QJsonObject{{"code", 0}}), QString("")},
        ReportCase{"FinalRefused", true, Reply::json(QJsonObject{{"code", 3}}), "订单更新失败"},
        ReportCase{"FinalServerError", true, Reply::json(QJsonObject{{"code", 500}, {"message", "服务器内部错误"}}, 500),
                   "订单更新失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// A running report that the backend did not answer, from the report at 10 s of interview time
// until just before the next one at 20 s (virtual time in steps of 1/8 s).
struct RetryCase {
    const char* name;
    std::vector<Reply> first; // the answers of the first tries, in order
    Reply then;               // every later answer
    bool unreachableFirst;    // the first try finds no server at all
    // Does not count the request that opened the order, nor a try that found no server:
    // NoConnectionOnce makes two tries but expects 1.
    int reports;              // report requests the backend received by 19.875 s
    std::optional<QString> stopped;
    QStringList alerts;
    QStringList logins; // the reasons of the login windows opened
};
void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class BillingRetries : public BillingTest, public testing::WithParamInterface<RetryCase> {
protected:
    // Waits until every request sent so far has been handled.
    bool settle() { return qm::FakeBackendClient::waitUntilEveryRequestIsHandled(log); }
};

const Reply ok = Reply::json(QJsonObject{{"code", 0}});
const Reply serverError = Reply::json(QJsonObject{{"code", 500}, {"message", "服务器内部错误"}}, 500);

// The order is opened with the clock still stopped, so the first report is due exactly 10 s after
// the clock starts. The answers for the reports are set up in between, before any report can go
// out.
TEST_P(BillingRetries, AreTriedAgainQuietlyUntilTheNextReportIsDueAndRefusalsStillEnd)
{
    const auto& c = GetParam();
    env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}));
    manager->startBilling();
    ASSERT_TRUE(waitForReplies(1));
    clock.startClock();
    // Queued answers are served first, one per try; after that the routed answer holds for all
    // later tries.
    for (const Reply& r : c.first)
        env.fake.queue("POST", "/consume/update_consume", r);
    env.fake.route("POST", "/consume/update_consume", c.then);
    qm::RefusedPort refused;
    // Sends the first try to a port that refuses connections. The setting is removed after that
    // try was handled, so the retries reach the fake backend again.
    if (c.unreachableFirst)
        env.defaults.setString("fuwuqi_key", refused.baseUrl());

    time.advance(10);
    // Without a reply the request would never count as handled, so the time-out has to be brought
    // about by hand. Two requests must have arrived first: the opening and the hanging report.
    if (!c.first.empty() && c.first.front().behaviour == qm::FakeBackend::Behaviour::Hang) {
        ASSERT_TRUE(env.fake.waitForRequests(2));
        env.alertClock.advance(30); // the client's time-out
    }
    ASSERT_TRUE(settle());
    env.defaults.remove("fuwuqi_key");
    // 79 steps of 0.125 s lead from 10 to 19.875, just short of the next report. Eighths are exact
    // in binary, so the sum does not drift past a due time. Settling after each step makes a
    // retry's delay start at the moment its predecessor failed.
    for (int step = 0; step < 79; ++step) {
        time.advance(0.125);
        ASSERT_TRUE(settle());
    }
    env.alertClock.advance(1);

    int reports = 0;
    for (const auto& r : env.fake.requests()) {
        if (r.path != "/consume/update_consume")
            continue;
        ++reports;
        // A retry repeats the report unchanged, with the same status and the same id.
        EXPECT_EQ(r.json().toObject(), (QJsonObject{{"status", 1}, {"consume_id", "c-1"}}));
    }
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(delegate->stopped, c.stopped ? std::vector<std::optional<QString>>{c.stopped}
                                           : std::vector<std::optional<QString>>{});
    QStringList alerts;
    for (const auto& a : env.alerts.alerts())
        alerts << a.messageText;
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(env.logins.reasons, c.logins);
    EXPECT_EQ(static_cast<bool>(clock.onBillingUpdate), !c.stopped.has_value());

    // Left out when metering has ended, and also after an expired login, where the hook stays but
    // this test makes no claim about the next report.
    if (!c.stopped && c.logins.isEmpty()) {
        // The next report goes out on time, whatever became of the one before.
        time.advance(0.125);
        ASSERT_TRUE(settle());
        // Adds up the opening, the reports so far and the one due at 20 s: with four tries that is
        // 1 + 4 + 1 = 6. A retry still pending at that moment would make it one more.
        EXPECT_EQ(env.fake.requests().size(), 1 + c.reports + 1);
    }
}

// What decides is whether the backend gave a real answer. An HTTP 500, a gateway page, a refused
// connection and a time-out are retried with no alert and no word to the delegate. A refusal by
// code ends metering after one request, and an expired login opens the login window without
// telling the delegate.
INSTANTIATE_TEST_SUITE_P(Table, BillingRetries,
    testing::Values(
        RetryCase{"ServerErrorOnce", {serverError}, ok, false, 2, std::nullopt, {}, {}},
        // Tries at 10, 11, 13 and 17 s; one at 21 s would come after the next report.
        RetryCase{"ServerErrorUntilTheNextReport", {}, serverError, false, 4, std::nullopt, {}, {}},
        RetryCase{"GatewayPageOnce", {Reply::text("<html>bad gateway</html>", 502)}, ok, false, 2, std::nullopt, {}, {}},
        RetryCase{"NoConnectionOnce", {}, ok, true, 1, std::nullopt, {}, {}},
        RetryCase{"TimedOutOnce", {Reply::hang()}, ok, false, 2, std::nullopt, {}, {}},
        RetryCase{"BalanceExhausted", {}, Reply::json(QJsonObject{{"code", 1005}, {"message", "余额不足"}}), false, 1,
                  "余额不足", {"余额不足"}, {}},
        RetryCase{"RefusedOtherwise", {}, Reply::json(QJsonObject{{"code", 3}}), false, 1, "订单更新失败", {}, {}},
        RetryCase{"LoginExpired", {}, Reply::json(QJsonObject{{"code", 401}}, 401), false, 1, std::nullopt, {},
                  {"登录已失效，请重新登录"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The id is still empty, as no order was opened. The delegate is told during the call itself,
// before any events are processed, and the pump afterwards only gives a stray request time to
// appear.
TEST_F(BillingTest, AReportWithoutAnOrderSendsNothing)
{
    manager->updateBilling(false);
    EXPECT_EQ(delegate->stopped, (std::vector<std::optional<QString>>{QString("订单 ID 为空，无法更新")}));
    EXPECT_FALSE(clock.onBillingUpdate);
    qm::EventPump::until([] { return false; }, 50);
    EXPECT_TRUE(env.fake.requests().isEmpty());
}

TEST_F(BillingTest, WithTheDelegateGoneTheHookIsStillRemoved)
{
    manager->consumeID = "c-9";
    env.fake.route("POST", "/consume/update_consume", Reply::json(QJsonObject{{"code", 3}}));
    manager->updateBilling(false);
    // Happens while the report is under way, so the refusal finds nobody to tell. Removing the
    // hook must not depend on that, or the clock would go on asking for reports.
    delegate.reset();
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_FALSE(clock.onBillingUpdate);
}

// The release is checked twice: the hook must go at once, and the late reply to the second
// opening, which would normally set it, must not bring it back. The first opening remains the only
// one the delegate heard of.
TEST_F(BillingTest, AReleasedManagerLeavesNoHookAndIgnoresItsReply)
{
    env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}));
    manager->startBilling();
    ASSERT_TRUE(waitForReplies(1));
    ASSERT_TRUE(clock.onBillingUpdate);

    manager->startBilling(); // a second open, still in flight when the manager goes
    manager.reset();
    EXPECT_FALSE(clock.onBillingUpdate);
    ASSERT_TRUE(waitForReplies(2));
    EXPECT_FALSE(clock.onBillingUpdate);
    EXPECT_EQ(delegate->started.size(), 1u);
}

// The manager is destroyed in the middle of its own callback, so after telling the delegate it
// must not use its members or set the hook unless it knows it still exists.
TEST_F(BillingTest, ADelegateMayReleaseTheManagerWhenTold)
{
    struct Releasing final : BillingNewDelegate {
        void billingStarted(const QString&) override { owner.reset(); }
        void billingStopped(const std::optional<QString>&) override { owner.reset(); }
        // A reference to the fixture's own pointer, not a second owner, so the reset destroys the
        // manager and leaves the fixture's pointer null.
        std::unique_ptr<BillingNewManager>& owner;
        explicit Releasing(std::unique_ptr<BillingNewManager>& o) : owner(o) {}
    };
    // This local pointer keeps the delegate alive through the callback, even though the manager it
    // was given to is gone by the end of it.
    auto releasing = std::make_shared<Releasing>(manager);
    manager->delegate = releasing;
    env.fake.route("POST", "/consume/start", Reply::json(QJsonObject{{"code", 0}, {"data", "c-1"}}));
    manager->startBilling();
    ASSERT_TRUE(waitForReplies(1));
    EXPECT_FALSE(manager);
    EXPECT_FALSE(clock.onBillingUpdate) << "a released manager installs no hook";
}

} // namespace
