// How replies end: the state, the message, the alerts a quarter of a second later, and the logout.
#include "BackendTestSupport.h"

#include "app/Backend/JsonText.h"
#include "fakes/backend/RefusedPort.h"
#include "platform/log/LogCapture.h"

using qm::FakeBackend;
using Method = HttpDatas::Method;

namespace {

FakeBackend::Reply envelope(const QJsonObject& body, int status = 200)
{
    return FakeBackend::Reply::json(body, status);
}

} // namespace

using HttpDatasReply = ClientFixture;

TEST_F(HttpDatasReply, EachReplyEndsInItsStateAndAlertsOnlyAfterTheCompletion)
{
    struct Case {
        const char* name;
        FakeBackend::Reply reply;
        ResponseState state;
        // Nothing here means the row does not pin the text; a Failed row must still bring some
        // message.
        std::optional<QString> message;
        bool hasReply;
        QString alert; // empty: none
    };
    // A numeric code decides the outcome whatever the HTTP status: 0 is Success even on a 500, and
    // 7 is Refused. The string "1005" counts as a number, "abc" does not. Without a usable code, a
    // JSON body succeeds on 200 and fails on 404 or 502, with the status phrase as message. A body
    // that is not JSON fails even on 200.
    const Case cases[] = {
        {"code 0 with a message", envelope({{"code", 0}, {"message", "好"}, {"data", 1}}), ResponseState::Success, std::nullopt, true, ""},
        {"no code", envelope({{"data", QJsonObject{{"x", 1}}}}), ResponseState::Success, std::nullopt, true, ""},
        {"bare value", FakeBackend::Reply::json(QJsonValue("ok")), ResponseState::Success, std::nullopt, true, ""},
        {"refused with message", envelope({{"code", 1005}, {"message", "余额不足"}}), ResponseState::Refused, "余额不足", true, "余额不足"},
        {"code as a string", envelope({{"code", "1005"}, {"message", "余额不足"}}), ResponseState::Refused, "余额不足", true, "余额不足"},
        {"refused without message", envelope({{"code", 3}}), ResponseState::Refused, "", true, ""},
        {"refused, message not a string", envelope({{"code", 3}, {"message", 12}}), ResponseState::Refused, "", true, ""},
        {"500 with code 0", envelope({{"code", 0}}, 500), ResponseState::Success, std::nullopt, true, ""},
        {"500 refused by code", envelope({{"code", 7}, {"message", "服务繁忙"}}, 500), ResponseState::Refused, "服务繁忙", true, "服务繁忙"},
        {"502 without code", envelope({{"error", "upstream"}}, 502), ResponseState::Failed, "Bad Gateway", false, ""},
        {"404 with a non-numeric code", envelope({{"code", "abc"}}, 404), ResponseState::Failed, "Not Found", false, ""},
        {"HTML page", FakeBackend::Reply::text("<html>oops</html>", 200, "text/html"), ResponseState::Failed, std::nullopt, false, ""},
        {"empty body", FakeBackend::Reply::text("", 200), ResponseState::Failed, std::nullopt, false, ""},
        {"401 HTML page", FakeBackend::Reply::text("<html>login</html>", 401, "text/html"), ResponseState::Failed, std::nullopt, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qm::RecordingAlertPresenter caseAlerts;
        // Each row has its own client and alert recorder, so alerts of earlier rows can't be
        // counted here. The executor is shared, and so its clock runs on from row to row.
        HttpDatas caseClient({defaults, secrets, executor, caseAlerts, logins, backend.baseUrl(), "1"});
        const QByteArray path = "/api/v1/case" + QByteArray::number(++n);
        backend.route("GET", path, c.reply);

        CallResult result;
        // mid(7) cuts off "/api/v1", which the base from the settings puts back: "/api/v1/case1"
        // is requested as "/case1".
        caseClient.request(path.mid(7), Method::Get, std::nullopt, into(result));
        ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        EXPECT_EQ(result.state, c.state);
        if (c.message) {
            EXPECT_EQ(result.message, c.message);
        }
        if (c.state == ResponseState::Failed) {
            EXPECT_TRUE(result.message && !result.message->isEmpty());
        }
        EXPECT_EQ(result.reply.has_value(), c.hasReply);

        // The completion has run but no alert may be up yet. The alert is due 0.25 s later on the
        // virtual clock: nothing at 0.24, shown after another 0.01.
        EXPECT_TRUE(caseAlerts.alerts().empty());
        executor.advance(0.24);
        EXPECT_TRUE(caseAlerts.alerts().empty());
        executor.advance(0.01);
        const auto shown = caseAlerts.alerts();
        // A refusal whose message is missing or not a string has nothing to show, so it passes
        // without an alert.
        if (c.alert.isEmpty()) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].messageText, c.alert);
            EXPECT_EQ(shown[0].informativeText, "");
            EXPECT_EQ(shown[0].buttons, QStringList{"确定"});
            EXPECT_EQ(shown[0].iconName, "logo");
        }
        // Gives a second completion the chance to arrive before the count is checked.
        qm::EventPump::flush();
        EXPECT_EQ(result.calls, 1);
    }
    // This covers the 401 with an HTML page: without a JSON body it is an ordinary failure and not
    // a logout.
    EXPECT_EQ(logins.shown, 0);
}

