#pragma once

#include "app/Main/MainPages.h"
#include "app/Main/ShellServices.h"
#include "app/Main/SidebarDelegate.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class QGridLayout;

// The right-hand side of the main window: shows one page at a time by menu tag and carries out
// the logout (tag 7). Pages are made on first use, once per tag, and kept (hidden while another
// is shown) for as long as the container lives.
//
// Main thread only. Owned by the main window's `ViewController`. The logout's completion and its
// return to the login window do not need the container: they finish even after the main window
// is gone.
class ContentContainerViewController : public QWidget, public SidebarDelegate {
    Q_OBJECT
public:
    explicit ContentContainerViewController(QWidget* parent = nullptr);
    ContentContainerViewController(ShellServices services, MainPages::Factory pages, QWidget* parent = nullptr);

    void showPage(int type) override;

    QWidget* currentVC() const { return currentVC_; }
    const QMap<int, QWidget*>& viewControllers() const { return viewControllers_; }

    // Removes the login and the cached user, then opens a fresh login window and closes every
    // other window.
    static void returnToLogin(const ShellServices& services);

private:
    void logout();

    ShellServices services_;
    MainPages::Factory pages_;
    QGridLayout* layout_ = nullptr;
    QPointer<QWidget> currentVC_;
    QMap<int, QWidget*> viewControllers_;
};
