#pragma once

#include <functional>

class QWidget;

// The pages of the main window by menu tag, in one table (MainPages.cpp): a page plugs in with
// one row there. A tag without a page yet gets an empty page.
namespace MainPages {

enum Tag : int {
    StartPage = 0,   // "面试助攻"
    AccountPage = 1, // "个人中心"
    AISettingsPage = 3, // "面试设置"
    AboutPage = 5,   // "版本信息"
    Logout = 7,      // "退出登录": no page
};

using Factory = std::function<QWidget*(int tag)>;

// A new page for `tag`, created with no arguments (an empty page where none is registered).
QWidget* make(int tag);
// Whether a real page is registered for `tag`.
bool isRegistered(int tag);

} // namespace MainPages