TEST_F(HttpDatasReply, TheWholeEnvelopeReachesTheCompletion)
{
    // The empty message and the empty user object are there to show that empty parts are passed on
    // too, along with code and message around the data.
    const QJsonObject body{{"code", 0}, {"message", ""}, {"data", QJsonObject{{"token", "t"}, {"user", QJsonObject{}}}}};
    backend.route("POST", "/api/v1/user/login", envelope(body));
    const CallResult result = call("/user/login", Method::Post, QJsonObject{{"phone", "1"}});
    ASSERT_TRUE(result.reply);
    EXPECT_EQ(*result.reply, QJsonValue(body));
}

TEST_F(HttpDatasReply, AnUnreachableServerFailsFirstAndAlertsWithTheUrlAQuarterSecondLater)
{
    qm::RefusedPort refused;
    // The client already exists at this point, so the base must be read from the settings for each
    // request and not once at construction.
    defaults.setString("fuwuqi_key", refused.baseUrl() + "/api/v1");
    const CallResult result = call("/user/info", Method::Get, QJsonObject{{"page", 1}});
    EXPECT_EQ(result.state, ResponseState::Failed);
    EXPECT_FALSE(result.reply);
    EXPECT_TRUE(result.message && !result.message->isEmpty());

    executor.advance(0.24);
    EXPECT_TRUE(alerts.alerts().empty());
    executor.advance(0.01);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const qm::Alert alert = alerts.alerts()[0];
    EXPECT_EQ(alert.messageText, "无法连接到服务器，请稍后再试");
    // The alert names the URL without its query: the page=1 parameter of the call is left out.
    EXPECT_EQ(alert.informativeText, refused.baseUrl() + "/api/v1/user/info");
    EXPECT_TRUE(alert.warning);

    // Each failure has its own alert.
    call("/user/info");
    call("/user/info");
    // Both calls complete before the clock moves, so their two alerts fall due together and join
    // the first one, which makes three.
    executor.advance(0.25);
    EXPECT_EQ(alerts.alerts().size(), 3u);
}

