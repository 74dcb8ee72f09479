/*
 * Runs the login page from its first layout to the handover to the main window. The page starts in
 * its SMS code form and switches to the password form only if the backend reports login type 1. A
 * login tap checks the country, phone and secret in that order, posts them, and on success stores
 * the session before swapping the window's content. Requesting a code goes through the captcha
 * first, and the resend countdown starts once the backend has accepted the request. The requests,
 * the captcha and the countdown tick all finish later, so their callbacks test a QPointer before
 * touching the page.
 */
#include "app/Login/LoginViewController.h"

#include "ui_LoginViewController.h"

#include "app/Backend/BaseNetModel.h"
#include "app/Backend/LoginUserModel.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Login/CountryListViewController.h"
#include "app/Main/AppWindow.h"
#include "app/Main/WindowMenu.h"
#include "app/Main/ViewController.h"
#include "app/Page/View/ContactView.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/Colors.h"
#include "platform/defaults/SecretStore.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Executor.h"
#include "platform/log/Log.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"
#include "platform/ui/LoginWindows.h"
#include "platform/ui/OnScreen.h"
#include "platform/ui/WindowRegistry.h"

#include <QWidget> // before the HUD header, which keeps a QPointer<QWidget>
#include "app/Tools/ProgressHUD/ProgressHUD.h"

#include <QCheckBox>
#include <QFrame>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Serves both as the label's prompt and as the marker for "no country": countryChosen() compares
// the label's text with this constant, so both uses must keep the same string.
const QString kChooseCountry = QStringLiteral("国家/地区");
const QString kEmptyCredentials = QStringLiteral("用户名和密码不能为空！");
const QString kSendCode = QStringLiteral("发送验证码");

// The country a new page starts with. It has a calling code, so the label reads "+86 (中国)" and a
// user can log in without opening the picker.
CountryListModel china()
{
    return CountryListModel{QStringLiteral("CN"), QStringLiteral("China"), QStringLiteral("86"), std::nullopt,
                            QStringLiteral("中国")};
}

