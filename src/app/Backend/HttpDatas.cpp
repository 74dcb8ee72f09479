/*
 * Carries JSON calls to the backend and resume uploads to the model service over one
 * QNetworkAccessManager. A call is built into a shared `Pending`, sent on the manager's thread,
 * watched by a stall timer, and judged once in handleResponse, which ends it through its
 * completion, a delayed alert or the forced logout. Completions may destroy the client, so code
 * that goes on after one works from local copies and the weak `alive_` flag. Uploads take a
 * separate path with their own token and without alerts. The base URL and login token are read
 * afresh for each call, so a change applies to the next one.
 */
#include "app/Backend/HttpDatas.h"

#include "app/Backend/JsonFields.h"
#include "app/Backend/JsonText.h"
#include "platform/defaults/AppConfig.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/BoundedWait.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/log/Masking.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/OnScreen.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkInformation>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#ifndef QM_APP_VERSION
// An empty version makes commonHeaders send "1.0".
#define QM_APP_VERSION ""
#endif

namespace {

const QString kBaseOverrideKey = QStringLiteral("fuwuqi_key");
// The only failure text an upload's completion gets; the precise reason goes to the log.
const QString kUploadFailed = QStringLiteral("请求失败");

QByteArray verb(HttpDatas::Method method)
{
    switch (method) {
    case HttpDatas::Method::Get: return "GET";
    case HttpDatas::Method::Post: return "POST";
    case HttpDatas::Method::Put: return "PUT";
    case HttpDatas::Method::Delete: return "DELETE";
    }
    return "GET";
}

// The match is case-sensitive and needs the scheme at the very start; any other text is appended
// to the base.
bool isFullUrl(const QString& path)
{
    return path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
}

// A parameter value as it goes into a query string.
QString queryText(const QJsonValue& value)
{
    switch (value.type()) {
    // Null and undefined become empty text, so their key stays in the query as "key=". Numbers,
    // arrays and objects go in as rendered JSON.
    case QJsonValue::String: return value.toString();
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QJsonValue::Null:
    case QJsonValue::Undefined: return QString();
    default: return QString::fromUtf8(JsonText::render(value));
    }
}

// Form encoding: "key=value" pairs, percent-escaped, joined with "&", keys in sorted order.
QString formEncode(const QJsonObject& parameters)
{
    // Keys and values are escaped separately, so an "&" or "=" inside a value cannot split a pair:
    // {"b": "x&y", "a": true} becomes "a=1&b=x%26y".
    QStringList pairs;
    for (auto it = parameters.begin(); it != parameters.end(); ++it) {
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '='
                                     + QUrl::toPercentEncoding(queryText(it.value())));
    }
    return pairs.join(QLatin1Char('&'));
}

bool usableUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// Failures below the HTTP layer (connection, TLS, proxy, redirects): no reply to read.
bool isTransportError(QNetworkReply::NetworkError error)
{
    // Relies on the numeric order of Qt's error codes: connection and proxy errors come before
    // ContentAccessDenied, the first of the errors that stand for an HTTP status.
    return error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

QString statusText(int status, const QNetworkReply* reply)
{
    // HTTP/2 replies have no reason phrase, so a 502 there reads "HTTP 502".
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    return reason.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : reason;
}

int defaultPort(const QString& scheme)
{
    return scheme == QLatin1String("https") ? 443 : 80;
}

} // namespace

QString& apiBaseURL()
{
    // Built on the first call. The caller gets a reference to this one string, so assigning
    // through it changes the base of later requests; those already built keep their URL.
    static QString base = QStringLiteral("https://") + qm::AppConfig::shared().chinaBackendHost + QStringLiteral("/api/v1");
    return base;
}

