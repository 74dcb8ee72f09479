#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFile;
class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace qm {
class AlertPresenter;
class Executor;
class LoginWindows;
class SecretStore;
class UserDefaults;
} // namespace qm

// The state a backend call ends in.
enum class ResponseState : int {
    Success = 0, // the backend answered with code 0
    Refused = 1, // the backend answered with another code
    Failed = 2,  // no usable reply
    // No answer from the backend this time (no connection, a time-out, an HTTP 5xx whatever its
    // body), so a later try may succeed. Only calls that leave such failures to their caller end
    // in it (`HttpDatas::TransientFailures::ToCaller`), and no alert is shown for it.
    Unanswered = 3,
};

// The base that backend paths are appended to: "https://" + the backend host + "/api/v1" until the
// line chooser picks another line. One value for the whole process; main thread only.
QString& apiBaseURL();

// The one client through which the application calls its backend (JSON over HTTPS) and uploads
// the user's resume to the model service. It owns what every backend call shares: the common
// headers, the reply envelope, the alerts for refusals and connection failures, and the forced
// logout on HTTP 401.
//
// Requests may be made from any thread. The transfer, the reply handling and every completion
// run on the thread this client was created on (the main thread for `shared()`), as do the
// alerts, the time-outs and the logout.
class HttpDatas {
public:
    enum class Method { Get, Post, Put, Delete };
    using Headers = QList<QPair<QByteArray, QByteArray>>;
    // (state, the whole decoded reply or nothing, a message or nothing). Runs at most once.
    using Completion =
        std::function<void(ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>& message)>;

    static constexpr int kDefaultTimeoutSeconds = 30;
    // How long a forced logout waits for those who still need the login token.
    static constexpr double logoutWaitSeconds = 2.0;
    // What a forced logout says when the backend's reply gives no reason.
    static const QString loginExpiredText; // "登录已失效，请重新登录"

    // What becomes of a call that fails without an answer from the backend (no connection, a
    // time-out, an HTTP 5xx whatever its body).
    enum class TransientFailures {
        Alerted,  // as any failure: `Failed` (or what a 5xx envelope's code says), with the alert
        ToCaller, // `Unanswered` and no alert: the caller tries again by itself
    };
    // Takes part in a forced logout: called before the login token is dropped, with a `done` to
    // call once the token is no longer needed.
    using LogoutParticipant = std::function<void(std::function<void()> done)>;

    struct Collaborators {
        qm::UserDefaults& defaults;       // "fuwuqi_key", "userInfo"
        qm::SecretStore& secrets;         // "LOGIN_TOKEN"
        qm::Executor& mainExecutor;       // alert delays and request time-outs; runs on this client's thread
        qm::AlertPresenter& alerts;
        qm::LoginWindows& loginWindows;   // the forced logout on HTTP 401
        QString uploadBase;               // "https://" + the model-service host
        QString version;                  // the application's short version string
        // True while the computer has no network to reach the backend through; asked on this
        // client's thread after a failed request. Empty: the desktop's network reachability.
        std::function<bool()> isOffline = {};
    };

    explicit HttpDatas(Collaborators collaborators);
    ~HttpDatas();
    HttpDatas(const HttpDatas&) = delete;
    HttpDatas& operator=(const HttpDatas&) = delete;

    // The application's client, created on first use and kept for the life of the process.
    static HttpDatas& shared();

    // Calls the backend. `path` is appended to the base (the "fuwuqi_key" setting when it holds
    // a string, else `apiBaseURL()`), or used alone when it is a full "http://" / "https://" URL.
    // GET parameters go into the query, any other method's into a JSON body. Returns at once.
    void request(const QString& path, Method method, const std::optional<QJsonObject>& parameters,
                 std::optional<int> timeoutSeconds, Completion completion);
    void request(const QString& path, Method method, const std::optional<QJsonObject>& parameters = std::nullopt,
                 Completion completion = {});
    void request(const QString& path, Method method, const std::optional<QJsonObject>& parameters,
                 std::optional<int> timeoutSeconds, TransientFailures transientFailures, Completion completion);