// A child widget paints the Window colour of its palette only when autoFillBackground is on, so
// both settings are needed.
void setBackground(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

LoginViewController::LoginViewController(QWidget* parent)
    : LoginViewController(ShellServices::shared(), Options{}, parent)
{
}

LoginViewController::LoginViewController(ShellServices services, Options options, QWidget* parent)
    : BaseViewController(services.main, parent)
    , services_(services)
    , options_(std::move(options))
    , ui_(std::make_unique<Ui::LoginViewController>())
    , countryModel_(china())
{
    // Fills each factory the caller left empty, so later code calls them without a null check.
    // Factories that were passed in are kept.
    if (!options_.openCaptcha)
        options_.openCaptcha = &CaptchaWindows::open;
    if (!options_.makeMainContent)
        options_.makeMainContent = [] { return new ViewController(); };
    if (!options_.makeLineChooser)
        options_.makeLineChooser = [] { return new NetChannelView(); };
    if (!options_.makeContactView)
        options_.makeContactView = [] { return new ContactView(); };
}

// Defined here, where Ui::LoginViewController is a complete type, as the unique_ptr needs that to
// delete it. Cancelling the countdown drops the pending tick along with the page.
LoginViewController::~LoginViewController()
{
    stopCountdown();
}

AppWindow* LoginViewController::makeLoginWindow()
{
    auto* window = new AppWindow(new LoginViewController());
    WindowMenu::markAsApplicationWindow(window);
    window->setContentSize(QSize(510, 480));
    window->setWindowTitle(QStringLiteral("登录"));
    window->centre();
    return window;
}

void LoginViewController::registerLoginWindowFactory()
{
    qm::LoginWindows::setFactory([]() -> QWidget* { return makeLoginWindow(); });
}

QLineEdit* LoginViewController::areaLabel() const { return ui_->areaLabel; }
QLineEdit* LoginViewController::phoneLabel() const { return ui_->phoneLabel; }
QLineEdit* LoginViewController::codeLabel() const { return ui_->codeLabel; }
QPushButton* LoginViewController::sendCodeButton() const { return ui_->sendCodeButton; }
QPushButton* LoginViewController::loginButton() const { return ui_->loginButton; }
QCheckBox* LoginViewController::autoLoginBtn() const { return ui_->autoLoginBtn; }
QLabel* LoginViewController::contractLabel() const { return ui_->contractLabel; }
QLabel* LoginViewController::eyeIcon() const { return ui_->eyeIcon; }
QLineEdit* LoginViewController::secureField() const { return ui_->secureField; }

// Builds the label text and, through the prompt it falls back to, decides whether the page counts
// a country as chosen. A code "86" without a Chinese name gives just "+86".
QString LoginViewController::areaText(const CountryListModel& model)
{
    // A row without a calling code cannot be used: the label asks for a country again.
    if (!model.country_code || model.country_code->isEmpty())
        return kChooseCountry;
    QString text = QStringLiteral("+") + *model.country_code;
    if (model.name_zn && !model.name_zn->isEmpty())
        text += QStringLiteral(" (") + *model.name_zn + QStringLiteral(")");
    return text;
}

// The order matters. setupUi() creates the controls that everything else uses, the password box
// copies the field's geometry, and the box's event filter must be installed before
// fetchLoginMethod() hides the field, or the box would stay visible in the SMS form.
void LoginViewController::setupUI()
{
    ui_->setupUi(this);
    setBackground(this, pageBackgroundColor());

    qm::ClickRecognizer::attach(ui_->areaLabel, [this] { showCountryList(); });
    ui_->sendCodeButton->setText(kSendCode);
    ui_->sendCodeButton->setEnabled(true);
    ui_->loginButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: rgb(52, 199, 89); color: white; border: none; border-radius: 8px; font-size: 16px; }"
        "QPushButton:pressed { background: rgb(40, 170, 75); }"));
    ui_->phoneLabel->setAttribute(Qt::WA_MacShowFocusRect, false);
    ui_->codeLabel->setAttribute(Qt::WA_MacShowFocusRect, false);
    qm::ClickRecognizer::attach(ui_->contractLabel, [this] { contractTap(); });
    qm::ClickRecognizer::attach(ui_->eyeIcon, [this] { eyeTap(); });
    ui_->secureField->setFrame(false);
    ui_->secureField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    ui_->secureField->setAttribute(Qt::WA_MacShowFocusRect, false);
    setupPasswordBox();
    ui_->codeLabel->hide();
    ui_->areaLabel->setText(areaText(countryModel_));
    setEyeIcon(QStringLiteral("icon_pd_true"));

    // A click on a button or the box leaves the keyboard in the field it was in: a user who
    // clicks 登录 before the password is typed, gets the toast and types on, types into that
    // field, not into the button. Tab still reaches them.
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(ui_->loginButton),
                                    static_cast<QAbstractButton*>(ui_->sendCodeButton),
                                    static_cast<QAbstractButton*>(ui_->autoLoginBtn)})
        button->setFocusPolicy(Qt::TabFocus);
    connect(ui_->loginButton, &QPushButton::clicked, this, [this] { loginTap(); });
    connect(ui_->sendCodeButton, &QPushButton::clicked, this, [this] { sendCodeTap(); });
    // The box shows what is stored, so a login that leaves it alone keeps the stored choice.
    selectAutoLogin_ = services_.defaults.boolean(QStringLiteral("isAutoLogin")).value_or(false);
    // Set before the signal is connected, so that loading the stored choice does not run
    // autoLoginTap() and write it back.
    ui_->autoLoginBtn->setChecked(selectAutoLogin_);
    connect(ui_->autoLoginBtn, &QCheckBox::toggled, this, [this](bool on) { autoLoginTap(on); });
    // Enter in the code or password field logs in, as the button does.
    connect(ui_->codeLabel, &QLineEdit::returnPressed, this, [this] { loginTap(); });
    connect(ui_->secureField, &QLineEdit::returnPressed, this, [this] { loginTap(); });

    fetchLoginMethod();

    netChannelV_ = options_.makeLineChooser();
    netChannelV_->setParent(this);
    // The height is fixed before placeLineChooser() runs, because the position is worked out from
    // it.
    netChannelV_->setFixedHeight(33);
    placeLineChooser();
    netChannelV_->show();
}