// One backend call from the moment it is built until its reply has been handled.
struct HttpDatas::Pending {
    QString path;
    QString urlText; // base + path, before any query
    QNetworkRequest request;
    QByteArray verb;
    QByteArray body;
    int timeoutSeconds = kDefaultTimeoutSeconds;
    Completion completion;
    TransientFailures transientFailures = TransientFailures::Alerted;
    QByteArray sentAuthorization; // the login token the request carried, as its header; empty: none
    // Set by send and cleared once the reply is handled; the time-out does nothing while it is
    // null.
    QNetworkReply* reply = nullptr;
    qm::WorkItemPtr timeout;
    // Set just before the abort, so that handleResponse can tell a time-out from other cancelled
    // transfers.
    bool timedOut = false;
};

HttpDatas::HttpDatas(Collaborators collaborators)
    : c_(std::move(collaborators)), nam_(std::make_unique<QNetworkAccessManager>()), alive_(std::make_shared<bool>(true))
{
    // Filled in here so that handleResponse can call it without checking for an empty function.
    if (!c_.isOffline)
        c_.isOffline = &HttpDatas::desktopIsOffline;
}

bool HttpDatas::desktopIsOffline()
{
    // Loaded once, on first use; without a backend for this desktop nothing is known.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return false;
    const auto reachability = info->reachability();
    // An unknown state or a site-only network does not count as offline.
    return reachability == QNetworkInformation::Reachability::Disconnected
        || reachability == QNetworkInformation::Reachability::Local;
}

HttpDatas::~HttpDatas()
{
    // This is the only lasting strong reference, so every weak copy held by a delayed callback
    // expires here and the callback returns before touching the client.
    alive_.reset();
}

HttpDatas& HttpDatas::shared()
{
    // The static is a pointer that is never deleted, so the client's destructor does not run at
    // process exit, when the collaborators may be going away too.
    static HttpDatas* instance = [] {
        auto* client = new HttpDatas({qm::UserDefaults::standard(), qm::SecretStore::shared(), qm::MainQueue::shared(),
                                      qm::AlertPresenter::shared(), qm::LoginWindows::shared(),
                                      QStringLiteral("https://") + qm::AppConfig::shared().modelServiceHost,
                                      QStringLiteral(QM_APP_VERSION)});
        // Replies are handled on the main thread, whoever asked first.
        if (auto* app = QCoreApplication::instance(); app && client->nam_->thread() != app->thread())
            client->nam_->moveToThread(app->thread());
        // The reachability backend starts watching once the first window is on screen, so that it
        // knows the state by the time a request fails.
        if (auto* app = QCoreApplication::instance())
            qm::OnScreen::whenAWindowIsShown(app, [] { desktopIsOffline(); });
        return client;
    }();
    return *instance;
}

QString HttpDatas::currentBase() const
{
    // Any stored string wins, even an empty one; apiBaseURL() counts only when the setting holds
    // none.
    if (auto override = c_.defaults.string(kBaseOverrideKey))
        return *override;
    return apiBaseURL();
}

const QString HttpDatas::loginTokenKey = QStringLiteral("LOGIN_TOKEN");
const QString HttpDatas::loginExpiredText = QStringLiteral("登录已失效，请重新登录");
const QString HttpDatas::userInfoKey = QStringLiteral("userInfo");

std::optional<QString> HttpDatas::loginToken() const
{
    return c_.secrets.read(loginTokenKey);
}

bool HttpDatas::storeLoginToken(const QString& token)
{
    return c_.secrets.write(loginTokenKey, token);
}

bool HttpDatas::removeLoginToken()
{
    return c_.secrets.remove(loginTokenKey);
}

HttpDatas::Headers HttpDatas::commonHeaders(const QString& platform) const
{
    const QString version = c_.version.isEmpty() ? QStringLiteral("1.0") : c_.version;
    Headers headers{
        {"Version", version.toUtf8()},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"platform", platform.toUtf8()},
        {"lan", "zh-Hans"},
    };
    // An empty stored token still adds the header, because only a missing token skips it.
    if (auto token = loginToken())
        headers.append({"Authorization", "Bearer " + token->toUtf8()});
    return headers;
}

