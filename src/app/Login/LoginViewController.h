#pragma once

#include "app/Backend/CountryListModel.h"
#include "app/Backend/HttpDatas.h"
#include "app/Login/CaptchaWindows.h"
#include "app/Login/CountrySelectorDelegate.h"
#include "app/Main/BaseViewController.h"
#include "app/Main/ShellServices.h"

#include <QFrame>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class AppWindow;
class NetChannelView;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Ui {
class LoginViewController;
}
namespace qm {
class WorkItem;
}

// The login page: country code, phone number, and either an SMS code (requested behind the captcha
// window, then a 60-second resend countdown) or a password, as the backend's login method says;
// a checkbox for automatic login on later starts, the customer-service pop-up and the backend line
// chooser. Its controls come from LoginViewController.ui. A successful login stores the token and
// the user record and turns the page's own window into the main window.
//
// Main thread only. Owned by the login window; it ends when the login replaces the window's content
// or the window closes. Backend completions, the countdown and the captcha callback reach it through
// QPointers and do nothing once it is gone.
class LoginViewController : public BaseViewController, public CountrySelectorDelegate {
    Q_OBJECT
public:
    // What the page uses besides the shared services; every member has the application's default.
    struct Options {
        CaptchaWindows::Factory openCaptcha = &CaptchaWindows::open;
        std::function<QWidget*()> makeMainContent;      // default: a new `ViewController`
        std::function<NetChannelView*()> makeLineChooser; // default: the configured line list
        std::function<QWidget*()> makeContactView;        // default: a new `ContactView`
    };

    explicit LoginViewController(QWidget* parent = nullptr);
    LoginViewController(ShellServices services, Options options, QWidget* parent = nullptr);
    ~LoginViewController() override;

    // The login window: a new login page in a window of content size 510 x 480, titled "登录",
    // centred, not yet shown.
    static AppWindow* makeLoginWindow();
    // Makes `makeLoginWindow` the window that a forced logout opens.
    static void registerLoginWindowFactory();

    void didSelectCountry(const CountryListModel& model) override;

    // The controls of the interface file.
    QLineEdit* areaLabel() const;
    QLineEdit* phoneLabel() const;
    QLineEdit* codeLabel() const;
    QPushButton* sendCodeButton() const;
    QPushButton* loginButton() const;
    QCheckBox* autoLoginBtn() const;
    QLabel* contractLabel() const;
    QLabel* eyeIcon() const;
    QLineEdit* secureField() const;
    // The box drawn under the masked password field.
    QLineEdit* passwordBox() const { return passwordBox_; }
    NetChannelView* netChannelV() const { return netChannelV_; }
    QFrame* popover() const { return popover_; }

    int loginType() const { return loginType_; }
    bool iseyed() const { return iseyed_; }
    int remainingSeconds() const { return remainingSeconds_; }
    bool isCountingDown() const { return countdownTimer_ != nullptr; }
    QString eyeIconName() const { return eyeIconName_; }

    // The country label's text for `model`: "+86 (中国)".
    static QString areaText(const CountryListModel& model);

protected:
    void setupUI() override;
    void clearFirstResponderLater() override {}
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fetchLoginMethod();
    void onLoginMethod(const QJsonValue& reply);
    bool countryChosen();
    void loginTap();
    void sendCodeTap();
    void autoLoginTap(bool checked);
    void presentCaptchaAsync();
    void openCaptchaWindow();
    void onCaptchaValidated(const QString& validate);
    void sendSmsCode(const QString& validate);
    void onSmsCodeSent(const QJsonValue& reply);
    void startCountdown();
    void scheduleTick();
    void tick();
    void stopCountdown();
    void updateCountdownTitle();
    void passwordLogin();
    void codeLogin();
    void sendLogin(const QString& path, const QString& secretKey, const QString& secret);
    void onLoginResponse(ResponseState state, const std::optional<QJsonValue>& reply);
    void handleLoginSuccess(const QJsonValue& reply);
    void enterMainWindow();
    void eyeTap();
    void showCountryList();
    void contractTap();
    void setEyeIcon(const QString& name);
    void placeLineChooser();
    void setupPasswordBox();
    static void keepOnScreen(QWidget* window);
    QJsonObject baseParameters() const;

    ShellServices services_;
    Options options_;
    std::unique_ptr<Ui::LoginViewController> ui_;
    bool iseyed_ = true;
    std::shared_ptr<qm::WorkItem> countdownTimer_;
    int remainingSeconds_ = 60;
    QPointer<QFrame> popover_;
    CountryListModel countryModel_;
    int loginType_ = 0;
    bool selectAutoLogin_ = false;
    NetChannelView* netChannelV_ = nullptr;
    QLineEdit* passwordBox_ = nullptr;
    QString eyeIconName_;
};