// Builds the frame under the password field and shrinks the field to fit inside it. With a frame
// width of 2, a field of 200 x 24 becomes 196 x 20, moved 2 right and 2 down, while the box keeps
// the full 200 x 24.
void LoginViewController::setupPasswordBox()
{
    // The masked field draws neither border nor background; a box of the same kind as the other
    // fields sits under it, so the password field looks like them and like its revealed form.
    passwordBox_ = new QLineEdit(this);
    passwordBox_->setObjectName(QStringLiteral("passwordBox"));
    passwordBox_->setReadOnly(true);
    passwordBox_->setFocusPolicy(Qt::NoFocus);
    // The box is decoration only: it takes neither focus nor mouse clicks, so it cannot draw input
    // away from the real field.
    passwordBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    passwordBox_->setGeometry(ui_->secureField->geometry());
    const int frame = passwordBox_->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, passwordBox_);
    ui_->secureField->setGeometry(ui_->secureField->geometry().adjusted(frame, frame, -frame, -frame));
    passwordBox_->stackUnder(ui_->secureField);
    // isHidden() is used rather than isVisible() because it reports the field's own state.
    // isVisible() is false for every child while the page itself is not on screen.
    passwordBox_->setVisible(!ui_->secureField->isHidden());
    ui_->secureField->installEventFilter(this);
}

// Keeps the box's visibility equal to the password field's, whoever shows or hides the field. The
// ToParent events are sent even while the page is not shown, unlike Show and Hide. The event is
// passed on to the base class, not consumed.
bool LoginViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (passwordBox_ && watched == ui_->secureField
        && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        passwordBox_->setVisible(event->type() == QEvent::ShowToParent);
    return BaseViewController::eventFilter(watched, event);
}

void LoginViewController::placeLineChooser()
{
    // Left 66, bottom 13 above the page's bottom; its width follows from its cards.
    if (netChannelV_) {
        // On a page 480 high with the chooser 33 high, the top is at 480 - 13 - 33 = 434.
        netChannelV_->move(66, height() - 13 - netChannelV_->height());
        netChannelV_->resize(netChannelV_->fittedWidth(), netChannelV_->height());
    }
}

// Keeps the chooser at its distance from the bottom edge. A resize can arrive before setupUI() has
// made the chooser, which is why placeLineChooser() tests for null.
void LoginViewController::resizeEvent(QResizeEvent* event)
{
    BaseViewController::resizeEvent(event);
    placeLineChooser();
}

// Puts the page into the SMS form at once and then asks the backend which form applies. If the
// request fails, the SMS form simply stays.
void LoginViewController::fetchLoginMethod()
{
    ui_->codeLabel->setPlaceholderText(QStringLiteral("请输入验证码"));
    ui_->sendCodeButton->show();
    ui_->eyeIcon->hide();
    ui_->secureField->hide();
    ui_->codeLabel->show();
    // Asked once the window is on screen: the first request brings up the network stack, which
    // the first window need not wait for.
    QPointer<LoginViewController> self(this);
    qm::OnScreen::whenAWindowIsShown(this, [self] {
        self->services_.http.request(
            QStringLiteral("/user/get_login_method"), HttpDatas::Method::Get, std::nullopt,
            [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                if (self && state == ResponseState::Success && reply)
                    self->onLoginMethod(*reply);
            });
    });
}

void LoginViewController::onLoginMethod(const QJsonValue& reply)
{
    const QJsonValue data = reply.toObject().value(QStringLiteral("data"));
    // Anything but a number counts as 0, the SMS form. This covers a reply that is not an object,
    // one without "data", and the text "1".
    loginType_ = data.isDouble() ? data.toInt() : 0;
    if (loginType_ != 1)
        return;
    // The password form starts masked, matching the initial iseyed_ of true. codeLabel is hidden
    // but gets the password prompt, since eyeTap() uses it as the revealed password field.
    ui_->codeLabel->setPlaceholderText(QStringLiteral("请输入至少6位的密码"));
    ui_->sendCodeButton->hide();
    ui_->eyeIcon->show();
    ui_->secureField->show();
    ui_->codeLabel->hide();
}

bool LoginViewController::countryChosen()
{
    if (ui_->areaLabel->text() == kChooseCountry) {
        services_.hud.showToast(QStringLiteral("请选择国家！"));
        return false;
    }
    return true;
}

