// shot-libs: qm_screens qm_fake_backend qm_backend qm_tls_front
// The application shell: the login page in both modes, the country picker, the line cards, the
// contact pop-up, the main window with its menu and top bar, and consumption rows, all against a
// local fake backend with fixture data.
#include "Shots.h"

#include "app/Backend/HttpDatas.h"
#include "app/Login/CountryListViewController.h"
#include "app/Login/LoginViewController.h"
#include "app/Page/AIInterviewPages/LanguageListViewController.h"
#include "app/Main/AppWindow.h"
#include "app/Main/ShellServices.h"
#include "app/Main/ViewController.h"
#include "app/Page/ConsumeCellMac.h"
#include "app/Page/View/ChannelButtonView.h"
#include "app/Page/View/ContactView.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "fakes/backend/EventPump.h"
#include "fakes/backend/FakeBackend.h"
#include "fakes/backend/RefusedPort.h"
#include "fakes/net/TlsFront.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/NotificationCenter.h"

#include <QWidget>
#include "app/Tools/ProgressHUD/ProgressHUD.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// Draws 25 × 25 modules of 6 pixels each, which fills the 150 pixel square exactly, and returns
// the picture as PNG bytes for the /qr.png route.
QByteArray qrImage()
{
    // A stand-in for a QR code: a fixed pattern of dark modules.
    QImage image(150, 150, QImage::Format_RGB32);
    // A QImage made from a size starts with undefined pixels, and the loop paints dark modules
    // only, so the white has to be laid down first.
    image.fill(Qt::white);
    QPainter p(&image);
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 25; ++x) {
            // Three corners hold a 7 × 7 finder block: columns or rows 0 to 6 and 18 to 24. The
            // bottom right corner gets the ordinary pattern.
            const bool finder = (x < 7 && y < 7) || (x > 17 && y < 7) || (x < 7 && y > 17);
            // The far blocks start at 18, a multiple of 6, so the same remainders serve all three:
            // 0 gives the outer ring and 2 to 4 the 3 × 3 core. Elsewhere the sum decides: x = 8,
            // y = 0 gives 56 % 5 = 1, dark; x = 9, y = 0 gives 63 % 5 = 3, light.
            if (finder ? (x % 6 == 0 || y % 6 == 0 || (x % 6 > 1 && x % 6 < 5 && y % 6 > 1 && y % 6 < 5))
                       : ((x * 7 + y * 13) % 5 < 2))
                p.fillRect(x * 6, y * 6, 6, 6, Qt::black);
        }
    }
    // Painting must be finished before the image is saved; the painter would otherwise stay active
    // on it until the function returns.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wraps a payload as a successful reply, code 0. A default QJsonValue gives "data": null, and the
// failing language shot builds its own object with code 1 instead.
QJsonObject envelope(const QJsonValue& data)
{
    return QJsonObject{{"code", 0}, {"data", data}};
}

// The fixture world every shell shot shares: a fake backend with countries, lines, a contact image
// and login methods, and a backend client pointed at it.
struct Fixture {
    // Members are initialised from top to bottom, so their order matters: the fronts read the
    // ports of lineA and lineB and the paths of the temporary directories, and secrets takes
    // secretFile. http comes last and is filled in by the constructor body.
    qm::FakeBackend backend;
    qm::FakeBackend lineA;
    qm::FakeBackend lineB;
    qm::RefusedPort refused;
    // The chooser uses only encrypted lines: A and B are reached over HTTPS.
    QTemporaryDir certificates;
    QTemporaryDir certificatesB;
    qm::test::TlsFront frontA{lineA.port(), certificates.path()};
    qm::test::TlsFront frontB{lineB.port(), certificatesB.path()};
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    // Separate from the executor in each ShotContext: advancing a shot's clock does not move this
    // one.
    qm::ManualExecutor httpClock;
    qm::RecordingAlertPresenter alerts;
    qm::LoginWindows logins;
    qm::NotificationCenter notifications;
    std::unique_ptr<HttpDatas> http;

