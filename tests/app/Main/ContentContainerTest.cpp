// ctest-labels: ui
#include "app/Backend/UserBaseModel.h"
#include "app/Main/BaseViewController.h"
#include "app/Main/ContentContainerViewController.h"
#include "app/Main/ScreenFixture.h"

#include <QLabel>

namespace {

// Makes numbered pages and counts them per tag.
struct PageMaker {
    // Tag to number of pages made; operator[] inserts 0 for a new tag, so the first page counts as
    // 1.
    QMap<int, int> made;
    MainPages::Factory factory()
    {
        // The lambda holds a pointer to this PageMaker, which therefore has to outlive every
        // container given the factory. The page is returned without a parent.
        return [this](int tag) -> QWidget* {
            ++made[tag];
            auto* page = new QLabel(QStringLiteral("page %1").arg(tag));
            page->setObjectName(QStringLiteral("page%1").arg(tag));
            return page;
        };
    }
};

class ContentContainerTest : public ScreenFixture {
protected:
    ContentContainerTest()
    {
        // Runs for each test, since googletest builds a new fixture per test; the table of logout
        // cases routes its own reply over this path.
        reply("POST", "/api/v1/user/logout", QJsonValue());
    }
    PageMaker pages;
};

TEST_F(ContentContainerTest, theContainerStartsOnTheStartPageAndCreatesEachPageOnce)
{
    ContentContainerViewController container(services(), pages.factory());
    container.show();
    ASSERT_NE(container.currentVC(), nullptr);
    EXPECT_EQ(container.currentVC()->objectName(), QStringLiteral("page0"));
    // Page 3 is absent until showPage(3) asks for it: pages are made on demand, not up front.
    EXPECT_EQ(container.viewControllers().keys(), QList<int>{0});

    QWidget* start = container.currentVC();
    container.showPage(3);
    EXPECT_TRUE(start->isHidden());
    EXPECT_EQ(container.currentVC()->objectName(), QStringLiteral("page3"));
    container.showPage(0);
    // Selecting the page already shown must neither hide it nor make another, so the count for tag
    // 0 stays 1.
    container.showPage(0);
    EXPECT_EQ(container.currentVC(), start);
    EXPECT_FALSE(start->isHidden());
    EXPECT_TRUE(container.viewControllers().value(3)->isHidden());
    EXPECT_EQ(pages.made, (QMap<int, int>{{0, 1}, {3, 1}}));
}

TEST_F(ContentContainerTest, aTagWithoutARegisteredPageShowsAnEmptyPage)
{
    // Every menu tag has its page; the tags between them and beyond have none.
    for (int tag : {0, 1, 3, 5})
        EXPECT_TRUE(MainPages::isRegistered(tag)) << tag;
    // Tag 7 is among them: showPage(7) is the logout entry in the tests below and has no page of
    // its own.
    for (int tag : {2, 4, 6, 7, 8, -1}) {
        ASSERT_FALSE(MainPages::isRegistered(tag)) << tag;
        std::unique_ptr<QWidget> page(MainPages::make(tag));
        auto* empty = dynamic_cast<BaseViewController*>(page.get());
        ASSERT_NE(empty, nullptr) << tag;
        // Built first, because the hooks do not run in the constructor and an unbuilt page would
        // have no children in any case.
        empty->loadIfNeeded();
        EXPECT_TRUE(empty->children().isEmpty()) << tag;
    }
}

// Logout ends in the login window whatever the backend answers.
struct LogoutCase {
    // Names the failing case in the trace; it plays no part in the logout itself.
    const char* name;
    qm::FakeBackend::Reply reply;
};

TEST_F(ContentContainerTest, logoutRemovesTheLoginAndReturnsToTheLoginWindowAQuarterSecondAfterAnyReply)
{
    const LogoutCase cases[] = {
        {"success", qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}})},
        {"refused", qm::FakeBackend::Reply::json(QJsonObject{{"code", 1}, {"message", "no"}})},
        {"server error", qm::FakeBackend::Reply::text("oops", 500)},
        {"connection closed", qm::FakeBackend::Reply::closeWithoutReply()},
    };
    for (const LogoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        backend.route("POST", "/api/v1/user/logout", c.reply);
        // The cases share one fixture, so recorded requests and the login count are reset;
        // otherwise an earlier case could satisfy the checks of a later one.
        backend.clearRequests();
        logins.shown = 0;
        // The token, the auto-login flag and the user record are planted again for each case, so
        // their absence at the end shows that this logout removed them.
        secrets.write(QStringLiteral("LOGIN_TOKEN"), QStringLiteral("t0k"));
        defaults.setBool(QStringLiteral("isAutoLogin"), true);
        UserBaseModel::store(defaults, UserBaseModel::fromJson(QJsonObject{{"phone", "123"}}));

        ContentContainerViewController container(services(), pages.factory());
        container.show();
        windows.setMainWindow(&container);
        // Logout is an action rather than a page: the page shown before the click has to remain
        // current and visible.
        QWidget* before = container.currentVC();
        container.showPage(7);
        EXPECT_EQ(container.currentVC(), before);
        EXPECT_FALSE(before->isHidden());

        ASSERT_GE(requestsTo("/api/v1/user/logout").size(), 1);
        // Pumps real events until the reply, or its failure, has led to the message; the
        // executor's clock stands still meanwhile, so the quarter second can be measured exactly
        // afterwards.
        ASSERT_TRUE(qm::EventPump::until([&] { return hud.isShowing(); }));
        EXPECT_EQ(hud.statusText(), QStringLiteral("账号已退出登录"));
        // 0.24 s is just before the return and 0.24 + 0.01 = 0.25 s is the moment it is due, so a
        // return that comes early or late fails.
        executor.advance(0.24);
        EXPECT_EQ(logins.shown, 0);
        executor.advance(0.01);
        EXPECT_EQ(logins.shown, 1);
        EXPECT_FALSE(secrets.read(QStringLiteral("LOGIN_TOKEN")).has_value());
        EXPECT_FALSE(defaults.contains(QStringLiteral("isAutoLogin")));
        EXPECT_FALSE(defaults.contains(QStringLiteral("userInfo")));
    }
}

TEST_F(ContentContainerTest, twoLogoutClicksSendTwoRequestsAndEachReturnsToTheLoginWindowEvenAfterTheWindowIsGone)
{
    // On the heap, so the test can destroy it while both logouts are still under way.
    auto* container = new ContentContainerViewController(services(), pages.factory());
    container->show();
    container->showPage(7);
    container->showPage(7);
    ASSERT_EQ(requestsTo("/api/v1/user/logout", 2).size(), 2);
    delete container; // as if the first return had closed the main window
    // The two replies may arrive in different rounds of the event loop, so every poll also
    // advances the clock by a full delay; whichever return is pending by then comes due. Reaching
    // 2 shows that neither return depended on the deleted container.
    EXPECT_TRUE(qm::EventPump::until([&] {
        executor.advance(0.25);
        return logins.shown == 2;
    }));
}

} // namespace