bool HttpDatas::mayCarryToken(const QUrl& url) const
{
    const QUrl base(currentBase());
    if (!usableUrl(base) || !usableUrl(url))
        return false;
    return url.scheme() == base.scheme() && url.host() == base.host()
        && url.port(defaultPort(url.scheme())) == base.port(defaultPort(base.scheme()));
}

void HttpDatas::request(const QString& path, Method method, const std::optional<QJsonObject>& parameters,
                        Completion completion)
{
    request(path, method, parameters, std::nullopt, std::move(completion));
}

void HttpDatas::request(const QString& path, Method method, const std::optional<QJsonObject>& parameters,
                        std::optional<int> timeoutSeconds, Completion completion)
{
    request(path, method, parameters, timeoutSeconds, TransientFailures::Alerted, std::move(completion));
}

void HttpDatas::request(const QString& path, Method method, const std::optional<QJsonObject>& parameters,
                        std::optional<int> timeoutSeconds, TransientFailures transientFailures, Completion completion)
{
    // Shared because the posted call and the finished handler each need it after this method has
    // returned.
    auto pending = std::make_shared<Pending>();
    pending->transientFailures = transientFailures;
    pending->path = path;
    pending->urlText = isFullUrl(path) ? path : currentBase() + path;
    pending->verb = verb(method);
    pending->timeoutSeconds = timeoutSeconds.value_or(kDefaultTimeoutSeconds);
    pending->completion = std::move(completion);

    qm::Log::line(QStringLiteral("🚀url:") + pending->urlText);
    // Masking applies only to the logged copy; the query or body below is built from the untouched
    // parameters.
    const QJsonObject shown = qm::Masking::maskMembers(parameters.value_or(QJsonObject()),
                                                       {QStringLiteral("password"), QStringLiteral("code"),
                                                        QStringLiteral("data")})
                                  .toObject();
    qm::Log::line(QStringLiteral("params:") + QString::fromUtf8(JsonText::render(shown)));

    QUrl url(pending->urlText);
    if (!usableUrl(url)) {
        // Posted rather than called directly, so the completion does not run inside the caller's
        // own request(). The empty alert text means that only the completion and the log hear of
        // it.
        post([this, pending] { fail(*pending, QStringLiteral("无效的URL：") + pending->urlText, QString()); });
        return;
    }
    if (method == Method::Get) {
        if (parameters && !parameters->isEmpty()) {
            // A query already in the path is kept and extended: "/list?page=1" with {"all": true}
            // ends as "page=1&all=1". Taking it fully encoded keeps its existing escapes intact.
            const QString existing = url.query(QUrl::FullyEncoded);
            url.setQuery((existing.isEmpty() ? QString() : existing + QLatin1Char('&')) + formEncode(*parameters));
        }
    } else if (parameters) {
        // An empty object is still sent as a JSON body; only absent parameters leave the body
        // empty.
        pending->body = JsonText::render(*parameters);
    }

    QNetworkRequest request(url);
    const bool withToken = mayCarryToken(url);
    for (const auto& [name, value] : commonHeaders(QStringLiteral("macOS_WebSite"))) {
        if (name == "Authorization" && !withToken)
            continue;
        request.setRawHeader(name, value);
    }
    // Remembers what was really sent, so that logout can later compare it with the stored token.
    // It is empty when the header was left out above.
    pending->sentAuthorization = request.rawHeader("Authorization");
    // The token must not follow a redirect to another server either.
    if (withToken && loginToken())
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    pending->request = request;

    // A QNetworkAccessManager may only be used from the thread it lives on, so calls from other
    // threads are queued over to it.
    if (QThread::currentThread() == nam_->thread())
        send(pending);
    else
        post([this, pending] { send(pending); });
}

void HttpDatas::post(std::function<void()> fn)
{
    // With nam_ as the context object, a queued call is discarded if the manager is destroyed
    // first, so `fn` cannot run on a dead client.
    QMetaObject::invokeMethod(nam_.get(), std::move(fn), Qt::QueuedConnection);
}