    Fixture()
    {
        // Stored before the client is built, so the address is there from its first read. It ends
        // in /api/v1, the prefix of the API routes below.
        defaults.setString(QStringLiteral("fuwuqi_key"), backend.baseUrl() + QStringLiteral("/api/v1"));
        http = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            defaults, secrets, httpClock, alerts, logins, backend.baseUrl(), QStringLiteral("1.0.0")});
        // Starts from the present default, so the authorities already in it are kept, and adds the
        // certificates of both fronts. The result becomes the default of the whole process;
        // without it, HTTPS requests to the fronts would fail certificate verification.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(frontA.certificatePath());
        config.addCaCertificates(frontB.certificatePath());
        QSslConfiguration::setDefaultConfiguration(config);
        const auto https = [](const qm::test::TlsFront& front) {
            return QStringLiteral("https://127.0.0.1:%1").arg(front.port());
        };
        const auto country = [](const char* zn, const char* code) {
            return QJsonObject{{"name_zn", zn}, {"country_code", code}};
        };
        // shell/country_picker waits for exactly these twelve entries, so change both together.
        // Code "1" occurs twice, for 美国 and 加拿大, so a code does not identify a country.
        backend.route("GET", "/api/v1/country/list",
                      qm::FakeBackend::Reply::json(envelope(QJsonArray{
                          country("中国", "86"), country("中国香港", "852"), country("中国台湾", "886"), country("美国", "1"),
                          country("英国", "44"), country("日本", "81"), country("韩国", "82"), country("新加坡", "65"),
                          country("澳大利亚", "61"), country("加拿大", "1"), country("德国", "49"), country("法国", "33")})));
        // The lines answer their root differently, A with 204 and B with 404. Both speak plain
        // HTTP here and are reached through their TLS fronts.
        lineA.route("GET", "/", qm::FakeBackend::Reply::text("", 204));
        lineB.route("GET", "/", qm::FakeBackend::Reply::text("", 404));
        // Served from the root, not under /api/v1, at the address chooser() builds. waitForLines()
        // counts on three entries. The hosts differ in form: the first is bare, the second has a
        // path, and the third is the refused port with its scheme changed to https.
        backend.route("GET", "/meeting-network.json",
                      qm::FakeBackend::Reply::json(envelope(QJsonArray{
                          QJsonObject{{"name", "自动线路"}, {"host", https(frontA)}},
                          QJsonObject{{"name", "香港线路"}, {"host", https(frontB) + "/api/v1/"}},
                          QJsonObject{{"name", "海外线路"}, {"host", refused.baseUrl().replace("http://", "https://")}}})));
        backend.route("GET", "/qr.png", qm::FakeBackend::Reply::text(qrImage(), 200, "image/png"));
        // The payload is only the address of the picture, so the contact card needs two requests:
        // this one, then /qr.png.
        backend.route("GET", "/api/v1/operation/contact",
                      qm::FakeBackend::Reply::json(envelope(backend.baseUrl() + QStringLiteral("/qr.png"))));
        backend.route("PUT", "/api/v1/user/change_user_type/4", qm::FakeBackend::Reply::json(envelope(QJsonValue())));
        // IDs run from 1 to 11, because the size is read before the entry is appended.
        // interview/language_picker waits for that count.
        QJsonArray languages;
        for (const char* name : {"中文（简体）", "中文（繁体）", "英语（美国）", "英语（英国）", "日语", "韩语", "法语", "德语",
                                 "西班牙语", "俄语", "葡萄牙语"})
            languages.append(QJsonObject{{"ID", languages.size() + 1}, {"name", QString::fromUtf8(name)},
                                         {"original_key", "k"}, {"translation_key", "t"}});
        backend.route("GET", "/api/v1/language/list", qm::FakeBackend::Reply::json(envelope(languages)));
    }

    // The payload is a bare number, as in {"code": 0, "data": 1}. Call this before the login page
    // is made, since the fixture is shared and an earlier shot may have set another method.
    void loginMethod(int method)
    {
        backend.route("GET", "/api/v1/user/get_login_method", qm::FakeBackend::Reply::json(envelope(method)));
    }
};

// Built on the first call from a running shot, not while the shots are being registered, and never
// deleted. All shots in the process share it, so a route set by one stays set for the next.
Fixture& fixture()
{
    static Fixture* f = new Fixture();
    return *f;
}

// The shot's own services: the shared fixture's backend with the shot's clock, windows and HUD.
// Made with new and kept to the end of the program: the shot's widgets refer to it until then.
struct ShotServices {
    // The context ends with its shot while this object stays, so call services() only while the
    // shot is running.
    ShotContext& ctx;
    ProgressHUD hud;
    explicit ShotServices(ShotContext& c)
        : ctx(c)
        , hud(c.windows, c.delayed, fixture().notifications)
    {
    }
    ShellServices services()
    {
        Fixture& f = fixture();
        return ShellServices{*f.http, f.defaults, f.secrets, ctx.executor, f.logins, hud, ctx.windows};
    }
};

// The view comes back without a parent: line_cards puts it into its host window, and loginShot
// hands it to the login page.
NetChannelView* chooser(ShellServices services)
{
    return new NetChannelView(services, QUrl(fixture().backend.baseUrl() + QStringLiteral("/meeting-network.json")),
                              QStringLiteral("api.quillmate.example"));
}

// Runs the event loop until every line card shows its result.
void waitForLines(NetChannelView* v)
{
    // The count is checked first because the cards appear only after the list has arrived; with no
    // cards yet, the loop below would find nothing pending and end the wait at once.
    qm::EventPump::until([v] {
        if (v->deviceButtons().size() != 3)
            return false;
        for (ChannelButtonView* c : v->deviceButtons()) {
            // This is the card's text while its speed test is running. It must match the card's
            // wording exactly, or the wait would end too early.
            if (c->subTitle == QStringLiteral("测速中"))
                return false;
        }
        return true;
    }, 8000);
}

