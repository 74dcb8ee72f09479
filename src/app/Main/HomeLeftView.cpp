/*
 * Builds the menu column from a fixed table of rows and keeps one selected tag. A click stores the
 * tag, restyles the selectable items and then calls the owner's callback, which can act on the
 * choice. The same restyling gives the items their first look at construction.
 */
#include "app/Main/HomeLeftView.h"

#include "app/Main/HomeLeftCustomView.h"
#include "app/Tools/Colors.h"
#include "platform/ui/ClickRecognizer.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The menu, one row per item: its icon (plain; selected adds "_s"), title and tag.
struct MenuRow {
    const char* icon;
    const char* title;
    // The tag is what `didSelectItem` reports. Tags are not positions: the third row has tag 3 and
    // the fourth has 5.
    int tag;
};
constexpr MenuRow kTool{"home_gj", "面试助攻", 0};
constexpr MenuRow kMine{"home_me", "个人中心", 1};
constexpr MenuRow kSetting{"home_sz", "面试设置", 3};
constexpr MenuRow kVersion{"home_bb", "版本信息", 5};
constexpr MenuRow kLogout{"home_tui", "退出登录", 7};

// Finds the plain icon name by the item's tag, so tag 3 gives "home_sz". An unknown tag gives an
// empty string.
const char* iconOf(const HomeLeftCustomView* item)
{
    for (const MenuRow& row : {kTool, kMine, kSetting, kVersion, kLogout}) {
        if (row.tag == item->menuTag)
            return row.icon;
    }
    return "";
}

} // namespace

HomeLeftView::HomeLeftView(QWidget* parent)
    : QWidget(parent)
{
    const auto make = [this](const MenuRow& row) {
        return makeMenuItem(QString::fromUtf8(row.icon), QString::fromUtf8(row.title), row.tag);
    };
    toolBtn_ = make(kTool);
    myBtn_ = make(kMine);
    settingBtn_ = make(kSetting);
    versionBtn_ = make(kVersion);
    loingouBtn_ = make(kLogout);
    // Must be filled before the two calls below, which both walk this list. Logout is left out, so
    // it is placed separately and keeps the black title from `makeMenuItem`.
    buttons_ = {toolBtn_, myBtn_, settingBtn_, versionBtn_};
    layoutMenuItems();
    refreshSelection();
}

QColor HomeLeftView::selectedColor()
{
    return QColor(15, 227, 189);
}

HomeLeftCustomView* HomeLeftView::makeMenuItem(const QString& icon, const QString& title, int tag)
{
    auto* item = new HomeLeftCustomView(this);
    if (!icon.isEmpty())
        item->setIcon(icon);
    item->titleLab()->setText(title);
    item->setTitleColor(Qt::black);
    item->menuTag = tag;
    item->setBackgroundColor(Qt::transparent);
    qm::ClickRecognizer::attach(item, [this, item] { didTap(item); });
    return item;
}

void HomeLeftView::layoutMenuItems()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 20, 0, 20);
    column->setSpacing(10);
    for (HomeLeftCustomView* item : buttons_) {
        item->setFixedSize(148, 43);
        column->addWidget(item, 0, Qt::AlignHCenter);
    }
    // The stretch between the two groups pushes the logout item to the bottom.
    column->addStretch(1);
    loingouBtn_->setFixedSize(148, 43);
    column->addWidget(loingouBtn_, 0, Qt::AlignHCenter);
}

// Restyles every selectable item, not just the one that changed, so the former selection is
// cleared too. With `selectIndex` 1, the item tagged 1 gets "home_me_s" and the others their plain
// icons. Code that sets `selectIndex` directly must call this afterwards for the change to show.
void HomeLeftView::refreshSelection()
{
    for (HomeLeftCustomView* item : buttons_) {
        const QString icon = QString::fromUtf8(iconOf(item));
        if (item->menuTag == selectIndex) {
            item->setBackgroundColor(selectedColor());
            item->setTitleColor(Qt::white);
            item->setIcon(icon + QStringLiteral("_s"));
        } else {
            item->setBackgroundColor(Qt::transparent);
            item->setTitleColor(textGrayColor());
            item->setIcon(icon);
        }
    }
}

void HomeLeftView::didTap(HomeLeftCustomView* item)
{
    // A click on logout stores 7, which matches no item in `buttons_`, so the refresh removes the
    // highlight from all of them.
    selectIndex = item->menuTag;
    refreshSelection();
    // The callback is optional; calling an empty `std::function` would throw. It comes after the
    // refresh, so the owner already sees the new selection.
    if (didSelectItem)
        didSelectItem(item->menuTag);
}

void HomeLeftView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}