void HttpDatas::send(std::shared_ptr<Pending> pending)
{
    QNetworkReply* reply = nam_->sendCustomRequest(pending->request, pending->verb, pending->body);
    pending->reply = reply;
    // Armed before any progress arrives, so that connecting is covered by the limit as well.
    armTimeout(pending);
    // Any progress restarts the time-out: it limits how long the transfer may stall.
    auto progress = [this, weak = std::weak_ptr<Pending>(pending)] {
        if (auto p = weak.lock())
            armTimeout(p);
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply, progress);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, progress);
    // This handler holds the strong reference that keeps `pending` alive during the transfer; the
    // progress and time-out lambdas hold weak ones so as not to prolong it.
    QObject::connect(reply, &QNetworkReply::finished, nam_.get(), [this, pending] { finished(pending); });
}

void HttpDatas::armTimeout(const std::shared_ptr<Pending>& pending)
{
    // The old timer must go before a new one starts, or it would cut off a transfer that is still
    // moving. With a limit of 30 s and the last progress at 20 s, the call is aborted at 50 s.
    if (pending->timeout)
        pending->timeout->cancel();
    pending->timeout = c_.mainExecutor.after(
        pending->timeoutSeconds, [alive = std::weak_ptr<bool>(alive_), weak = std::weak_ptr<Pending>(pending)] {
            auto p = weak.lock();
            if (!alive.lock() || !p || !p->reply || p->reply->isFinished())
                return;
            // The order matters: abort() emits finished() straight away, so handleResponse runs
            // inside it and already needs the flag.
            p->timedOut = true;
            p->reply->abort();
        });
}

void HttpDatas::finished(const std::shared_ptr<Pending>& pending)
{
    if (pending->timeout)
        pending->timeout->cancel();
    QNetworkReply* reply = pending->reply;
    // Deleted later because this runs inside the reply's own finished signal, and its body is
    // still to be read below.
    reply->deleteLater();
    handleResponse(*pending, reply);
    pending->reply = nullptr;
}

void HttpDatas::handleResponse(const Pending& pending, QNetworkReply* reply)
{
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);

    // Must come first: an aborted reply reports a cancelled operation, which would otherwise get
    // the general failure text below.
    if (pending.timedOut) {
        failTransiently(pending, QStringLiteral("请求超时"), QStringLiteral("请求超时，请重试"));
        return;
    }
    // Qt reports HTTP 4xx and 5xx as errors too, but those carry a status and go on to have their
    // body read. Without a status there is no HTTP answer to judge.
    if (isTransportError(error) || !statusAttribute.isValid()) {
        QString alert;
        switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            alert = QStringLiteral("无法连接到服务器，请稍后再试");
            break;
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::TemporaryNetworkFailureError:
            alert = QStringLiteral("网络未连接，请检查你的网络设置");
            break;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::UnknownNetworkError:
            // Offline, a name cannot be looked up; Qt reports no error of its own for that.
            alert = c_.isOffline() ? QStringLiteral("网络未连接，请检查你的网络设置")
                                   : QStringLiteral("请求失败：") + reply->errorString();
            break;
        case QNetworkReply::TimeoutError:
            alert = QStringLiteral("请求超时，请重试");
            break;
        default:
            alert = QStringLiteral("请求失败：") + reply->errorString();
            break;
        }
        // The completion gets Qt's raw error text, while the user sees the worded alert.
        failTransiently(pending, reply->errorString(), alert);
        return;
    }

    const int status = statusAttribute.toInt();
    // Calls marked `Alerted` skip this and have their body read: a 503 whose envelope has code 7
    // ends as `Refused` with the backend's message.
    if (status >= 500 && status < 600 && pending.transientFailures == TransientFailures::ToCaller) {
        // The server could not serve the call this time, whatever its body says.
        failTransiently(pending, statusText(status, reply), QString());
        return;
    }
    const ReplyReading reading = readReply(status, statusText(status, reply), QUrl(pending.urlText).path(), reply->readAll());
    if (!reading.resultLog.isEmpty())
        qm::Log::line(QStringLiteral("🍺result:") + reading.resultLog);

    switch (reading.outcome) {
    case ReplyReading::Outcome::Logout:
        logout(pending, reading.message);
        return;
    case ReplyReading::Outcome::Failed:
        // An empty body, an error page: nothing the caller could read, and nothing to alert about.
        fail(pending, reading.message, QString());
        return;
    case ReplyReading::Outcome::Success:
        if (pending.completion)
            pending.completion(ResponseState::Success, reading.json, std::nullopt);
        return;
    case ReplyReading::Outcome::Refused:
        break;
    }

    // Copied before the completion runs, because the completion may destroy this client; after
    // that no member may be touched. The executor is referenced directly since it belongs to
    // someone else.
    std::weak_ptr<bool> alive = alive_;
    qm::Executor& executor = c_.mainExecutor;
    const QString message = reading.message;
    if (pending.completion)
        pending.completion(ResponseState::Refused, reading.json, message);
    if (!message.isEmpty() && !alive.expired()) {
        // The client may also go away during the delay, so the flag is checked again when the
        // alert is due.
        executor.after(0.25, [this, alive, message] {
            if (alive.lock())
                showMessageAlert(message);
        });
    }
}

