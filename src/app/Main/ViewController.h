#pragma once

#include "app/Main/MainPages.h"
#include "app/Main/ShellServices.h"

#include <QWidget>

class ContentContainerViewController;
class QSplitter;
class SidebarViewController;
class TopBarView;

namespace qm {
class NotificationCenter;
}

// The main window's content: the top bar (50 high) across the top, the menu column (180 wide) on
// the left and the page container (750 x 500, centred) on the right. The menu asks the container
// for pages. Whoever opens the main window sizes and titles the window; this sets nothing on it.
// Building one sends the top bar's request.
//
// Main thread only. Owned by its window (`AppWindow`); it owns the bar, the menu and the container.
class ViewController : public QWidget {
    Q_OBJECT
public:
    explicit ViewController(QWidget* parent = nullptr);
    ViewController(ShellServices services, qm::NotificationCenter& notifications, MainPages::Factory pages,
                   QWidget* parent = nullptr);

    TopBarView* topBar() const { return topBar_; }
    SidebarViewController* sidebar() const { return sidebar_; }
    ContentContainerViewController* container() const { return container_; }
    QSplitter* splitView() const { return splitView_; }

private:
    TopBarView* topBar_;
    QSplitter* splitView_;
    SidebarViewController* sidebar_;
    ContentContainerViewController* container_;
};
