// shot-libs: qm_screens qm_fake_backend
// The account page (with and without a user record, and its deletion prompt), the consumption
// records, the About page and its new-version overlay, with fixture data and no network: every
// request goes to a local peer that never answers.
#include "Shots.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Main/AppWindow.h"
#include "app/Main/ShellServices.h"
#include "app/Page/AboutMeViewController.h"
#include "app/Page/ConsumeViewController.h"
#include "app/Page/MineViewController.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "fakes/backend/FakeBackend.h"
#include "platform/defaults/DefaultsSecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/NotificationCenter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QVBoxLayout>

namespace {

// Does nothing, so a request for the login window cannot close the page that is being shot.
class NoLoginWindows final : public qm::LoginWindows {
public:
    void showLoginClosingOthers(const QString& = QString()) override {}
};

// What the pages talk to: a backend client on a peer that never answers, settings of their own.
struct World {
    World()
    {
        // A request that hangs yields neither data nor a failure, so no reply can replace the
        // fixture or raise an alert in the picture.
        backend.route("GET", "/api/v1/user/info", qm::FakeBackend::Reply::hang());
        backend.route("GET", "/api/v1/consume/page", qm::FakeBackend::Reply::hang());
        // This one is answered, with a 404, so that the line chooser can finish with its list
        // instead of waiting for it.
        backend.route("GET", "/meeting-network.json", qm::FakeBackend::Reply::text("not found", 404));
        defaults.setString(QStringLiteral("fuwuqi_key"), backend.baseUrl() + QStringLiteral("/api/v1"));
    }

    // Joins the long-lived parts of the world with the executor, windows and HUD of the current
    // shot.
    ShellServices services(ShotContext& ctx, ProgressHUD& hud)
    {
        return ShellServices{http, defaults, secrets, ctx.executor, logins, hud, ctx.windows};
    }