HttpDatas::ReplyReading HttpDatas::readReply(int status, const QString& statusText, const QString& urlPath,
                                             const QByteArray& body)
{
    // Starts out as `Failed`; branches that leave the outcome alone rely on that.
    ReplyReading reading;
    const bool success = status >= 200 && status < 300;
    QString parseError;
    reading.json = JsonText::parse(body, &parseError);
    // A body that is not JSON ends as `Failed` whatever the status, so a 401 with an HTML page
    // does not start a logout. The result log stays empty.
    if (!reading.json) {
        reading.message = success ? QStringLiteral("无法解析返回数据：") + parseError : statusText;
        return reading;
    }

    // Only the logged copy is masked; `reading.json` keeps the real values for the caller.
    QJsonValue shown = qm::Masking::maskMembers(*reading.json, {QStringLiteral("token")});
    if (shown.isObject() && urlPath.endsWith(QLatin1String("/ai/token"))) {
        QJsonObject o = shown.toObject();
        if (o.contains(QStringLiteral("data")))
            o.insert(QStringLiteral("data"), qm::Masking::mask());
        shown = o;
    }
    reading.resultLog = QString::fromUtf8(JsonText::render(shown, true));

    // A reply that is not an object gives an empty envelope, hence no code and no message.
    const QJsonObject envelope = reading.json->toObject();
    const QJsonValue messageValue = envelope.value(QStringLiteral("message"));
    const std::optional<qint64> code = JsonFields::looseInteger(envelope.value(QStringLiteral("code")));

    // Tested before the code, so a 401 logs out even if its envelope says code 0.
    if (status == 401) {
        reading.outcome = ReplyReading::Outcome::Logout;
        reading.message = messageValue.isString() ? messageValue.toString() : QString();
    } else if (!code && !success) {
        // An error status without a code, such as a 404 with {"error": "x"}, is not a backend
        // envelope. The status text becomes the reason and the JSON is dropped.
        reading.message = statusText;
        reading.json.reset();
    } else if (code.value_or(0) == 0) {
        // A missing code counts as 0 here, which only a 2xx reply can reach, so a bare JSON array
        // with status 200 is a success.
        reading.outcome = ReplyReading::Outcome::Success;
    } else {
        reading.outcome = ReplyReading::Outcome::Refused;
        reading.message = messageValue.isString() ? messageValue.toString() : QString();
    }
    return reading;
}