// The fields shared by the login and the SMS request. The calling code goes out without the "+"
// the label shows, and the phone number exactly as typed.
QJsonObject LoginViewController::baseParameters() const
{
    return QJsonObject{{QStringLiteral("country_code"), countryModel_.country_code.value_or(QString())},
                       {QStringLiteral("phone"), ui_->phoneLabel->text()}};
}

// Reached from the login button and from Enter in either secret field. Each check stops at its
// first failure with one toast, so nothing is sent until the country, phone and secret are all
// present.
void LoginViewController::loginTap()
{
    if (!countryChosen())
        return;
    if (ui_->phoneLabel->text().isEmpty()) {
        services_.hud.showToast(kEmptyCredentials);
        return;
    }
    if (loginType_ == 1)
        passwordLogin();
    else
        codeLogin();
}

void LoginViewController::passwordLogin()
{
    // The visible field must be the one read, because the text is copied only when the eye is
    // tapped. If "abc123" is typed masked, then revealed and extended to "abc1234", secureField
    // still holds "abc123".
    const QString password = iseyed_ ? ui_->secureField->text() : ui_->codeLabel->text();
    if (password.isEmpty()) {
        services_.hud.showToast(kEmptyCredentials);
        return;
    }
    sendLogin(QStringLiteral("/user/account/login"), QStringLiteral("password"), password);
}

void LoginViewController::codeLogin()
{
    const QString code = ui_->codeLabel->text();
    if (code.isEmpty()) {
        services_.hud.showToast(kEmptyCredentials);
        return;
    }
    sendLogin(QStringLiteral("/user/login"), QStringLiteral("code"), code);
}

// Sends either kind of login; the callers differ only in the path, the name of the secret's field
// and its value.
void LoginViewController::sendLogin(const QString& path, const QString& secretKey, const QString& secret)
{
    services_.hud.show(QStringLiteral("登录中..."), ProgressHUDMode::indeterminate);
    QJsonObject parameters = baseParameters();
    parameters.insert(QStringLiteral("osRegister"), QStringLiteral("mac-official"));
    parameters.insert(secretKey, secret);
    QPointer<LoginViewController> self(this);
    // Kept apart from the page, so that the progress display is also taken down when the answer
    // comes after the page has gone.
    ProgressHUD* hud = &services_.hud;
    services_.http.request(path, HttpDatas::Method::Post, parameters,
                           [self, hud](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                               if (!self) {
                                   hud->hide(true);
                                   return;
                               }
                               self->onLoginResponse(state, reply);
                           });
}

// The progress display goes away whatever the outcome. After a failure the page keeps its input,
// so the user can try again.
void LoginViewController::onLoginResponse(ResponseState state, const std::optional<QJsonValue>& reply)
{
    services_.hud.hide(true);
    if (state == ResponseState::Success && reply)
        handleLoginSuccess(*reply);
}

// Saves the token, the user record and the checkbox, then enters the main window. A reply whose
// "data" does not parse changes nothing. A reply without a token removes the stored one, so that
// an earlier session's token is not left beside the new user. enterMainWindow() must stay last,
// since it ends this page.
void LoginViewController::handleLoginSuccess(const QJsonValue& reply)
{
    const QJsonValue data = reply.toObject().value(QStringLiteral("data"));
    const std::optional<LoginUserModel> model = LoginUserModel::fromJson(data);
    if (!model)
        return;
    // Stored before the main window opens, so that a quit right after the login keeps it.
    if (model->token)
        services_.http.storeLoginToken(*model->token);
    else
        services_.http.removeLoginToken();
    UserBaseModel::store(services_.defaults, UserBaseModel::fromJson(data.toObject().value(QStringLiteral("user"))));
    // What the box shows at the login is what later starts follow.
    services_.defaults.setBool(QStringLiteral("isAutoLogin"), ui_->autoLoginBtn->isChecked());
    enterMainWindow();
}

void LoginViewController::enterMainWindow()
{
    // A page that is not inside an AppWindow has nothing to swap. It stays as it is, with the
    // session already stored.
    auto* window = qobject_cast<AppWindow*>(this->window());
    if (!window || window == static_cast<QWidget*>(this))
        return;
    // The window stays; its content becomes the main page (this page is deleted with the swap).
    window->setContentViewController(options_.makeMainContent());
    // The page may already be destroyed here, so the rest works only on the local window pointer
    // and must not touch members. keepOnScreen() is static and needs none.
    window->setContentSize(QSize(1000, 700));
    window->setWindowTitle(QStringLiteral("主面板"));
    keepOnScreen(window);
}