TEST_F(HttpDatasReply, AHostNotFoundWhileOfflineAsksTheUserToCheckTheNetwork)
{
    // ".invalid" never resolves; whether the computer is online decides what the user is told.
    const QString url = "http://quillmate-test.invalid/api/v1/user/info";
    const struct {
        const char* name;
        bool offline;
        QString alert;
    } cases[] = {
        {"offline", true, "网络未连接，请检查你的网络设置"},
        {"online", false, "请求失败：Host quillmate-test.invalid not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qm::RecordingAlertPresenter caseAlerts;
        int asked = 0;
        // The last collaborator is the probe that says whether the computer is offline. Counting
        // its calls shows that one failure asks once.
        HttpDatas caseClient({defaults, secrets, executor, caseAlerts, logins, backend.baseUrl(), "1", [&] {
                                  ++asked;
                                  return c.offline;
                              }});
        CallResult result;
        caseClient.request(url, Method::Get, std::nullopt, into(result));
        ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        EXPECT_EQ(result.state, ResponseState::Failed);
        EXPECT_EQ(asked, 1);
        executor.advance(0.25);
        ASSERT_EQ(caseAlerts.alerts().size(), 1u);
        // Offline, the alert shows a fixed text; online, it shows the error of the network stack
        // behind a prefix. The state is Failed in both cases.
        EXPECT_EQ(caseAlerts.alerts()[0].messageText, c.alert);
        EXPECT_EQ(caseAlerts.alerts()[0].informativeText, url);
    }
}

TEST_F(HttpDatasReply, AStalledRequestTimesOutAfterItsTimeOut)
{
    // The route accepts the request and leaves it unanswered, so only the client's own timeout can
    // end it.
    backend.route("GET", "/api/v1/slow", FakeBackend::Reply::hang());
    struct Case {
        std::optional<int> timeout;
        double expectedSeconds;
    };
    // Without a timeout of its own a request gets 30 s; the second row asks for 5 s.
    for (const Case& c : {Case{std::nullopt, 30}, Case{5, 5}}) {
        SCOPED_TRACE(c.expectedSeconds);
        qm::RecordingAlertPresenter caseAlerts;
        HttpDatas caseClient({defaults, secrets, executor, caseAlerts, logins, backend.baseUrl(), "1"});
        // Forgets the previous row's request, which would otherwise satisfy the wait for one
        // request below.
        backend.clearRequests();
        CallResult result;
        caseClient.request("/slow", Method::Get, std::nullopt, c.timeout, into(result));
        // The clock may move only once the request has reached the server, so that it is known to
        // be under way when the time runs out.
        ASSERT_TRUE(backend.waitForRequests(1));
        // Stops just short of the limit, at 29.9 s or 4.9 s, where the request must still be
        // pending. The next 0.1 s ends it.
        executor.advance(c.expectedSeconds - 0.1);
        qm::EventPump::flush();
        EXPECT_EQ(result.calls, 0);
        executor.advance(0.1);
        ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        EXPECT_EQ(result.state, ResponseState::Failed);
        // The timeout alert follows the same rule as other alerts and comes 0.25 s after the
        // completion.
        EXPECT_TRUE(caseAlerts.alerts().empty());
        executor.advance(0.25);
        ASSERT_EQ(caseAlerts.alerts().size(), 1u);
        EXPECT_EQ(caseAlerts.alerts()[0].messageText, "请求超时，请重试");
    }
}

TEST_F(HttpDatasReply, Http401WithJsonLogsOutAndTellsTheCallerNothing)
{
    // Whatever the envelope says, a 401 with a JSON body is a logout.
    const QJsonObject bodies[] = {{{"code", 401}, {"message", "登录已过期"}}, {{"code", 0}}, {}};
    // The login recorder is shared by the whole test, so its count grows by one with each body.
    int expectedLogouts = 0;
    for (const QJsonObject& body : bodies) {
        SCOPED_TRACE(JsonText::render(body).toStdString());
        // Stored again for each body, because the logout of the previous round has removed the
        // token and the user info.
        secrets.write("LOGIN_TOKEN", "tok");
        defaults.setData("userInfo", R"({"user_code":"u"})");
        defaults.setBool("isAutoLogin", true);
        backend.route("GET", "/api/v1/user/info", envelope(body, 401));

        CallResult result;
        client->request("/user/info", Method::Get, std::nullopt, into(result));
        ++expectedLogouts;
        // The login window is what to wait for, as the completion is not going to run.
        ASSERT_TRUE(qm::EventPump::until([&] { return logins.shown == expectedLogouts; }));
        qm::EventPump::flush();
        // Goes well past the 0.25 s after which an alert would show, so that the empty list below
        // means something.
        executor.advance(1);

        EXPECT_EQ(result.calls, 0);
        EXPECT_TRUE(alerts.alerts().empty());
        EXPECT_FALSE(secrets.read("LOGIN_TOKEN"));
        EXPECT_FALSE(defaults.contains("userInfo"));
        // A logout removes the token and the user info but leaves the automatic login setting as
        // it was.
        EXPECT_EQ(defaults.boolean("isAutoLogin"), true);
    }

    // Afterwards requests go without a token.
    backend.route("GET", "/api/v1/user/info", envelope({{"code", 0}}));
    backend.clearRequests();
    call("/user/info");
    EXPECT_FALSE(backend.requests().value(0).header("Authorization"));
    // The request without a token succeeded, so it must not have opened another login window.
    EXPECT_EQ(logins.shown, expectedLogouts);
}

TEST_F(HttpDatasReply, AFailureWithoutAnAnswerIsLeftQuietlyToACallerThatTriesAgain)
{
    qm::RefusedPort refused;
    backend.route("GET", "/api/v1/slow", FakeBackend::Reply::hang());
    struct Case {
        const char* name;
        QString url; // relative to the base, or a full URL
        FakeBackend::Reply reply;
        ResponseState state;
        QString alert; // empty: none
    };
    // With ToCaller, a 5xx status, a refused connection and a timeout all end as Unanswered and
    // raise no alert. The 5xx status wins over the code here: code 0 with 503 is Unanswered, while
    // a default call takes code 0 with 500 as Success.
    const Case cases[] = {
        {"500 refused by code", "/case", envelope({{"code", 500}, {"message", "服务器内部错误"}}, 500), ResponseState::Unanswered, ""},
        {"503 with code 0", "/case", envelope({{"code", 0}}, 503), ResponseState::Unanswered, ""},
        {"502 page", "/case", FakeBackend::Reply::text("<html>bad gateway</html>", 502), ResponseState::Unanswered, ""},
        {"no connection", refused.baseUrl() + "/x", {}, ResponseState::Unanswered, ""},
        {"timed out", "/slow", {}, ResponseState::Unanswered, ""},
        // What the backend did answer ends as for any call.
        {"refused", "/case", envelope({{"code", 7}, {"message", "不行"}}), ResponseState::Refused, "不行"},
        {"404 page", "/case", FakeBackend::Reply::text("<html>no</html>", 404), ResponseState::Failed, ""},
        {"success", "/case", envelope({{"code", 0}}), ResponseState::Success, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qm::RecordingAlertPresenter caseAlerts;
        HttpDatas caseClient({defaults, secrets, executor, caseAlerts, logins, backend.baseUrl(), "1"});
        // The other two rows need no route here: "/slow" has its own above, and the full URL leads
        // to a port that refuses.
        if (c.url == "/case")
            backend.route("GET", "/api/v1/case", c.reply);
        CallResult result;
        caseClient.request(c.url, Method::Get, std::nullopt, std::nullopt, HttpDatas::TransientFailures::ToCaller,
                           into(result));
        if (c.url == "/slow") {
            // The requests of earlier rows are still listed, so the wait looks at the last path
            // and not at the count. Advancing before the request arrives could miss its timeout.
            ASSERT_TRUE(qm::EventPump::until([&] { return !backend.requests().isEmpty() && backend.requests().last().path == "/api/v1/slow"; }));
            executor.advance(30);
        }
        ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        EXPECT_EQ(result.state, c.state);
        // Long enough for an alert due after 0.25 s, so an empty list shows that none was planned.
        executor.advance(1);
        const auto shown = caseAlerts.alerts();
        ASSERT_EQ(shown.size(), c.alert.isEmpty() ? 0u : 1u);
        if (!c.alert.isEmpty()) {
            EXPECT_EQ(shown[0].messageText, c.alert);
        }
    }
}

TEST_F(HttpDatasReply, AForcedLogoutLetsItsParticipantsFinishWithTheTokenAndOpensOneLoginWindow)
{
    qm::LogCapture log;
    // Counts the handled replies through their log lines. A 401 that logs out runs no completion,
    // so there is nothing else to wait on for the second request.
    const auto handled = [&] { return log.lines().filter(QStringLiteral("🍺result:")).size(); };
    secrets.write("LOGIN_TOKEN", "tok");
    backend.route("GET", "/api/v1/user/info", envelope({{"code", 401}}, 401));
    QObject owner;
    // The callbacks are kept instead of called, which lets the test decide when the participant
    // has finished.
    std::vector<std::function<void()>> dones;
    std::vector<std::optional<QString>> tokenWhenAsked;
    client->addLogoutParticipant(&owner, [&](std::function<void()> done) {
        // Read at the moment of asking: the participant may still need the token for its last
        // requests, so it must not be gone yet.
        tokenWhenAsked.push_back(secrets.read("LOGIN_TOKEN"));
        dones.push_back(std::move(done));
    });

    client->request("/user/info", Method::Get);
    ASSERT_TRUE(qm::EventPump::until([&] { return dones.size() == 1; }));
    EXPECT_EQ(tokenWhenAsked, std::vector<std::optional<QString>>{QString("tok")});
    EXPECT_EQ(logins.shown, 0) << "the login waits for the participant";

    // A call made meanwhile still carries the token; its 401 belongs to the same logout.
    client->request("/user/info", Method::Get);
    ASSERT_TRUE(qm::EventPump::until([&] { return handled() == 2; }));
    EXPECT_EQ(backend.requests().at(1).header("Authorization"), QByteArray("Bearer tok"));
    // The second 401 arrives while the logout is waiting, and the participant must not be asked
    // again.
    EXPECT_EQ(dones.size(), 1u);

    // The last outstanding participant completes the logout on the spot, with no turn of the event
    // loop. The envelope had no message, so the login window gets the default reason.
    dones[0]();
    EXPECT_FALSE(secrets.read("LOGIN_TOKEN"));
    EXPECT_EQ(logins.reasons, QStringList{"登录已失效，请重新登录"});

    // A participant that does not answer holds the logout back for 2 s at most; the backend's
    // message is the reason given.
    secrets.write("LOGIN_TOKEN", "tok2");
    backend.route("GET", "/api/v1/user/info", envelope({{"code", 401}, {"message", "账号已在别处登录"}}, 401));
    client->request("/user/info", Method::Get);
    ASSERT_TRUE(qm::EventPump::until([&] { return dones.size() == 2; }));
    // At 1.9 s the count is still the 1 of the first logout; at 2.0 s the second goes ahead
    // without the participant.
    executor.advance(1.9);
    EXPECT_EQ(logins.shown, 1);
    executor.advance(0.1);
    EXPECT_EQ(logins.reasons, (QStringList{"登录已失效，请重新登录", "账号已在别处登录"}));
    EXPECT_FALSE(secrets.read("LOGIN_TOKEN"));
    // An answer that comes after the time limit is ignored and must not open a third window.
    dones[1]();
    EXPECT_EQ(logins.shown, 2);
}
