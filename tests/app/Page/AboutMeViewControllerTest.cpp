// ctest-labels: ui
#include "app/Page/AboutMeViewController.h"

#include "PageTestSupport.h"
#include "app/Page/View/VersionForceAlertView.h"
#include "app/Tools/CustomButton.h"

#include <QLabel>
#include <QTest>

namespace {

// Drives the About page against a fake backend and checks its version label, its update check and
// the force-update overlay. The page and the HTTP client are built with different version texts,
// so a test can tell which of them a value came from. Replies reach the page by two routes:
// `answer` sends the request itself and hands the result to handleVersion, while `checkUntil`
// starts at checkForUpdates and waits for a visible effect. Both set the backend's route before
// the request goes out and let the event loop settle before the test looks at the page.
class AboutMeViewControllerTest : public AccountPageFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first: the client built next replaces the fixture's `http` and is
        // put together from the fixture's collaborators.
        AccountPageFixture::SetUp();
        // The client sends a version of its own, so the header can be told apart from the page's.
        http = std::make_unique<HttpDatas>(HttpDatas::Collaborators{
            defaults, secrets, httpClock, alerts, logins, backend.baseUrl(), QStringLiteral("9.8.7")});
        host = hostWindow();
        // The page gets `pageAlerts`, the client the fixture's `alerts`, so alerts the client
        // raises never count as the page's.
        page = new AboutMeViewController(*http, pageAlerts, QStringLiteral("1.0.0"), host);
        page->resize(host->size());
        page->show();
        settle();
    }

    // The page's answer handling for `reply`, through the real client; returns once it ran.
    void answer(const qm::FakeBackend::Reply& reply)
    {
        backend.route("GET", "/api/v1/operation/version", reply);
        bool done = false;
        // The client is handed the path without the /api/v1 that the route above carries. The
        // callback writes to locals by reference, which is why the wait below has to finish before
        // this function returns.
        http->request(QStringLiteral("/operation/version"), HttpDatas::Method::Get, std::nullopt,
                        [&](ResponseState state, const std::optional<QJsonValue>& json, const std::optional<QString>&) {
                            page->handleVersion(state, json);
                            done = true;
                        });
        // A failed ASSERT leaves this helper but not the test that called it, so later
        // expectations still run and may fail too.
        ASSERT_TRUE(qm::EventPump::until([&] { return done; }));
        settle();
    }

    // The check button's action against `reply`, until `shown` holds.
    void checkUntil(const qm::FakeBackend::Reply& reply, const std::function<bool()>& shown)
    {
        backend.route("GET", "/api/v1/operation/version", reply);
        page->checkForUpdates();
        ASSERT_TRUE(qm::EventPump::until(shown));
        settle();
    }

    bool overlayShown() const
    {
        // Both halves matter: the overlay object can exist while hidden, and a visible one has to
        // sit in this page rather than in some other parent.
        return page->tipView()->parentWidget() == page && page->tipView()->isVisible();
    }

    int latestVersionAlerts() const
    {
        int n = 0;
        // Adds the comparison's result as 0 or 1. Alerts with other texts are passed over, so a
        // test that wants no alert at all must look at the size of the whole list.
        for (const qm::Alert& a : pageAlerts.alerts())
            n += a.messageText == QStringLiteral("当前已经是最新版本");
        return n;
    }

    QWidget* host = nullptr;
    AboutMeViewController* page = nullptr;
    qm::RecordingAlertPresenter pageAlerts;
};

TEST_F(AboutMeViewControllerTest, showsTheLogoTheNameAndTheVersionOnly)
{
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("当前版本：1.0.0"));
    EXPECT_FALSE(page->sureBtn()->isVisible()) << "the check button stays hidden";
    QStringList texts;
    // findChildren searches all levels below the page, so a label nested in a child widget is
    // found as well; hidden and empty ones are left out.
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty())
            texts << label->text();
    }
    // The search order says nothing about the place on screen, so the texts are sorted; the Latin
    // name comes before the Chinese text.
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Quillmate"), QStringLiteral("当前版本：1.0.0")}));
}

TEST_F(AboutMeViewControllerTest, theVersionTextIsSetAnewEachTimeThePageAppears)
{
    // Three rounds would expose text that is appended on each show rather than replaced.
    for (int i = 0; i < 3; ++i) {
        page->hide();
        page->show();
        settle();
    }
    EXPECT_EQ(page->versionLabel()->text(), QStringLiteral("当前版本：1.0.0"));
}

