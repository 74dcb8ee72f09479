#include "app/Login/CaptchaViewController.h"

#include "app/Backend/JsonText.h"
#include "app/Login/CaptchaWindows.h"
#include "app/Main/AppWindow.h"
#include "platform/defaults/AppConfig.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindow>

#include <unistd.h>

namespace {

const QString kHandlerName = QStringLiteral("captchaHandler");
const QString kParseFailed = QStringLiteral("⚠️ 解析失败，数据格式不符合预期: ");

// Installs the web-view captcha window for the login page as soon as this code is linked into a
// program (the captcha program, the captcha tests, the screenshots). The web engine's settings
// from the environment are made this program's own, and it wants shared GL contexts set before
// the application object exists.
const bool kInstalled = [] {
    CaptchaViewController::cleanEngineEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    CaptchaWindows::setFactory([](QWidget* over, CaptchaWindows::OnValidate onValidate) {
        return CaptchaViewController::openWindow(std::move(onValidate),
                                                 over ? over->window()->windowHandle() : nullptr);
    });
    return true;
}();

bool isWebScheme(const QString& scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// What a frame inside the captcha page may show. Anything else (mailto:, smb:, ssh:, a scheme
// some program registered) the web engine would hand to the desktop to open.
bool isFrameScheme(const QString& scheme)
{
    return isWebScheme(scheme) || scheme == QLatin1String("about") || scheme == QLatin1String("data")
        || scheme == QLatin1String("blob");
}

int portOf(const QUrl& url)
{
    return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

// What a message looked like, without any of its values: "{type: string, data: {validate: string}}".
QString shapeOf(const QJsonValue& value, int depth = 0)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("bool");
    case QJsonValue::Double: return QStringLiteral("number");
    case QJsonValue::String: return QStringLiteral("string(%1)").arg(value.toString().size());
    case QJsonValue::Array: return QStringLiteral("array(%1)").arg(value.toArray().size());
    case QJsonValue::Object: {
        if (depth >= 2)
            return QStringLiteral("{…}");
        QStringList members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end() && members.size() < 8; ++it) {
            const QString key = it.key().size() > 32 ? it.key().left(32) + QStringLiteral("…") : it.key();
            members << key + QStringLiteral(": ") + shapeOf(it.value(), depth + 1);
        }
        return QStringLiteral("{") + members.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("undefined");
}

// The page's side of the bridge, in the page's own world and only in its main frame:
// `window.webkit.messageHandlers.captchaHandler.postMessage(body)` hands the body, as JSON text,
// to the isolated world through a DOM event. The page never sees the channel itself.
QString pageShim(const QString& origin)
{
    const QString originJson = QString::fromUtf8(QJsonDocument(QJsonArray{origin}).toJson(QJsonDocument::Compact));
    return QStringLiteral(R"JS((function () {
  if (window.top !== window) return;
  var origin = %1[0];
  function post(body) {
    if (window.location.origin !== origin) return;
    var text;
    try { text = JSON.stringify(body); } catch (e) { text = undefined; }
    if (typeof text !== 'string') text = 'null';
    document.dispatchEvent(new CustomEvent('quillmate-captcha', { detail: text }));
  }
  var handler = Object.freeze({ postMessage: post });
  if (!window.webkit) window.webkit = {};
  if (!window.webkit.messageHandlers) window.webkit.messageHandlers = {};
  Object.defineProperty(window.webkit.messageHandlers, 'captchaHandler',
                        { value: handler, writable: false, configurable: false });
})();)JS")
        .arg(originJson);
}

// The isolated world's side: forwards the page's events to the application over the channel,
// keeping those that come before the channel is ready.
QString channelRelay()
{
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QString source;
    if (file.open(QIODevice::ReadOnly))
        source = QString::fromUtf8(file.readAll());
    source += QStringLiteral(R"JS(
(function () {
  if (window.top !== window) return;
  var queue = [];
  var handler = null;
  document.addEventListener('quillmate-captcha', function (e) {
    if (typeof e.detail !== 'string') return;
    if (handler) handler.postMessage(e.detail); else queue.push(e.detail);
  });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    handler = channel.objects.captchaHandler;
    queue.forEach(function (text) { handler.postMessage(text); });
    queue = [];
  });
})();)JS");
    return source;
}

QWebEngineScript script(const QString& name, const QString& source, quint32 world)
{
    QWebEngineScript s;
    s.setName(name);
    s.setSourceCode(source);
    s.setWorldId(world);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setRunsOnSubFrames(false);
    return s;
}

} // namespace

// Keeps the main frame on the captcha page's origin and opens no new windows.
class CaptchaPage final : public QWebEnginePage {
public:
    CaptchaPage(QWebEngineProfile* profile, CaptchaViewController* owner)
        : QWebEnginePage(profile, owner)
        , owner_(owner)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override
    {
        if (!isMainFrame) {
            if (isFrameScheme(url.scheme()))
                return true;
            qm::Log::line(QStringLiteral("⚠️ 已拒绝验证码页面内的链接: ") + url.scheme());
            return false;
        }
        if (owner_->isSameOrigin(url))
            return true;
        qm::Log::line(QStringLiteral("⚠️ 已拒绝离开验证码页面: ") + url.host());
        return false;
    }

    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    CaptchaViewController* owner_;
};

// The object the page's messages arrive at, named "captchaHandler" on the channel.
class CaptchaBridge final : public QObject {
    Q_OBJECT
public:
    CaptchaBridge(CaptchaViewController* owner, QWebEnginePage* page)
        : QObject(owner)
        , owner_(owner)
        , page_(page)
    {
    }