void LoginViewController::keepOnScreen(QWidget* window)
{
    // The window grows from its top left corner; one that grew past the screen's edge moves back
    // onto it (its top left stays on the screen when it is larger than the screen).
    QScreen* screen = window->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    QPoint to = frame.topLeft();
    // QRect::right() is left + width - 1, hence the + 1. On an area 1920 wide starting at 0, a
    // window 1000 wide at x = 1200 moves to 920. One 2000 wide would get -80, and the outer qMax
    // brings it back to 0.
    to.setX(qMax(area.left(), qMin(to.x(), area.right() + 1 - frame.width())));
    to.setY(qMax(area.top(), qMin(to.y(), area.bottom() + 1 - frame.height())));
    if (to != frame.topLeft())
        window->move(to);
}

// First step of the chain that ends in the countdown: captcha window, validation string, SMS
// request, countdown. The code field is not checked, as it is still empty at this point.
void LoginViewController::sendCodeTap()
{
    if (!countryChosen())
        return;
    if (ui_->phoneLabel->text().isEmpty()) {
        services_.hud.showToast(QStringLiteral("请输入手机号！"));
        return;
    }
    presentCaptchaAsync();
}

// Queues the opening on the main queue, so that the click handler has returned before the captcha
// window appears.
void LoginViewController::presentCaptchaAsync()
{
    QPointer<LoginViewController> self(this);
    services_.main.async([self] {
        if (self)
            self->openCaptchaWindow();
    });
}

// The validation callback may come after the page has closed; it then only writes its log line,
// which does not contain the validation string.
void LoginViewController::openCaptchaWindow()
{
    QPointer<LoginViewController> self(this);
    // Above the login window: the captcha window must not open behind it.
    options_.openCaptcha(window(), [self](const QString& validate) {
        qm::Log::line(QStringLiteral("✅ 收到验证码 validate: "));
        if (self)
            self->sendSmsCode(validate);
    });
}

// Sends the captcha's result as "data" beside the country code and phone. Without a successful
// reply no countdown starts, so the button stays usable for another attempt.
void LoginViewController::sendSmsCode(const QString& validate)
{
    QJsonObject parameters = baseParameters();
    parameters.insert(QStringLiteral("data"), validate);
    QPointer<LoginViewController> self(this);
    services_.http.request(QStringLiteral("/user/send_sms_code"), HttpDatas::Method::Post, parameters,
                           [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                               if (self && state == ResponseState::Success && reply)
                                   self->onSmsCodeSent(*reply);
                           });
}

// The countdown starts even when the reply carries no message; the toast is shown only if there is
// one.
void LoginViewController::onSmsCodeSent(const QJsonValue& reply)
{
    startCountdown();
    if (const std::optional<BaseNetModel> envelope = BaseNetModel::fromJson(reply); envelope && envelope->message)
        services_.hud.showToast(*envelope->message);
}

// Starts at 60 with the button disabled. The title shows 60 at once and 59 after the first tick,
// and the button returns after sixty ticks of one second.
void LoginViewController::startCountdown()
{
    // A countdown already running is replaced, not doubled: two running timers would count
    // twice as fast and the first would never be stopped.
    stopCountdown();
    remainingSeconds_ = 60;
    ui_->sendCodeButton->setEnabled(false);
    updateCountdownTitle();
    scheduleTick();
}

// Each wait is a single shot, and tick() orders the next one. The handle is kept so that
// stopCountdown() can cancel the wait and isCountingDown() can report it.
void LoginViewController::scheduleTick()
{
    QPointer<LoginViewController> self(this);
    countdownTimer_ = services_.main.after(1.0, [self] {
        if (self)
            self->tick();
    });
}