void HttpDatas::fail(const Pending& pending, const QString& description, const QString& alertText)
{
    qm::Log::line(QStringLiteral("请求错误: ") + description);
    // Taken before the completion for the same reason as in handleResponse: the client may be gone
    // when it returns.
    std::weak_ptr<bool> alive = alive_;
    qm::Executor& executor = c_.mainExecutor;
    if (pending.completion)
        pending.completion(ResponseState::Failed, std::nullopt, description);
    if (alertText.isEmpty() || alive.expired())
        return;
    executor.after(0.25, [this, alive, alertText, url = pending.urlText] {
        if (alive.lock())
            showErrorAlert(alertText, url);
    });
}

void HttpDatas::failTransiently(const Pending& pending, const QString& description, const QString& alertText)
{
    // An alerted call ends like any other failure. Otherwise `alertText` is dropped and the caller
    // decides from `Unanswered` whether to try again.
    if (pending.transientFailures == TransientFailures::Alerted) {
        fail(pending, description, alertText);
        return;
    }
    qm::Log::line(QStringLiteral("请求错误: ") + description);
    if (pending.completion)
        pending.completion(ResponseState::Unanswered, std::nullopt, description);
}

void HttpDatas::addLogoutParticipant(QObject* owner, LogoutParticipant participant)
{
    // The QPointer of a destroyed owner reads as null; clearing such entries on each addition
    // keeps the list from growing.
    std::erase_if(logoutParticipants_, [](const LogoutEntry& e) { return !e.owner; });
    logoutParticipants_.push_back(LogoutEntry{owner, std::move(participant)});
}

void HttpDatas::logout(const Pending& pending, const QString& message)
{
    // One login window per logout: the 401s of calls made meanwhile, and of calls that carried a
    // token that has been dropped or replaced since, belong to a logout that happened already.
    if (loggingOut_)
        return;
    // A call sent without a token has nothing to compare, so its 401 does start a logout. A call
    // sent with token A whose 401 arrives after a login with token B is ignored.
    if (!pending.sentAuthorization.isEmpty()) {
        const std::optional<QString> stored = loginToken();
        if (!stored || "Bearer " + stored->toUtf8() != pending.sentAuthorization)
            return;
    }
    loggingOut_ = true;
    std::erase_if(logoutParticipants_, [](const LogoutEntry& e) { return !e.owner; });
    std::vector<LogoutParticipant> participants;
    for (const LogoutEntry& e : logoutParticipants_) {
        // The owner is checked when the participant is called, not when it is collected. If it has
        // gone, done() is reported at once, so the logout need not wait out its limit.
        participants.push_back([owner = e.owner, participant = e.participant](std::function<void()> done) {
            if (owner)
                participant(std::move(done));
            else
                done();
        });
    }
    // Those who still need the token (a running interview's final report) finish first.
    const QString reason = message.isEmpty() ? loginExpiredText : message;
    qm::waitForAll(c_.mainExecutor, logoutWaitSeconds, participants, [this, alive = std::weak_ptr<bool>(alive_), reason] {
        if (!alive.lock())
            return;
        // Token and user record go before the window opens, so a new login cannot be wiped by this
        // one. Once `loggingOut_` is false, late 401s of calls that carried the old token are
        // stopped by the comparison above.
        c_.secrets.remove(loginTokenKey);
        c_.defaults.remove(userInfoKey);
        loggingOut_ = false;
        c_.loginWindows.showLoginClosingOthers(reason);
    });
}

void HttpDatas::showMessageAlert(const QString& message)
{
    qm::Alert alert;
    alert.messageText = message;
    alert.iconName = QStringLiteral("logo");
    c_.alerts.present(alert);
}

void HttpDatas::showErrorAlert(const QString& text, const QString& url)
{
    qm::Alert alert;
    alert.messageText = text;
    // The address of the failed call appears as the secondary text, which refusal messages do
    // without.
    alert.informativeText = url;
    alert.iconName = QStringLiteral("logo");
    c_.alerts.present(alert);
}

// ---- Resume upload ------------------------------------------------------------------------------

