/*
 * Turns a menu click or a settings notification into the same three steps: log it, move the menu's
 * highlight, and ask the delegate for the page. Clicks arrive through the callback set on the menu
 * view, notifications through an observer registered during setup. Both paths fetch the delegate
 * through `delegate()`, which checks that it still exists.
 */
#include "app/Main/SidebarViewController.h"

#include "app/Main/HomeLeftView.h"
#include "app/Main/MainPages.h"
#include "app/Main/Notifications.h"
#include "app/Main/SidebarDelegate.h"
#include "platform/log/Log.h"
#include "platform/ui/NotificationCenter.h"

#include <QPainter>
#include <QVBoxLayout>

SidebarViewController::SidebarViewController(QWidget* parent)
    : SidebarViewController(qm::NotificationCenter::shared(), parent)
{
}

SidebarViewController::SidebarViewController(qm::NotificationCenter& notifications, QWidget* parent)
    : QWidget(parent)
    , leftView_(new HomeLeftView(this))
{
    QPointer<SidebarViewController> self(this);
    leftView_->didSelectItem = [self](int tag) {
        if (self)
            self->onSidebarItemSelected(tag);
    };
    setupSidebar(notifications);
}

void SidebarViewController::setupSidebar(qm::NotificationCenter& notifications)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    // The white background is only a starting value; an owner may replace this palette colour
    // after construction.
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(leftView_);

    notifications.observe(Notifications::AiSettingNotification, this, [this](const QVariantMap& userInfo) {
        handlePageNotification(userInfo, MainPages::AISettingsPage);
    });
}

void SidebarViewController::setDelegate(SidebarDelegate* delegate)
{
    delegate_ = delegate;
    // `SidebarDelegate` is not a QObject, so the cast goes across to the implementing object's
    // QObject side. If there is none, the result is null and `delegate()` reports no delegate.
    delegateObject_ = dynamic_cast<QObject*>(delegate);
}

SidebarDelegate* SidebarViewController::delegate() const
{
    // The QPointer clears itself when the object is destroyed; the raw pointer does not, so it is
    // returned only while the QPointer is set.
    return delegateObject_ ? delegate_ : nullptr;
}

void SidebarViewController::onSidebarItemSelected(int tag)
{
    qm::Log::line(QStringLiteral("选中了 ") + QString::number(tag));
    leftView_->selectIndex = tag;
    leftView_->refreshSelection();
    if (SidebarDelegate* d = delegate())
        d->showPage(tag);
}

void SidebarViewController::handlePageNotification(const QVariantMap& userInfo, int page)
{
    // Without a "message" of exactly string type, the notification changes neither highlight nor
    // page.
    const auto it = userInfo.constFind(QStringLiteral("message"));
    if (it == userInfo.constEnd() || it->typeId() != QMetaType::QString)
        return;
    qm::Log::line(QStringLiteral("收到通知内容：") + it->toString());
    leftView_->selectIndex = page;
    leftView_->refreshSelection();
    if (SidebarDelegate* d = delegate())
        d->showPage(page);
}
