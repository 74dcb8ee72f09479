// How requests are built: URL, headers, token, parameters, and what reaches the log.
#include "BackendTestSupport.h"

#include "platform/log/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>
#include <thread>

using qm::FakeBackend;
using Method = HttpDatas::Method;

namespace {

// The order is part of the check, because the arriving headers are compared with this list as a
// whole. Authorization has to stay last: the test drops the last entry when no token is stored.
const QList<QByteArray> kCommonHeaderNames{"Version", "Accept", "Content-Type", "platform", "lan", "Authorization"};

// The common headers as they arrived, in arrival order (the HTTP stack adds its own around them).
QList<QByteArray> commonHeadersSent(const FakeBackend::Request& request)
{
    QList<QByteArray> names;
    for (const auto& name : request.headerNames()) {
        // The comparison is exact, letter case included, so a header sent as "Platform" would be
        // missing from the result.
        if (kCommonHeaderNames.contains(name))
            names << name;
    }
    return names;
}

} // namespace

using HttpDatasRequest = ClientFixture;

TEST_F(HttpDatasRequest, BuildsTheUrlFromTheOverrideTheApiBaseOrAFullUrl)
{
    backend.route("GET", "/api/v1/user/info", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    FakeBackend other;
    other.route("GET", "/meeting-network.json", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));

    struct Case {
        const char* name;
        // Removing the setting differs from storing an empty text: only without the setting does
        // the API base take over.
        std::optional<QString> override; // nothing: the setting is removed
        QString apiBase;
        QString path;
        FakeBackend* server;
        QByteArray expectedPath;
    };
    // This value lives outside the fixture and would leak into later tests, so it is put back at
    // the end.
    const QString savedBase = apiBaseURL();
    // Base and path are joined as plain text. A base ending in "/" and a path starting with one
    // give "/api/v1//user/info", and "/api" with "v1/user/info" gives "/apiv1/user/info". A full
    // URL is used unchanged.
    const Case cases[] = {
        {"override + path", backend.baseUrl() + "/api/v1", "https://unused.example/api/v1", "/user/info", &backend, "/api/v1/user/info"},
        {"api base + path", std::nullopt, backend.baseUrl() + "/api/v1", "/user/info", &backend, "/api/v1/user/info"},
        {"full url ignores the base", backend.baseUrl() + "/api/v1", "", other.baseUrl() + "/meeting-network.json", &other, "/meeting-network.json"},
        {"no slash is removed", backend.baseUrl() + "/api/v1/", "", "/user/info", &backend, "/api/v1//user/info"},
        {"no slash is added", backend.baseUrl() + "/api", "", "v1/user/info", &backend, "/apiv1/user/info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.override)
            defaults.setString("fuwuqi_key", *c.override);
        else
            defaults.remove("fuwuqi_key");
        // The function returns a reference, so assigning to the call replaces the base itself.
        apiBaseURL() = c.apiBase;
        c.server->clearRequests();
        call(c.path);
        const auto requests = c.server->requests();
        // Exactly one request on the expected server also shows that nothing was sent twice.
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].path, c.expectedPath);
    }
    apiBaseURL() = savedBase;
}

