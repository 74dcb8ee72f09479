#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class HomeLeftCustomView;

// The menu column of the main window: "面试助攻" (0), "个人中心" (1), "面试设置" (3) and
// "版本信息" (5) stacked from the top, "退出登录" (7) at the bottom. A click selects the item
// (highlighted in rgb(15, 227, 189) with a white title and the "_s" icon) and reports its tag;
// the logout item reports 7 and is never highlighted.
//
// Main thread only. Owned by the `SidebarViewController`.
class HomeLeftView : public QWidget {
    Q_OBJECT
public:
    explicit HomeLeftView(QWidget* parent = nullptr);

    std::function<void(int tag)> didSelectItem;
    int selectIndex = 0;

    HomeLeftCustomView* toolBtn() const { return toolBtn_; }
    HomeLeftCustomView* myBtn() const { return myBtn_; }
    HomeLeftCustomView* settingBtn() const { return settingBtn_; }
    HomeLeftCustomView* versionBtn() const { return versionBtn_; }
    HomeLeftCustomView* loingouBtn() const { return loingouBtn_; }
    // The selectable items (the logout item is not one of them).
    const QList<HomeLeftCustomView*>& buttons() const { return buttons_; }

    // Shows the selection of `selectIndex` on the selectable items.
    void refreshSelection();

    // The highlight of the selected item.
    static QColor selectedColor();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HomeLeftCustomView* makeMenuItem(const QString& icon, const QString& title, int tag);
    void layoutMenuItems();
    void didTap(HomeLeftCustomView* item);

    HomeLeftCustomView* toolBtn_;
    HomeLeftCustomView* myBtn_;
    HomeLeftCustomView* settingBtn_;
    HomeLeftCustomView* versionBtn_;
    HomeLeftCustomView* loingouBtn_;
    QList<HomeLeftCustomView*> buttons_;
};