// Method 0 pictures the SMS page and 1 the password page. The route is set first, then the page is
// built and shown, and only then are the replies awaited.
QWidget* loginShot(ShotContext& ctx, int method)
{
    fixture().loginMethod(method);
    auto* s = new ShotServices(ctx);
    LoginViewController::Options options;
    // Returns no widget, so no captcha window can open over the page.
    options.openCaptcha = [](QWidget*, CaptchaWindows::OnValidate) -> QWidget* { return nullptr; };
    // The page calls the factory itself, so this shared slot carries the view back out. The
    // factory must have run before waitForLines() reads the slot.
    auto lines = std::make_shared<NetChannelView*>(nullptr);
    options.makeLineChooser = [s, lines] { return *lines = chooser(s->services()); };
    auto* page = new LoginViewController(s->services(), options);
    auto* window = new AppWindow(page);
    // The context destroys the window; deleting itself on close as well would leave the context
    // with a dangling pointer.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setContentSize(QSize(510, 480));
    window->setWindowTitle(QStringLiteral("登录"));
    window->show();
    ctx.keep(window);
    waitForLines(*lines);
    // The condition is never true, so this runs the event loop for the whole time limit.
    qm::EventPump::until([] { return false; }, 150); // the login method
    if (method == 1)
        page->secureField()->setText(QStringLiteral("secret"));
    return window;
}

} // namespace

QM_SHOT("shell/login_sms")
{
    return loginShot(ctx, 0);
}

QM_SHOT("shell/login_password")
{
    return loginShot(ctx, 1);
}

QM_SHOT("shell/country_picker")
{
    auto* s = new ShotServices(ctx);
    auto* picker = new CountryListViewController(s->services());
    picker->show();
    ctx.keep(picker);
    qm::EventPump::until([picker] { return picker->filteredModels().size() == 12; });
    return picker;
}

QM_SHOT("interview/language_picker")
{
    auto* picker = new LanguageListViewController(*fixture().http);
    picker->show();
    ctx.keep(picker);
    qm::EventPump::until([picker] { return picker->filteredModels().size() == 11; });
    return picker;
}

QM_SHOT("interview/language_picker_failed")
{
    // The fixture is shared, so this reply takes the place of the eleven languages for later
    // requests too.
    fixture().backend.route("GET", "/api/v1/language/list",
                            qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", "该线路暂不支持此语言，请切换线路后重试"}}));
    auto* picker = new LanguageListViewController(*fixture().http);
    picker->show();
    ctx.keep(picker);
    // isVisible() is true only when the parents are visible too, so the picker has to be shown
    // before this wait.
    qm::EventPump::until([picker] { return picker->messageLabel()->isVisible(); });
    return picker;
}

QM_SHOT("shell/line_cards")
{
    auto* s = new ShotServices(ctx);
    auto* window = ctx.hostWindow(QSize(500, 60));
    NetChannelView* lines = chooser(s->services());
    lines->setParent(window);
    lines->setFixedHeight(33);
    lines->move(10, 13);
    // setParent() hides a widget, so it needs showing again even though the host window is already
    // visible.
    lines->show();
    waitForLines(lines);
    return window;
}

QM_SHOT("shell/contact_popup")
{
    auto* s = new ShotServices(ctx);
    auto* window = ctx.hostWindow(QSize(510, 480));
    auto* card = new ContactView(s->services());
    card->resize(260, 260);
    ctx.keep(card);
    MYCenterPopView::showInKeyWindow(card, ctx.windows, ctx.executor);
    // Two kinds of time are at work: the pop-up is given the virtual clock, which moves only by
    // advance(), while the picture arrives over a real connection and needs the event loop.
    ctx.executor.advance(0.3);
    qm::EventPump::until([card] { return !card->iconV()->pixmap().isNull(); });
    return window;
}

QM_SHOT("shell/main_window")
{
    auto* s = new ShotServices(ctx);
    // The view controller gets the same notification centre as the HUD inside ShotServices. No
    // reply is awaited before the picture.
    auto* window = new AppWindow(new ViewController(s->services(), fixture().notifications, &MainPages::make));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setContentSize(QSize(1000, 700));
    window->setWindowTitle(QStringLiteral("主面板"));
    window->show();
    ctx.keep(window);
    return window;
}

QM_SHOT("shell/consume_rows")
{
    auto* list = new QWidget();
    list->setStyleSheet(QStringLiteral("background: white;"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The last row covers the missing cases: no name and a date that cannot be parsed.
    const ConsumeModel rows[] = {
        {QStringLiteral("AI面试"), 3661, 0, QStringLiteral("2025-02-03T09:05:07.000+0800")},
        {QStringLiteral("同声传译"), 59, 0, QStringLiteral("2025-02-04T21:30:00.000+0800")},
        {std::nullopt, 360000, 0, QStringLiteral("not a date")},
    };
    for (const ConsumeModel& m : rows) {
        auto* row = new ConsumeCellMac(list);
        row->setModel(m);
        row->setFixedHeight(66);
        column->addWidget(row);
    }
    // Three rows of 66 pixels with no margins or spacing give 198; a further row needs a larger
    // factor here.
    list->resize(420, 66 * 3);
    list->show();
    ctx.keep(list);
    return list;
}
