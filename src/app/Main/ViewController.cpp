/*
 * Assembles the main window's content and connects the menu to the page container. The bar is
 * created with this widget as parent, while the menu and container start without one and are
 * adopted when they enter the splitter and the page area. The delegate is set after both exist,
 * and from then on menu selections go straight to the container.
 */
#include "app/Main/ViewController.h"

#include "app/Main/ContentContainerViewController.h"
#include "app/Main/SidebarViewController.h"
#include "app/Main/TopBarView.h"
#include "app/Tools/Colors.h"
#include "platform/ui/NotificationCenter.h"

#include <QGridLayout>
#include <QSplitter>
#include <QVBoxLayout>

ViewController::ViewController(QWidget* parent)
    : ViewController(ShellServices::shared(), qm::NotificationCenter::shared(), &MainPages::make, parent)
{
}

ViewController::ViewController(ShellServices services, qm::NotificationCenter& notifications,
                               MainPages::Factory pages, QWidget* parent)
    : QWidget(parent)
    , topBar_(new TopBarView(services.http, this))
    , splitView_(new QSplitter(Qt::Horizontal, this))
    , sidebar_(new SidebarViewController(notifications))
    , container_(new ContentContainerViewController(services, std::move(pages)))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    topBar_->setFixedHeight(50);
    column->addWidget(topBar_);
    column->addWidget(splitView_, 1);

    // The menu column keeps the panel colour around its white menu.
    sidebar_->setFixedWidth(180);
    // The menu's constructor has already set a white background with auto-fill on; this replaces
    // the colour, so it must come after construction.
    QPalette sp = sidebar_->palette();
    sp.setColor(QPalette::Window, panelBackgroundColor());
    sidebar_->setPalette(sp);
    splitView_->addWidget(sidebar_);

    // The page area: the container at exactly 750 x 500, centred.
    auto* pageArea = new QWidget();
    auto* centring = new QGridLayout(pageArea);
    centring->setContentsMargins(0, 0, 0, 0);
    container_->setFixedSize(750, 500);
    centring->addWidget(container_, 0, 0, Qt::AlignCenter);
    splitView_->addWidget(pageArea);

    sidebar_->setDelegate(container_);

    // No visible divider, nothing collapses, and any divider position is accepted.
    splitView_->setHandleWidth(0);
    splitView_->setChildrenCollapsible(false);
    splitView_->setSizes({180, 750});
    // Extra width goes to the page area. In a splitter 1130 wide the menu keeps 180 and the page
    // area gets 950, leaving 100 on each side of the 750-wide container.
    splitView_->setStretchFactor(1, 1);
}
