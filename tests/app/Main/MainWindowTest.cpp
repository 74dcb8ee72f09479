// ctest-labels: ui
#include "app/Backend/UserBaseModel.h"
#include "app/Main/AppWindow.h"
#include "app/Main/BaseViewController.h"
#include "app/Main/ContentContainerViewController.h"
#include "app/Main/HomeLeftCustomView.h"
#include "app/Main/HomeLeftView.h"
#include "app/Main/Notifications.h"
#include "app/Main/ScreenFixture.h"
#include "app/Main/SidebarDelegate.h"
#include "app/Main/SidebarViewController.h"
#include "app/Main/TopBarView.h"
#include "app/Main/ViewController.h"
#include "app/Tools/Colors.h"

#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTest>

namespace {

// Makes numbered pages and counts them per tag.
struct PageMaker {
    // Keyed by tag. The increment inserts a missing key at zero first, so the first page made for
    // tag 5 leaves made[5] at 1.
    QMap<int, int> made;
    MainPages::Factory factory()
    {
        // The lambda keeps a pointer to this PageMaker, which must therefore outlive whoever holds
        // the factory. Each call makes a new label without a parent, so the caller has to take it
        // over.
        return [this](int tag) -> QWidget* {
            ++made[tag];
            auto* page = new QLabel(QStringLiteral("page %1").arg(tag));
            // The object name lets a test tell which page is showing without a cast: tag 5 gives
            // "page5".
            page->setObjectName(QStringLiteral("page%1").arg(tag));
            return page;
        };
    }
};

// Keeps the requested pages in call order with repeats, so a test can compare the whole sequence
// and not just the last page.
class RecordingDelegate : public QObject, public SidebarDelegate {
public:
    void showPage(int type) override { pages << type; }
    QList<int> pages;
};

// Clicks the middle of the widget in its own coordinates. The widget needs a real size by then,
// which is why the tests resize and show its window first.
void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

class MainWindowTest : public ScreenFixture {
protected:
    MainWindowTest()
    {
        // The fake backend is a member of the base fixture and already exists here. Both routes
        // are scripted before a test body builds a controller, because building a ViewController
        // is enough to send the PUT.
        reply("PUT", "/api/v1/user/change_user_type/4", QJsonValue());
        reply("POST", "/api/v1/user/logout", QJsonValue());
    }
    // A fixture member, so it outlives the controllers that the tests keep as locals and that hold
    // its factory.
    PageMaker pages;
};

TEST_F(MainWindowTest, theMenuStartsOnTheStartPageWithTheLogoutItemPlain)
{
    // Built on its own, without a sidebar or a click, so the checks see the state the constructor
    // leaves.
    HomeLeftView menu;
    // An unselected item has a fully transparent background, a gray title and the icon name
    // without the "_s" ending.
    const auto plain = [](HomeLeftCustomView* item, const QString& icon) {
        EXPECT_EQ(item->backgroundColor().alpha(), 0) << icon.toStdString();
        EXPECT_EQ(item->titleColor(), textGrayColor()) << icon.toStdString();
        EXPECT_EQ(item->iconName(), icon);
    };
    EXPECT_EQ(menu.toolBtn()->backgroundColor(), QColor(15, 227, 189));
    EXPECT_EQ(menu.toolBtn()->titleColor(), QColor(Qt::white));
    EXPECT_EQ(menu.toolBtn()->iconName(), QStringLiteral("home_gj_s"));
    plain(menu.myBtn(), QStringLiteral("home_me"));
    plain(menu.settingBtn(), QStringLiteral("home_sz"));
    plain(menu.versionBtn(), QStringLiteral("home_bb"));
    // The logout item can't go through plain(): its title is black even when it isn't selected.
    EXPECT_EQ(menu.loingouBtn()->titleColor(), QColor(Qt::black));
    EXPECT_EQ(menu.loingouBtn()->iconName(), QStringLiteral("home_tui"));

    const QStringList titles{menu.toolBtn()->titleLab()->text(), menu.myBtn()->titleLab()->text(),
                             menu.settingBtn()->titleLab()->text(), menu.versionBtn()->titleLab()->text(),
                             menu.loingouBtn()->titleLab()->text()};
    EXPECT_EQ(titles, (QStringList{"面试助攻", "个人中心", "面试设置", "版本信息", "退出登录"}));
}

TEST_F(MainWindowTest, clickingAMenuItemHighlightsItAndAsksTheDelegateForItsTag)
{
    SidebarViewController sidebar(notifications);
    RecordingDelegate delegate;
    sidebar.setDelegate(&delegate);
    QList<int> callbacks;
    HomeLeftView* menu = sidebar.leftView();
    // The sidebar has put its own handler here, and that handler is what reaches the delegate. The
    // wrapper has to call it, or delegate.pages would stay empty.
    const auto previous = menu->didSelectItem;
    menu->didSelectItem = [&](int tag) {
        callbacks << tag;
        previous(tag);
    };
    sidebar.resize(180, 600);
    sidebar.show();

    struct Row {
        HomeLeftCustomView* item;
        int tag;
        // With null here, no item equals the pointer, so the check in the loop demands a
        // transparent background from all of them.
        HomeLeftCustomView* highlighted; // null: none
    };
    // The rows build on each other: the highlight stays, moves, is cleared by the logout item and
    // then comes back. Tags aren't positions in the menu; the version item is 5 and the logout
    // item is 7.
    const Row rows[] = {
        {menu->versionBtn(), 5, menu->versionBtn()},
        {menu->versionBtn(), 5, menu->versionBtn()}, // the selected item again is reported again
        {menu->myBtn(), 1, menu->myBtn()},
        {menu->loingouBtn(), 7, nullptr},
        {menu->toolBtn(), 0, menu->toolBtn()},
    };
    QList<int> expected;
    for (const Row& row : rows) {
        click(row.item);
        expected << row.tag;
        // The index follows the clicked tag even for the logout item, which becomes 7 while
        // nothing is highlighted.
        EXPECT_EQ(menu->selectIndex, row.tag);
        // Comparing two booleans checks both directions: the expected item must be coloured and
        // the others must not be.
        for (HomeLeftCustomView* item : menu->buttons())
            EXPECT_EQ(item->backgroundColor().alpha() != 0, item == row.highlighted) << item->titleLab()->text().toStdString();
    }
    // Both lists must read 5, 5, 1, 7, 0, so no click is dropped, merged or reported twice.
    EXPECT_EQ(callbacks, expected);
    EXPECT_EQ(delegate.pages, expected);
}

TEST_F(MainWindowTest, withTheDelegateGoneAClickStillMovesTheHighlightAndAsksNobody)
{
    SidebarViewController sidebar(notifications);
    // Made on the heap so that it can end before the sidebar does. Nobody calls
    // setDelegate(nullptr), yet delegate() must be null afterwards, so a plain stored pointer
    // would not do.
    auto* delegate = new RecordingDelegate;
    sidebar.setDelegate(delegate);
    delete delegate;
    sidebar.resize(180, 600);
    sidebar.show();
    click(sidebar.leftView()->settingBtn());
    EXPECT_EQ(sidebar.leftView()->selectIndex, 3);
    EXPECT_EQ(sidebar.delegate(), nullptr);
}

TEST_F(MainWindowTest, theSettingsNotificationSelectsTheSettingsPageOnlyWithAStringMessage)
{
    SidebarViewController sidebar(notifications);
    RecordingDelegate delegate;
    sidebar.setDelegate(&delegate);

    // Three posts that must change nothing: no message at all, a message that is a number, and a
    // string under another key.
    notifications.post(Notifications::AiSettingNotification);
    notifications.post(Notifications::AiSettingNotification, {{"message", 7}});
    notifications.post(Notifications::AiSettingNotification, {{"other", QStringLiteral("打开设置")}});
    EXPECT_TRUE(delegate.pages.isEmpty());
    EXPECT_EQ(sidebar.leftView()->selectIndex, 0);

    // The checks follow without running the event loop, so the notification has to take effect
    // before post() returns.
    notifications.post(Notifications::AiSettingNotification, {{"message", QStringLiteral("打开设置")}});
    EXPECT_EQ(delegate.pages, QList<int>{3});
    EXPECT_EQ(sidebar.leftView()->selectIndex, 3);
    EXPECT_EQ(sidebar.leftView()->settingBtn()->iconName(), QStringLiteral("home_sz_s"));
}

TEST_F(MainWindowTest, everyMainWindowContentSendsOneUserTypeRequest)
{
    // Two controllers share the same services and notification centre, and each must still send a
    // request of its own.
    ViewController first(services(), notifications, pages.factory());
    ViewController second(services(), notifications, pages.factory());
    // On a time-out requestsTo returns what it has found so far, so the size check below is what
    // reports a missing request.
    const auto sent = requestsTo("/api/v1/user/change_user_type/4", 2);
    ASSERT_EQ(sent.size(), 2);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, QByteArray("PUT"));
        // An absent body and an empty JSON object are both accepted; a body with fields is not.
        EXPECT_TRUE(r.body.isEmpty() || r.json().toObject().isEmpty()) << r.body.toStdString();
    }
    EXPECT_EQ(first.topBar()->titleLabel()->text(), QStringLiteral("Quillmate"));
    EXPECT_EQ(first.topBar()->subTitleLabel()->text(), QStringLiteral("你的面试翻译助手"));
    EXPECT_TRUE(first.topBar()->modeSwithButton()->isHidden());
}