    // The order of these members matters. C++ initialises them as declared, and http at the end is
    // handed defaults, secrets, clock, alerts and logins and calls backend.baseUrl(), so all of
    // those must come before it. The constructor body, which adds the routes, runs after http is
    // built.
    qm::FakeBackend backend;
    qm::UserDefaults defaults{QString()};
    qm::UserDefaults secretFile{QString()};
    qm::DefaultsSecretStore secrets{secretFile};
    // Used by http alone. The pages get the shot's executor, so advancing that for an animation
    // does not move the client's time.
    qm::ManualExecutor clock;
    qm::RecordingAlertPresenter alerts;
    NoLoginWindows logins;
    HttpDatas http{HttpDatas::Collaborators{defaults, secrets, clock, alerts, logins, backend.baseUrl(),
                                            QStringLiteral("1.0.0")}};
    qm::RecordingClipboard clipboard;
    qm::NotificationCenter notifications;
};

// Built at the first call and never deleted, so the shots of one process share it. A stored user
// stays for the next shot, which is why each account shot sets or clears the record first.
World& world()
{
    static World* w = new World();
    return *w;
}

// A page as the main window's page container shows it: filling a 750 x 500 area of a window that
// is the registry's main window and the key window.
QWidget* inHost(ShotContext& ctx, QWidget* page)
{
    auto* host = new AppWindow(page);
    host->setContentSize(QSize(750, 500));
    ctx.keep(host);
    host->show();
    host->activateWindow();
    ctx.windows.setMainWindow(host);
    QApplication::processEvents();
    return host;
}

// Lets the line chooser take its (refused) list and show the built-in line.
void waitForLines(MineViewController* page)
{
    QElapsedTimer waited;
    waited.start();
    // Ends at the first line button or after 3 seconds. A timeout is not reported: the shot is
    // then taken without a line.
    while (page->netChannelV()->deviceButtons().isEmpty() && waited.elapsed() < 3000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    page->resize(page->size());
    QApplication::processEvents();
}

MineViewController* accountPage(ShotContext& ctx)
{
    World& w = world();
    // The HUD has to exist before the page, since the services passed to the page refer to it. It
    // gets the page as its parent only afterwards, and from then on is deleted with it.
    auto* hud = new ProgressHUD(ctx.windows, ctx.delayed, w.notifications);
    auto* page = new MineViewController(
        w.services(ctx, *hud),
        MineViewController::Collaborators{
            w.clipboard, w.notifications, ctx.windows,
            [&w, &ctx, hud] {
                // Runs when the page asks for its chooser, perhaps after accountPage has returned.
                // The local pointer hud is therefore captured by value, while w and ctx refer to
                // objects that live outside this function.
                return new NetChannelView(w.services(ctx, *hud),
                                          QUrl(w.backend.baseUrl() + QStringLiteral("/meeting-network.json")),
                                          QStringLiteral("api.quillmate.example"));
            },
            [] { return new QWidget(); }});
    hud->setParent(page);
    return page;
}

// Starts from an empty JSON object, so fields not set here keep what fromJson gives for missing
// keys. The time is in seconds.
void storeUser(qint64 seconds)
{
    UserBaseModel user = UserBaseModel::fromJson(QJsonObject{});
    user.phone = QStringLiteral("13800138000");
    user.user_code = QStringLiteral("QM20240501");
    user.sumTimePackage = seconds;
    UserBaseModel::store(world().defaults, user);
}

} // namespace

QM_SHOT("account/page")
{
    // 3600 + 125 = 3725 seconds, or 1 hour, 2 minutes and 5 seconds, so no part of the time is
    // zero.
    storeUser(3600 + 125);
    MineViewController* page = accountPage(ctx);
    QWidget* host = inHost(ctx, page);
    waitForLines(page);
    return host;
}

QM_SHOT("account/page-before-record")
{
    // Storing nullopt clears a record that an earlier shot may have left in the shared settings.
    UserBaseModel::store(world().defaults, std::nullopt);
    MineViewController* page = accountPage(ctx);
    QWidget* host = inHost(ctx, page);
    waitForLines(page);
    return host;
}

QM_SHOT("account/deletion-prompt")
{
    // 100 hours, or 360000 seconds, to show an hour count of three digits.
    storeUser(100 * 3600);
    MineViewController* page = accountPage(ctx);
    QWidget* host = inHost(ctx, page);
    // Calls the handler directly with the button's title, so the shot does not depend on where the
    // button lies.
    page->recordButtonTapped(QStringLiteral("账号注销"));
    // Moves the shot's virtual time on by the length of the fade, so the prompt is caught after
    // its animation and without a real wait.
    ctx.executor.advance(MYCenterPopView::fadeSeconds);
    QApplication::processEvents();
    return host;
}

QM_SHOT("account/consumption")
{
    auto* page = new ConsumeViewController(world().http);
    auto* window = new AppWindow(page);
    window->setContentSize(QSize(600, 400));
    window->setWindowTitle(QStringLiteral("消费明细"));
    ctx.keep(window);
    window->show();
    QJsonArray records;
    // The times are picked for their widths: 3725 is 1 h 2 min 5 s, 59 stays below a minute and
    // 100 * 3600 needs three digits for the hours. The second row has a longer function name.
    const struct {
        const char* function;
        qint64 seconds;
        const char* at;
    } rows[] = {
        {"AI面试", 3725, "2024-05-01T10:20:30.000Z"},
        {"AI面试（识别与翻译）", 1800, "2024-04-30T08:05:00.000Z"},
        {"实时翻译", 59, "2024-04-29T21:45:12.000Z"},
        {"AI面试", 100 * 3600, "2024-04-01T00:00:00.000Z"},
    };
    for (const auto& r : rows)
        records.append(QJsonObject{{"function", QString::fromUtf8(r.function)}, {"time_package", r.seconds},
                                   {"created_at", QString::fromLatin1(r.at)}});
    // The route for this page hangs, so the reply is passed in by hand. The records sit in a data
    // array inside the data object, and total has to be kept equal to the number of rows above.
    page->handleRecords(ResponseState::Success,
                        QJsonObject{{"code", 0}, {"data", QJsonObject{{"data", records}, {"total", 4}}}});
    QApplication::processEvents();
    return window;
}

QM_SHOT("about/page")
{
    auto* page = new AboutMeViewController(world().http, world().alerts, QStringLiteral("1.0.0"));
    return inHost(ctx, page);
}

QM_SHOT("about/new-version")
{
    auto* page = new AboutMeViewController(world().http, world().alerts, QStringLiteral("1.0.0"));
    QWidget* host = inHost(ctx, page);
    // The offered 1.2.0 is above the page's own 1.0.0, while min_version equals it. The overlay
    // thus shows an update that is available to a version still within the minimum.
    page->handleVersion(ResponseState::Success,
                        QJsonObject{{"code", 0},
                                    {"data", QJsonObject{{"version", "1.2.0"},
                                                         {"min_version", "1.0.0"},
                                                         {"content", "1. 面试记录可导出为文本\n2. 修复了切换线路后偶尔无法识别的问题"}}}});
    QApplication::processEvents();
    return host;
}