    // Takes part in every forced logout (HTTP 401) for as long as `owner` exists. The token stays
    // stored until each participant is done or `logoutWaitSeconds` have passed; only then is it
    // dropped and the login window opened. On this client's thread.
    void addLogoutParticipant(QObject* owner, LogoutParticipant participant);

    // Uploads one local file to the model service's file endpoint with the given bearer token.
    // Completion: (Success, reply, "") or (Failed, nothing, "请求失败"). Returns at once.
    void uploadFile(const QUrl& fileUrl, const QString& token, Completion completion);

    // The headers every backend call sends, in order: "Version", "Accept", "Content-Type",
    // "platform", "lan", and "Authorization" when a login token is stored. The streaming answer
    // client sends these with its own `platform` value.
    Headers commonHeaders(const QString& platform) const;
    // The settings of a login: the bearer token (in the secret store) and the cached user record.
    static const QString loginTokenKey; // "LOGIN_TOKEN"
    static const QString userInfoKey;   // "userInfo"

    // The stored login token, if any (an empty string is a stored value).
    std::optional<QString> loginToken() const;
    // Keeps the token of a new login for every later call, at once: it never waits for the
    // desktop's secret service (which may be behind a prompt nobody answers), and a quit before
    // the service has taken it keeps it in the user-only settings file.
    bool storeLoginToken(const QString& token);
    // Forgets the login token (logout, account deletion, a login reply without a token) in every
    // store that may hold it; later reads find none at once, without waiting for the secret service.
    bool removeLoginToken();
    // Whether a request to `url` may carry the login token: only requests to the origin (scheme,
    // host and port) of the current API base do.
    bool mayCarryToken(const QUrl& url) const;
    // The base backend paths are appended to for the next request.
    QString currentBase() const;

    // The multipart file name as it goes into the header: quotes, CR and LF percent-encoded.
    static QByteArray quotedFileName(const QString& fileName);

    // How a backend reply that arrived with HTTP `status` ends, read from its body alone.
    struct ReplyReading {
        enum class Outcome { Success, Refused, Failed, Logout };
        Outcome outcome = Outcome::Failed;
        std::optional<QJsonValue> json; // the whole envelope (Success, Refused)
        QString message;                // Refused, Logout: the envelope's "message"; Failed: why
        QString resultLog;              // the reply as the log shows it, credentials masked; empty when not JSON
    };
    // `statusText` names the status in failures; `urlPath` is the request's path (the token
    // reply's "data" is masked too).
    static ReplyReading readReply(int status, const QString& statusText, const QString& urlPath, const QByteArray& body);
    // The model service's reply to an upload: its JSON, or nothing and why in `failure`.
    static std::optional<QJsonValue> readUploadReply(int status, const QString& reasonPhrase, const QByteArray& body,
                                                     QString& failure);

    // Whether the desktop reports no network (no connection, or only the local host). False when
    // it cannot tell.
    static bool desktopIsOffline();

private:
    struct Shared;
    struct Pending;

    void send(std::shared_ptr<Pending> pending);
    void armTimeout(const std::shared_ptr<Pending>& pending);
    void finished(const std::shared_ptr<Pending>& pending);
    void handleResponse(const Pending& pending, QNetworkReply* reply);
    void fail(const Pending& pending, const QString& description, const QString& alertText);
    // A failure without an answer from the backend: the caller's, or any failure's.
    void failTransiently(const Pending& pending, const QString& description, const QString& alertText);
    void logout(const Pending& pending, const QString& message);
    void showMessageAlert(const QString& message);
    void showErrorAlert(const QString& text, const QString& url);
    static QHttpMultiPart* buildUploadForm(QFile* file, const QString& fileName);
    void sendUpload(const QUrl& fileUrl, const QString& token, const Completion& completion);
    void handleUploadResult(QNetworkReply* reply, const Completion& completion);
    // Runs `fn` on this client's thread, never inside the caller's own call.
    void post(std::function<void()> fn);

    struct LogoutEntry {
        QPointer<QObject> owner;
        LogoutParticipant participant;
    };

    Collaborators c_;
    std::unique_ptr<QNetworkAccessManager> nam_;
    std::vector<LogoutEntry> logoutParticipants_;
    bool loggingOut_ = false; // from a 401 until the login window is open
    std::shared_ptr<bool> alive_;
};