    Q_INVOKABLE void postMessage(const QString& bodyText) { owner_->didReceiveScriptMessage(page_->url(), bodyText); }

private:
    CaptchaViewController* owner_;
    QWebEnginePage* page_;
};

CaptchaViewController::CaptchaViewController(QWidget* parent)
    : CaptchaViewController(QUrl(qm::AppConfig::shared().captchaPageUrl), parent)
{
}

CaptchaViewController::CaptchaViewController(const QUrl& pageUrl, QWidget* parent)
    : QWidget(parent)
    , pageUrl_(pageUrl)
{
    (void)kInstalled;
    setupWebView();
}

CaptchaViewController::~CaptchaViewController()
{
    // The page must go before the profile it uses.
    delete webView_;
    webView_ = nullptr;
}

bool CaptchaViewController::isSameOrigin(const QUrl& url) const
{
    return url.isValid() && isWebScheme(url.scheme()) && url.scheme() == pageUrl_.scheme()
        && url.host().compare(pageUrl_.host(), Qt::CaseInsensitive) == 0 && portOf(url) == portOf(pageUrl_);
}

void CaptchaViewController::setupWebView()
{
    profile_ = new QWebEngineProfile(this); // off the record: nothing kept on disk
    webView_ = new QWebEngineView();
    auto* page = new CaptchaPage(profile_, this);
    page->setParent(webView_);
    webView_->setPage(page);

    QWebEngineSettings* settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    // Links to schemes the web engine does not show itself are never handed to the desktop.
    settings->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);

    auto* channel = new QWebChannel(page);
    channel->registerObject(kHandlerName, new CaptchaBridge(this, page));
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);

    const QString origin = pageUrl_.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                             | QUrl::RemoveUserInfo | QUrl::StripTrailingSlash)
                               .toString();
    page->scripts().insert(script(QStringLiteral("captchaShim"), pageShim(origin), QWebEngineScript::MainWorld));
    page->scripts().insert(script(QStringLiteral("captchaRelay"), channelRelay(), QWebEngineScript::ApplicationWorld));

    connect(page, &QWebEnginePage::loadFinished, this, [this](bool) {
        const QUrl url = webView_ ? webView_->url() : QUrl();
        qm::Log::line(QStringLiteral("✅ 页面加载完成: ")
                      + (url.isEmpty() ? QStringLiteral("unknown") : url.toString(QUrl::RemoveUserInfo)));
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(webView_);

    if (isWebScheme(pageUrl_.scheme()))
        webView_->load(pageUrl_);
    else
        qm::Log::line(QStringLiteral("❌ 验证码页面地址无效"));
}

void CaptchaViewController::didReceiveScriptMessage(const QUrl& senderUrl, const QString& bodyText)
{
    if (!isSameOrigin(senderUrl)) {
        qm::Log::line(QStringLiteral("⚠️ 已忽略来自其他来源的验证码消息: ") + senderUrl.host());
        return;
    }
    if (bodyText.size() > kMaxBodyLength) {
        qm::Log::line(kParseFailed + QStringLiteral("too long(%1)").arg(bodyText.size()));
        return;
    }
    const std::optional<QJsonValue> body = JsonText::parse(bodyText);
    if (!body) {
        qm::Log::line(kParseFailed + QStringLiteral("not JSON"));
        return;
    }
    handleCaptchaMessage(*body);
}

void CaptchaViewController::handleCaptchaMessage(const QJsonValue& body)
{
    const QJsonObject object = body.toObject();
    const QJsonValue data = object.value(QStringLiteral("data"));
    const QJsonValue validate = data.toObject().value(QStringLiteral("validate"));
    const bool wellFormed = body.isObject() && object.value(QStringLiteral("type")) == QJsonValue(QStringLiteral("success"))
        && data.isObject() && validate.isString();
    if (!wellFormed || validate.toString().size() > kMaxValidateLength) {
        qm::Log::line(kParseFailed + shapeOf(body));
        return;
    }
    if (auto callback = onValidateReceived) {
        onValidateReceived = nullptr; // one result per window
        callback(validate.toString());
    }
    closeWindow();
}

void CaptchaViewController::closeWindow()
{
    if (QWidget* w = window(); w && w != this)
        w->close();
    else
        close();
}

void CaptchaViewController::cleanEngineEnvironment()
{
    // Inherited, the first would open the page to any local user through a debugging port, the
    // others could add any engine switch or take the renderer out of its sandbox.
    for (const QString& name : engineVariables())
        qunsetenv(name.toLatin1().constData());
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

QWidget* CaptchaViewController::openWindow(std::function<void(const QString&)> onValidate, QWindow* over)
{
    return openWindow(QUrl(qm::AppConfig::shared().captchaPageUrl), std::move(onValidate), over);
}

QWidget* CaptchaViewController::openWindow(const QUrl& pageUrl, std::function<void(const QString&)> onValidate,
                                           QWindow* over)
{
    auto* controller = new CaptchaViewController(pageUrl);
    controller->onValidateReceived = std::move(onValidate);
    auto* window = new AppWindow(controller);
    // Over another window it is a dialog of that window: on X11 only a dialog-like window tells the
    // window manager whose it is (WM_TRANSIENT_FOR), and only then is it kept above its parent
    // when the parent is clicked, not merely mapped above it once.
    window->setWindowFlags((over ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint);
    window->setContentSize(QSize(400, 400));
    window->centre();
    if (over) {
        // Set before the window is shown, so that the window manager maps it above `over`.
        window->winId();
        window->windowHandle()->setTransientParent(over);
    }
    window->show();
    return window;
}

#include "CaptchaViewController.moc"