QByteArray HttpDatas::quotedFileName(const QString& fileName)
{
    // A raw quote would end the name early and a line break would end the header line. The name
    // a"b.docx becomes "a%22b.docx" with its outer quotes; all other UTF-8 bytes pass unchanged.
    QByteArray out;
    for (const char ch : fileName.toUtf8()) {
        switch (ch) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out += ch; break;
        }
    }
    return '"' + out + '"';
}

void HttpDatas::uploadFile(const QUrl& fileUrl, const QString& token, Completion completion)
{
    post([this, fileUrl, token, completion = std::move(completion)] { sendUpload(fileUrl, token, completion); });
}

QHttpMultiPart* HttpDatas::buildUploadForm(QFile* file, const QString& fileName)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=" + quotedFileName(fileName));
    filePart.setRawHeader("Content-Type", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    filePart.setBodyDevice(file);
    // The part only points to the file, which must stay open while it is sent. As a child of the
    // form, it lives exactly as long as the form does.
    file->setParent(form);
    QHttpPart purposePart;
    purposePart.setRawHeader("Content-Disposition", "form-data; name=\"purpose\"");
    purposePart.setBody("file-extract");
    form->append(filePart);
    form->append(purposePart);
    return form;
}

void HttpDatas::sendUpload(const QUrl& fileUrl, const QString& token, const Completion& completion)
{
    // Has no parent until the form takes it over, so the failure branch must delete it itself.
    auto* file = new QFile(fileUrl.toLocalFile());
    if (!fileUrl.isLocalFile() || !file->open(QIODevice::ReadOnly)) {
        qm::Log::line(QStringLiteral("❌ 上传失败：") + (fileUrl.isLocalFile() ? file->errorString() : fileUrl.toString()));
        delete file;
        if (completion)
            completion(ResponseState::Failed, std::nullopt, kUploadFailed);
        return;
    }
    // The file is streamed from disk, so its size does not matter.
    QHttpMultiPart* form = buildUploadForm(file, QFileInfo(fileUrl.toLocalFile()).fileName());
    QNetworkRequest request(QUrl(c_.uploadBase + QStringLiteral("/compatible-mode/v1/files")));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // The token, like the login token, must not follow a redirect to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkReply* reply = nam_->post(request, form);
    // Completes the ownership chain of reply, form and file: deleting the reply in
    // handleUploadResult frees all three, and not before the transfer has ended.
    form->setParent(reply);
    QObject::connect(reply, &QNetworkReply::finished, nam_.get(),
                     [this, reply, completion] { handleUploadResult(reply, completion); });
}

void HttpDatas::handleUploadResult(QNetworkReply* reply, const Completion& completion)
{
    reply->deleteLater();
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    QString failure;
    std::optional<QJsonValue> json;
    // An HTTP error status is not a transport error here, so it goes to readUploadReply, which
    // words the failure from the status.
    if (isTransportError(reply->error()) || !statusAttribute.isValid())
        failure = reply->errorString();
    else
        json = readUploadReply(statusAttribute.toInt(),
                               reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(), reply->readAll(),
                               failure);
    if (!json) {
        qm::Log::line(QStringLiteral("❌ 上传失败：") + failure);
        if (completion)
            completion(ResponseState::Failed, std::nullopt, kUploadFailed);
        return;
    }
    qm::Log::line(QStringLiteral("✅ 上传成功：") + QString::fromUtf8(JsonText::render(*json)));
    // Success passes an empty string as the message, whereas a successful backend call passes
    // none.
    if (completion)
        completion(ResponseState::Success, json, QString());
}

std::optional<QJsonValue> HttpDatas::readUploadReply(int status, const QString& reasonPhrase, const QByteArray& body,
                                                     QString& failure)
{
    // The body of an error reply is ignored; the reason is built from the status and its phrase,
    // as in "HTTP 401 Unauthorized".
    if (status < 200 || status >= 300) {
        failure = QStringLiteral("HTTP %1 ").arg(status) + reasonPhrase;
        return std::nullopt;
    }
    QString parseError;
    auto json = JsonText::parse(body, &parseError);
    if (!json)
        failure = parseError;
    return json;
}
