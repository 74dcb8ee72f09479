#pragma once

#include <QJsonValue>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QWebEngineView;
class QWebEngineProfile;
class QWindow;

// The captcha page in a web view. The page (the configured captcha address) reports a solved
// captcha by posting {"type": "success", "data": {"validate": "..."}} to
// `window.webkit.messageHandlers.captchaHandler`; the controller hands the validate value to
// `onValidateReceived` and closes its window. Anything else is logged (without its values) and
// the window stays open.
//
// The page is remote code with a bridge into the application, so the view keeps it on a short
// leash: the main frame never leaves the captcha page's origin (other navigations and new
// windows are refused), a frame inside it goes only to web addresses (never to a scheme the
// desktop would hand to another program, such as mailto: or smb:), messages count only while a
// page of that origin is shown and only from its main frame, the validate value is bounded in
// length, pages cannot read local files, and nothing is kept on disk (a private, off-the-record
// profile).
//
// Main thread only. Owned by its window (the captcha program, "quillmate-captcha", shows one per
// send-code request of the login page); the callback runs on the main thread.
class CaptchaViewController : public QWidget {
    Q_OBJECT
public:
    // The page at the configured captcha address.
    explicit CaptchaViewController(QWidget* parent = nullptr);
    explicit CaptchaViewController(const QUrl& pageUrl, QWidget* parent = nullptr);
    ~CaptchaViewController() override;

    std::function<void(const QString& validate)> onValidateReceived;

    QWebEngineView* webView() const { return webView_; }
    QUrl pageUrl() const { return pageUrl_; }

    // A message posted by the page: accepted only when `senderUrl` has the captcha page's origin.
    // `bodyText` is the body as JSON text.
    void didReceiveScriptMessage(const QUrl& senderUrl, const QString& bodyText);

    // Whether `url` has the same scheme, host and port as the captcha page.
    bool isSameOrigin(const QUrl& url) const;

    // The longest validate value and message body that are accepted.
    static constexpr int kMaxValidateLength = 4096;
    static constexpr int kMaxBodyLength = 64 * 1024;

    // The window the login page opens: this controller in a titled, closable window of content
    // size 400 x 400, centred, shown; transient for `over` (kept above it) when one is given.
    static QWidget* openWindow(std::function<void(const QString&)> onValidate, QWindow* over = nullptr);
    // The same window over the page at `pageUrl`.
    static QWidget* openWindow(const QUrl& pageUrl, std::function<void(const QString&)> onValidate,
                               QWindow* over = nullptr);

    // The web engine's settings that come from the environment, as this program wants them
    // whatever it inherited: no remote debugging port, no extra engine switches, and the sandbox
    // on, except for root, where the sandbox refuses to start. To be called before the
    // application object exists (it is, on loading this code, and again by the captcha program).
    static void cleanEngineEnvironment();

    // The variables through which the web engine takes its settings from the environment.
    static const QStringList& engineVariables()
    {
        static const QStringList names{QStringLiteral("QTWEBENGINE_REMOTE_DEBUGGING"),
                                       QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                                       QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")};
        return names;
    }

private:
    void setupWebView();
    void handleCaptchaMessage(const QJsonValue& body);
    void closeWindow();

    QUrl pageUrl_;
    QWebEngineProfile* profile_ = nullptr;
    QWebEngineView* webView_ = nullptr;
};
