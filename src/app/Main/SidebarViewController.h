#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

class HomeLeftView;
class SidebarDelegate;

namespace qm {
class NotificationCenter;
}

// Hosts the menu column and turns its selections into page requests to its delegate (the page
// container). It also answers "AiSettingNotification" (with a string "message") by selecting
// "面试设置" and asking for page 3.
//
// Main thread only. Owned by the main window's `ViewController`. The delegate is held weakly: once
// it is gone a click still moves the highlight and asks nobody. Its observation ends with it.
class SidebarViewController : public QWidget {
    Q_OBJECT
public:
    explicit SidebarViewController(QWidget* parent = nullptr);
    explicit SidebarViewController(qm::NotificationCenter& notifications, QWidget* parent = nullptr);

    // `delegate` must be a QObject (it is watched for its end).
    void setDelegate(SidebarDelegate* delegate);
    SidebarDelegate* delegate() const;

    HomeLeftView* leftView() const { return leftView_; }

private:
    void setupSidebar(qm::NotificationCenter& notifications);
    void onSidebarItemSelected(int tag);
    void handlePageNotification(const QVariantMap& userInfo, int page);

    HomeLeftView* leftView_;
    SidebarDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;
};
