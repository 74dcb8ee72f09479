#pragma once

#include "app/Backend/HttpDatas.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Main/ShellServices.h"
#include "app/Tools/PopView/CommonTipView.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class CommonTipView;
class ProgressHUD;
class NetChannelView;
class QLabel;
class QPushButton;

namespace qm {
class Clipboard;
class NotificationCenter;
class WindowRegistry;
} // namespace qm

// The account page (sidebar tag 1): the user's phone number and ID (with a copy button), the
// interview time, the buttons "面试记录", "消费记录", "联系客服" and "账号注销", and the backend line
// chooser. Each time it is about to be shown it shows the cached user record and asks the backend
// for a fresh one. From its buttons it opens the history list over the main window, a
// consumption-records window, the customer-service pop-up, and account deletion, which ends in the
// login window with every other window closed.
//
// Main thread only. Created once by the page container, which keeps it. It observes
// "InterviewTypeNotification" while it lives; the consumption windows it opens are top-level
// windows of their own that outlive it, and replies that arrive after it is gone are dropped.
class MineViewController : public QWidget {
    Q_OBJECT
public:
    // What else the page needs besides the shell's services.
    struct Collaborators {
        qm::Clipboard& clipboard;
        qm::NotificationCenter& notifications;
        qm::WindowRegistry& windows;                      // the key window for pop-ups
        std::function<NetChannelView*()> makeLineChooser; // the backend line chooser
        std::function<QWidget*()> makeContactView;        // the customer-service card
    };

    // How the page makes the history list overlay and tells it to reload. The history screens
    // register these; until they do, "面试记录" only logs.
    struct HistoryViewHooks {
        std::function<QWidget*()> make;
        std::function<void(QWidget*)> reloadRecords;
    };
    static void setHistoryViewHooks(HistoryViewHooks hooks);

    explicit MineViewController(QWidget* parent = nullptr);
    MineViewController(ShellServices services, Collaborators collaborators, QWidget* parent = nullptr);
    ~MineViewController() override;

    // Builds the page once; runs by itself before the first show.
    void loadIfNeeded();

    static const QList<std::pair<QString, QString>>& recordButtons();

    // The views the user sees.
    CommonTipView* logoffTipView() const { return logoffTipView_; }
    const std::optional<UserBaseModel>& userModel() const { return userModel_; }
    QLabel* phoneLabel() const { return phoneLabel_; }
    QLabel* idLabel() const { return idLabel_; }
    QPushButton* copyButton() const { return copyButton_; }
    QLabel* localTitleLabel() const { return localTitleLabel_; }
    QLabel* localTimeLabel() const { return localTimeLabel_; }
    QWidget* localProgress() const { return localProgress_; }
    QLabel* overseasTitleLabel() const { return overseasTitleLabel_; }
    QLabel* overseasTimeLabel() const { return overseasTimeLabel_; }
    QWidget* overseasProgress() const { return overseasProgress_; }
    QWidget* progressContainer() const { return progressContainer_; }
    QWidget* buttonContainer() const { return buttonContainer_; }
    QPushButton* recordButton(const QString& title) const;
    NetChannelView* netChannelV();
    QWidget* historyView();
    QList<QWidget*> openWindows() const;

    // Actions of the page's controls.
    void copyTap();
    void recordButtonTapped(const QString& title);
    void confirmAccountDeletion();
    void openConsumeWindow();

    // "%02d:%02d:%02d" of a number of seconds; the hours take as many digits as they need.
    static QString formatDuration(qint64 seconds);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void viewWillAppear();
    void handleMyNotification(const QVariantMap& userInfo);
    void setupHeader();
    void setupTimeSection();
    void layoutTimeSection(QWidget* card);
    void setupRecordButtons();
    void setupLineChooser();
    void layoutPage();
    void showUser(const UserBaseModel& user);
    void requestUserInfo();
    void handleUserInfo(ResponseState state, const std::optional<QJsonValue>& json);
    void requestAccountDeletion();
    static void handleAccountDeletion(const ShellServices& services, ProgressHUD& hud, ResponseState state,
                                      const std::optional<QJsonValue>& json);
    static void logoutToLoginWindow(const ShellServices& services);

    ShellServices services_;
    Collaborators c_;
    bool loaded_ = false;

    QPointer<CommonTipView> logoffTipView_; // in a pop-up while shown, unparented otherwise
    std::optional<UserBaseModel> userModel_;
    QWidget* headerCard_ = nullptr;
    QLabel* avatarImageView_ = nullptr;
    QLabel* phoneLabel_ = nullptr;
    QLabel* idLabel_ = nullptr;
    QWidget* buttonContainer_ = nullptr;
    QPointer<QWidget> historyView_;
    QPushButton* copyButton_ = nullptr;
    QLabel* localTitleLabel_ = nullptr;
    QLabel* localTimeLabel_ = nullptr;
    QWidget* localProgress_ = nullptr;
    QLabel* overseasTitleLabel_ = nullptr;
    QLabel* overseasTimeLabel_ = nullptr;
    QWidget* overseasProgress_ = nullptr;
    QWidget* progressContainer_ = nullptr;
    QLabel* lineTitleLabel_ = nullptr;
    NetChannelView* netChannelV_ = nullptr;
    QList<QPointer<QWidget>> openWindows_;
};