TEST_F(HttpDatasRequest, AnUnusableUrlFailsWithoutAnAlert)
{
    defaults.setString("fuwuqi_key", ""); // a stored empty base is used as it is: "/user/info" alone
    const CallResult result = call("/user/info");
    EXPECT_EQ(result.state, ResponseState::Failed);
    EXPECT_FALSE(result.reply);
    // Unlike a refused connection, which alerts after 0.25 s, a URL that can't be requested stays
    // without an alert even after a full second.
    executor.advance(1);
    EXPECT_TRUE(alerts.alerts().empty());
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST_F(HttpDatasRequest, SendsTheCommonHeadersInOrderWithTheTokenOnlyWhenStored)
{
    backend.route("GET", "/api/v1/user/info", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    struct Case {
        const char* name;
        std::optional<QString> token;
        QString version;
        QByteArray expectedVersion;
        std::optional<QByteArray> expectedAuthorization;
    };
    // An empty version is replaced by "1.0". An empty token still counts as stored, so its header
    // is sent; only a removed token leaves the header out.
    const Case cases[] = {
        {"no token", std::nullopt, "9.8.7", "9.8.7", std::nullopt},
        {"token", "tok-1", "9.8.7", "9.8.7", QByteArray("Bearer tok-1")},
        // Header values lose their trailing blank on the wire; the header is still sent.
        {"empty token", "", "9.8.7", "9.8.7", QByteArray("Bearer")},
        {"no version string", std::nullopt, "", "1.0", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token)
            secrets.write("LOGIN_TOKEN", *c.token);
        else
            secrets.remove("LOGIN_TOKEN");
        // The version is handed over at construction, so each row needs a new client. The token is
        // looked up in the secrets, which the new client shares.
        client = makeClient(c.version);
        backend.clearRequests();
        call("/user/info");
        const auto requests = backend.requests();
        ASSERT_EQ(requests.size(), 1);
        const auto& r = requests[0];
        QList<QByteArray> expected = kCommonHeaderNames;
        // Authorization is the last name in the list, so removing the last entry leaves the five
        // headers sent without a token.
        if (!c.expectedAuthorization)
            expected.removeLast();
        EXPECT_EQ(commonHeadersSent(r), expected);
        EXPECT_EQ(r.header("Version"), c.expectedVersion);
        EXPECT_EQ(r.header("Accept"), QByteArray("application/json"));
        EXPECT_EQ(r.header("Content-Type"), QByteArray("application/json"));
        EXPECT_EQ(r.header("platform"), QByteArray("macOS_WebSite"));
        EXPECT_EQ(r.header("lan"), QByteArray("zh-Hans"));
        EXPECT_EQ(r.header("Authorization"), c.expectedAuthorization);
    }
}

TEST_F(HttpDatasRequest, CommonHeadersTakeTheCallersPlatform)
{
    secrets.write("LOGIN_TOKEN", "tok-2");
    const auto headers = client->commonHeaders("4");
    ASSERT_EQ(headers.size(), 6);
    // Positions follow the order of the common headers, counted from 0: platform is 3 and
    // Authorization is 5. The caller's "4" takes the place of the usual platform value.
    EXPECT_EQ(headers[3], qMakePair(QByteArray("platform"), QByteArray("4")));
    EXPECT_EQ(headers[5], qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok-2")));
}

TEST_F(HttpDatasRequest, TheLoginTokenIsStoredAndRemovedThroughTheClient)
{
    // The names are pinned because stored logins are found by them: with another name an existing
    // login would no longer be seen.
    EXPECT_EQ(HttpDatas::loginTokenKey, "LOGIN_TOKEN");
    EXPECT_EQ(HttpDatas::userInfoKey, "userInfo");
    ASSERT_TRUE(client->storeLoginToken("tok-9"));
    EXPECT_EQ(secrets.read("LOGIN_TOKEN"), QString("tok-9"));
    // The same client picks up the new token at once, and after the removal below it is back to
    // five headers.
    EXPECT_EQ(client->commonHeaders("4").last(), qMakePair(QByteArray("Authorization"), QByteArray("Bearer tok-9")));
    ASSERT_TRUE(client->removeLoginToken());
    EXPECT_FALSE(secrets.read("LOGIN_TOKEN"));
    EXPECT_EQ(client->commonHeaders("4").size(), 5);
}

TEST_F(HttpDatasRequest, TheTokenGoesOnlyToTheApiBasesServer)
{
    secrets.write("LOGIN_TOKEN", "tok-3");
    FakeBackend elsewhere; // same host, another port: another server
    backend.route("GET", "/api/v1/user/info", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    backend.route("GET", "/static/list.json", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    elsewhere.route("GET", "/meeting-network.json", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));

    call("/user/info");
    // This path lies outside "/api/v1" but on the same server. The token still goes along, because
    // the server decides and not the path.
    call(backend.baseUrl() + "/static/list.json");
    call(elsewhere.baseUrl() + "/meeting-network.json");

    const auto own = backend.requests();
    ASSERT_EQ(own.size(), 2);
    for (const auto& r : own)
        EXPECT_EQ(r.header("Authorization"), QByteArray("Bearer tok-3")) << r.path.constData();
    ASSERT_EQ(elsewhere.requests().size(), 1);
    EXPECT_FALSE(elsewhere.requests()[0].header("Authorization"));
    EXPECT_TRUE(elsewhere.requests()[0].header("Version")); // the other common headers still go

    // From here on only the decision is asked for and nothing is sent, so the base can name a host
    // that is not there.
    defaults.setString("fuwuqi_key", "https://api.example.com/api/v1");
    struct Case {
        const char* url;
        bool carries;
    };
    // Scheme, host and port must all match the base. Letter case in the host does not matter, and
    // ":443" equals no port for https. In the row with "@", the part before it is user info and
    // the real host is evil.example; in the last row the API host is merely the beginning of a
    // longer name.
    const Case cases[] = {
        {"https://api.example.com/other/path?x=1", true},
        {"https://API.Example.com:443/user", true},
        {"http://api.example.com/user", false},      // plain text
        {"https://api.example.com:8443/user", false}, // another port
        {"https://static.example.com/meeting-network.json", false},
        {"https://api.example.com@evil.example/user", false},
        {"https://api.example.com.evil.example/user", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client->mayCarryToken(QUrl(c.url)), c.carries) << c.url;
}

// No request that carries a credential follows a redirect to another server with it: neither a
// backend call with the login token nor the resume upload with the model service's token.
TEST_F(HttpDatasRequest, NoCredentialFollowsARedirectToAnotherServer)
{
    secrets.write("LOGIN_TOKEN", "tok-4");
    FakeBackend elsewhere;
    // Both methods have a landing route, so a redirect that was followed would succeed and be
    // recorded instead of ending in a 404.
    elsewhere.route("GET", "/landing", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    elsewhere.route("POST", "/landing", FakeBackend::Reply::json(QJsonObject{{"id", "file-1"}}));
    QTemporaryDir dir;
    QFile resume(dir.filePath("resume.docx"));
    ASSERT_TRUE(resume.open(QIODevice::WriteOnly));
    resume.write("resume");
    resume.close();

    struct Case {
        const char* name;
        QByteArray method;
        QByteArray path; // on the backend, which answers with the redirect
        // Hides the different signatures of the two calls, so that one loop can check both.
        std::function<void(HttpDatas::Completion)> send;
    };
    const Case cases[] = {
        {"backend call with the login token", "GET", "/api/v1/user/info",
         [&](HttpDatas::Completion done) { client->request("/user/info", Method::Get, std::nullopt, std::move(done)); }},
        {"upload with the model service's token", "POST", "/compatible-mode/v1/files",
         [&](HttpDatas::Completion done) {
             // The upload takes its token as an argument, unlike the backend call, which uses the
             // stored login token.
             client->uploadFile(QUrl::fromLocalFile(resume.fileName()), "model-token", std::move(done));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        elsewhere.clearRequests();
        // 307 keeps the method and the body: a client that followed it would send all of it again.
        auto redirect = FakeBackend::Reply::text("", 307);
        redirect.headers.append({"Location", (elsewhere.baseUrl() + "/landing").toUtf8()});
        backend.route(c.method, c.path, redirect);

        CallResult result;
        c.send(into(result));
        ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
        // The 307 is taken as the final answer, and its empty body holds no JSON, so the call
        // fails.
        EXPECT_EQ(result.state, ResponseState::Failed);
        // This is the real check: a failed state alone could also come from a redirect that was
        // followed and went wrong.
        EXPECT_TRUE(elsewhere.requests().isEmpty());
    }
}

TEST_F(HttpDatasRequest, GetParametersGoIntoTheQueryOtherMethodsSendAJsonBody)
{
    for (const QByteArray m : {"GET", "POST", "PUT"})
        backend.route(m, "/api/v1/x", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    // The space, "&", "=", "/" and the Chinese character need escaping in a query. Left raw, the
    // "&" would end q after "a b".
    const QJsonObject params{{"page", 2}, {"size", 20}, {"q", "a b&c=d/中"}};

    call("/x", Method::Get, params);
    call("/x", Method::Post, params);
    call("/x", Method::Put);
    call("/x", Method::Get);
    call("/x?fixed=1", Method::Get, QJsonObject{{"page", 3}});

    const auto r = backend.requests();
    ASSERT_EQ(r.size(), 5);
    EXPECT_EQ(r[0].method, "GET");
    // Numbers become text in the query, so 2 arrives as "2". In the JSON body of the POST they
    // stay numbers.
    EXPECT_EQ(r[0].queryItem("page"), QString("2"));
    EXPECT_EQ(r[0].queryItem("size"), QString("20"));
    EXPECT_EQ(r[0].queryItem("q"), QString::fromUtf8("a b&c=d/中"));
    EXPECT_TRUE(r[0].body.isEmpty());

    EXPECT_EQ(r[1].method, "POST");
    EXPECT_TRUE(r[1].query.isEmpty());
    EXPECT_EQ(r[1].json(), QJsonValue(params));

    EXPECT_EQ(r[2].method, "PUT");
    // Without parameters the body is empty and not "{}", yet the Content-Type header is sent all
    // the same.
    EXPECT_TRUE(r[2].body.isEmpty());
    EXPECT_EQ(r[2].header("Content-Type"), QByteArray("application/json"));

    EXPECT_TRUE(r[3].query.isEmpty());
    // A query already in the path is kept and the parameters are added to it: fixed=1 and page=3
    // both arrive.
    EXPECT_EQ(r[4].queryItem("fixed"), QString("1"));
    EXPECT_EQ(r[4].queryItem("page"), QString("3"));
}

TEST_F(HttpDatasRequest, CredentialsNeverReachTheLog)
{
    secrets.write("LOGIN_TOKEN", "bearer-secret-0001");
    backend.route("POST", "/api/v1/user/login",
                  FakeBackend::Reply::json(QJsonObject{
                      {"code", 0},
                      {"data", QJsonObject{{"token", "issued-secret-0002"}, {"user", QJsonObject{{"phone", "13800000000"}}}}}}));
    // Here the data field is itself the credential, with no telling key such as "token" around it.
    backend.route("GET", "/api/v1/ai/token", FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"data", "model-key-0003"}}));

    // Capturing has to begin before the calls, whose lines are checked below.
    qm::LogCapture log;
    // The code and data fields are secrets in this request, although the same names in a reply
    // envelope can be harmless, as with code 0.
    call("/user/login", Method::Post,
         QJsonObject{{"phone", "13800000000"}, {"password", "pw-secret-0004"}, {"code", "sms-0005"}, {"data", "captcha-0006"}});
    call("/ai/token");

    const QString all = log.joined();
    // These lines must be present; with an empty log the search for secrets below would pass
    // without proving anything.
    EXPECT_TRUE(log.contains("🚀url:" + backend.baseUrl() + "/api/v1/user/login"));
    EXPECT_TRUE(log.contains("params:"));
    EXPECT_TRUE(log.contains("13800000000")); // what is not a credential stays readable
    EXPECT_TRUE(log.contains("🍺result:"));
    // The values are unique, so a hit names exactly which credential was written: the stored
    // token, the issued one, the model key or one of the three login fields.
    for (const char* secret : {"bearer-secret-0001", "issued-secret-0002", "model-key-0003", "pw-secret-0004", "sms-0005", "captcha-0006"})
        EXPECT_FALSE(all.contains(secret)) << secret;
}

TEST_F(HttpDatasRequest, MayBeCalledFromAnyThreadAndCompletesOnItsOwn)
{
    backend.route("GET", "/api/v1/user/info", FakeBackend::Reply::json(QJsonObject{{"code", 0}}));
    CallResult result;
    QThread* completedOn = nullptr;
    std::thread caller([&] {
        client->request("/user/info", Method::Get, std::nullopt,
                        [&](ResponseState state, const std::optional<QJsonValue>&, const std::optional<QString>&) {
                            // Only recorded here and compared after the wait, on the test's own
                            // thread. into() does not note the thread, which is why this
                            // completion is written out.
                            completedOn = QThread::currentThread();
                            result.state = state;
                            ++result.calls;
                        });
    });
    // The thread is joined before the event loop runs, so request() must return without waiting
    // for the client's own thread; otherwise the join would hang.
    caller.join();
    ASSERT_TRUE(qm::EventPump::until([&] { return result.calls > 0; }));
    EXPECT_EQ(result.state, ResponseState::Success);
    // The client was built in SetUp on this same thread, so this is the thread its completion
    // belongs to.
    EXPECT_EQ(completedOn, QThread::currentThread());
}