TEST_F(MainWindowTest, theMainWindowGrowsToItsLayoutAndKeepsALargerSize)
{
    struct Row {
        QSize asked;
        QSize content;
    };
    // Top bar 50 + page 500 high; menu 180 + page 750 wide.
    const Row rows[] = {{{750, 500}, {930, 550}}, {{1000, 700}, {1000, 700}}};
    for (const Row& row : rows) {
        auto* window = new AppWindow(new ViewController(services(), notifications, pages.factory()));
        window->setContentSize(row.asked);
        window->show();
        // The first row asks for less than the layout needs and grows to 180 + 750 = 930 by 50 +
        // 500 = 550. The second is already larger and stays as asked.
        EXPECT_EQ(window->contentSize(), row.content);
        auto* content = static_cast<ViewController*>(window->contentViewController());
        EXPECT_EQ(content->topBar()->height(), 50);
        EXPECT_EQ(content->sidebar()->width(), 180);
        // The container keeps its size in both rows. At 1000 by 700 the spare 70 by 150 must not
        // stretch the page.
        EXPECT_EQ(content->container()->size(), QSize(750, 500));
        // A handle with any width would be added to the 930 and break the sum.
        EXPECT_EQ(content->splitView()->handleWidth(), 0);
        EXPECT_FALSE(content->splitView()->childrenCollapsible());
        window->close();
    }
}

TEST_F(MainWindowTest, theMainWindowSelectsPagesFromItsMenu)
{
    ViewController main(services(), notifications, pages.factory());
    main.resize(1000, 700);
    main.show();
    // Goes the whole way from the menu item through the sidebar to the container. The notification
    // below must end in the same container, replacing page 5 with page 3.
    click(main.sidebar()->leftView()->versionBtn());
    EXPECT_EQ(main.container()->currentVC()->objectName(), QStringLiteral("page5"));
    notifications.post(Notifications::AiSettingNotification, {{"message", QStringLiteral("打开设置")}});
    EXPECT_EQ(main.container()->currentVC()->objectName(), QStringLiteral("page3"));
}

} // namespace