TEST_F(AboutMeViewControllerTest, theCheckAsksTheBackendWithTheInstalledVersionInItsHeader)
{
    // Equal versions lead to the "already newest" alert, which gives the wait a definite end.
    checkUntil(envelope(QJsonObject{{"version", "2.0.0"}, {"min_version", "2.0.0"}}),
               [this] { return latestVersionAlerts() == 1; });
    ASSERT_EQ(backend.requests().size(), 1);
    const qm::FakeBackend::Request request = backend.requests().last();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/operation/version");
    // 9.8.7 is the client's version; the page's own 1.0.0 here would mean the header was filled
    // from the page.
    EXPECT_EQ(request.header("Version"), std::optional<QByteArray>("9.8.7"));
}

TEST_F(AboutMeViewControllerTest, theReplysTwoVersionsDecideBetweenAlertOverlayAndNothing)
{
    enum Outcome { Alert, Overlay, Nothing };
    // One reply and what the page should do with it. The two version texts are compared as texts,
    // not as numbers: "3.1 " and "3.1" differ by a blank and so bring up the overlay, and a newest
    // version equal to the installed 1.0.0 still does when min_version is 0.9.
    struct Case {
        const char* what;
        qm::FakeBackend::Reply reply;
        Outcome outcome;
    } cases[] = {
        {"same texts, whatever is installed", envelope(QJsonObject{{"version", "3.1"}, {"min_version", "3.1"}}), Alert},
        {"differing texts", envelope(QJsonObject{{"version", "3.1"}, {"min_version", "2.0"}, {"content", "修复"}}), Overlay},
        {"differing, newest equals the installed", envelope(QJsonObject{{"version", "1.0.0"}, {"min_version", "0.9"}}), Overlay},
        {"a trailing blank differs", envelope(QJsonObject{{"version", "3.1 "}, {"min_version", "3.1"}}), Overlay},
        {"no min_version", envelope(QJsonObject{{"version", "3.1"}}), Nothing},
        {"no version", envelope(QJsonObject{{"min_version", "3.1"}}), Nothing},
        {"data null", envelope(QJsonValue::Null), Nothing},
        {"data a number", envelope(7), Nothing},
        {"data a text", envelope(QStringLiteral("3.1")), Nothing},
        {"no data", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"message", ""}}), Nothing},
        {"refused", qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", "维护中"},
                                                             {"data", QJsonObject{{"version", "1"}, {"min_version", "1"}}}}),
         Nothing},
        {"not JSON", qm::FakeBackend::Reply::text("<html>", 502), Nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dismisses the overlay a former case may have left, so it can't pass for one raised by
        // this reply. The first case makes this call before an overlay was shown.
        page->tipView()->didTap1();
        // Alerts pile up over the cases, so each case is judged by the difference.
        const int alertsBefore = latestVersionAlerts();
        answer(c.reply);
        EXPECT_EQ(latestVersionAlerts() - alertsBefore, c.outcome == Alert ? 1 : 0);
        EXPECT_EQ(overlayShown(), c.outcome == Overlay);
        if (c.outcome == Overlay)
            EXPECT_EQ(page->tipView()->geometry(), page->rect()) << "the overlay covers the whole page";
    }
    // One of the twelve cases expects an alert, so a total of one also rules out alerts with other
    // texts, which the count in the loop would miss.
    EXPECT_EQ(int(pageAlerts.alerts().size()), 1) << "the page shows no alert of its own for failures";
    const qm::Alert alert = pageAlerts.alerts().front();
    EXPECT_EQ(alert.informativeText, QString());
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("确定")});
    EXPECT_EQ(alert.iconName, QStringLiteral("logo"));
}

TEST_F(AboutMeViewControllerTest, theOverlayIsReusedAndShowsTheNewestText)
{
    checkUntil(envelope(QJsonObject{{"version", "3.1"}, {"min_version", "2.0"}, {"content", "第一版说明"}}),
               [this] { return overlayShown(); });
    VersionForceAlertView* first = page->tipView();
    // Dismisses by a real click on the button, so its connection is tested too. The overlay must
    // be gone before the second check, or that check's wait would end at once on the old one.
    QTest::mouseClick(first->sureBtn(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(overlayShown());

    checkUntil(envelope(QJsonObject{{"version", "3.2"}, {"min_version", "2.0"}, {"content", "第二版说明"}}),
               [this] { return overlayShown(); });
    // Same pointer as before: the second reply refills the existing overlay instead of making
    // another.
    EXPECT_EQ(page->tipView(), first);
    EXPECT_TRUE(overlayShown());
    EXPECT_EQ(first->tipLab()->text(), QStringLiteral("第二版说明"));
}

TEST_F(AboutMeViewControllerTest, theOverlayFollowsThePageSize)
{
    answer(envelope(QJsonObject{{"version", "3.1"}, {"min_version", "2.0"}}));
    // Resized while the overlay is up, so its geometry has to follow the page without a new reply.
    page->resize(900, 640);
    settle();
    EXPECT_EQ(page->tipView()->geometry(), page->rect());
}

} // namespace