void LoginViewController::tick()
{
    --remainingSeconds_;
    if (remainingSeconds_ <= 0) {
        // Clearing the handle is what makes isCountingDown() false. The counter goes back to 60,
        // its idle value.
        countdownTimer_.reset();
        remainingSeconds_ = 60;
        ui_->sendCodeButton->setText(kSendCode);
        ui_->sendCodeButton->setEnabled(true);
        return;
    }
    updateCountdownTitle();
    scheduleTick();
}

// Does nothing when no countdown runs. The button's text and enabled state are left alone:
// startCountdown() sets both right after, and the destructor has no use for them.
void LoginViewController::stopCountdown()
{
    if (countdownTimer_) {
        countdownTimer_->cancel();
        countdownTimer_.reset();
    }
}

void LoginViewController::updateCountdownTitle()
{
    ui_->sendCodeButton->setText(QString::number(remainingSeconds_) + QStringLiteral("s 后可重试"));
}

// Switches between the masked secureField (iseyed_ true) and the plain codeLabel, then copies the
// text into the field now showing, so nothing typed is lost. The box under secureField follows
// through eventFilter().
void LoginViewController::eyeTap()
{
    iseyed_ = !iseyed_;
    setEyeIcon(iseyed_ ? QStringLiteral("icon_pd_true") : QStringLiteral("icon_pd_false"));
    ui_->codeLabel->setHidden(iseyed_);
    ui_->secureField->setHidden(!iseyed_);
    if (iseyed_)
        ui_->secureField->setText(ui_->codeLabel->text());
    else
        ui_->codeLabel->setText(ui_->secureField->text());
}

void LoginViewController::setEyeIcon(const QString& name)
{
    eyeIconName_ = name;
    // Rendered for the screen's pixel ratio, so the 20 x 20 icon stays sharp on high-density
    // displays.
    ui_->eyeIcon->setPixmap(qm::Images::pixmap(name, QSize(20, 20), devicePixelRatioF()));
}

// Stores the choice at the click, so it holds even if no login follows.
void LoginViewController::autoLoginTap(bool checked)
{
    selectAutoLogin_ = checked;
    services_.defaults.setBool(QStringLiteral("isAutoLogin"), checked);
    qm::Log::line(checked ? QStringLiteral("选中 ✅") : QStringLiteral("未选中 ❌"));
}

// Opens a fresh picker below the country label, replacing a pop-up that still exists. The pop-up
// deletes itself on closing, and popover_, being a QPointer, then becomes null by itself.
void LoginViewController::showCountryList()
{
    if (popover_)
        popover_->deleteLater();
    popover_ = new QFrame(this, Qt::Popup);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* picker = new CountryListViewController(services_);
    picker->setDelegate(this);
    // The layout makes the picker a child of the pop-up, which from then on owns it. adjustSize()
    // comes after this so that it takes the picker into account.
    layout->addWidget(picker);
    popover_->adjustSize();
    const QRect label = ui_->areaLabel->rect();
    // QRect::bottom() is the last row inside the label, so + 1 puts the pop-up directly beneath
    // it.
    popover_->move(ui_->areaLabel->mapToGlobal(QPoint(label.left(), label.bottom() + 1)));
    popover_->show();
}

// The model is copied and the label set before the pop-up closes, since closing ends the picker
// that supplied the model. A country without a calling code turns the label back into the prompt,
// and countryChosen() then blocks both login and code requests.
void LoginViewController::didSelectCountry(const CountryListModel& model)
{
    countryModel_ = model;
    ui_->areaLabel->setText(areaText(model));
    if (popover_)
        popover_->close();
}

void LoginViewController::contractTap()
{
    qm::Log::line(QStringLiteral("label 被点击了！"));
    // Checked before the card is made, because the pop-up is shown in the key window.
    if (!services_.windows.keyWindow())
        return;
    QWidget* card = options_.makeContactView();
    card->resize(260, 260);
    MYCenterPopView* pop = MYCenterPopView::showInKeyWindow(card, services_.windows, services_.main);
    if (!pop) {
        // No pop-up took the card and it has no other owner, so it is deleted here.
        delete card;
        return;
    }
    // The pop-up hands the card back when it closes; nobody else keeps it.
    QPointer<QWidget> guarded(card);
    // With the card as the context object, Qt drops this connection if the card is destroyed
    // first.
    connect(pop, &QObject::destroyed, card, [guarded] {
        if (guarded)
            guarded->deleteLater();
    });
}
