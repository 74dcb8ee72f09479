/*
 * Builds the account page once, normally while it is being polished, and then keeps it current.
 * Each show event displays the stored user record, if there is one, then requests /user/info and
 * has the line chooser load its hosts. A good reply replaces the record in memory, stores it and
 * takes the same display path. Positions are computed by hand in one top-down pass, run again
 * after a resize, new user text or a layout request from the chooser. The record buttons are told
 * apart by title alone, which picks the window, pop-up or overlay to open.
 */
#include "app/Page/MineViewController.h"

#include "app/Backend/JsonText.h"
#include "app/Backend/LoginUserModel.h"
#include "app/Backend/ModelDecoder.h"
#include "app/Main/AppWindow.h"
#include "app/Main/WindowMenu.h"
#include "app/Main/ContentContainerViewController.h"
#include "app/Main/Notifications.h"
#include "app/Page/ConsumeViewController.h"
#include "app/Page/View/ContactView.h"
#include "app/Page/View/NetChannelView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/CommonTipView.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "app/Tools/ProgressHUD/ProgressHUD.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Executor.h"
#include "platform/log/Log.h"
#include "platform/ui/PinToParent.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/Images.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"
#include "platform/ui/PlainText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

const QColor kPageBackground(240, 251, 249);

MineViewController::HistoryViewHooks& historyHooks()
{
    static MineViewController::HistoryViewHooks hooks;
    return hooks;
}

// A white card with rounded corners.
QWidget* makeCard(const QString& name, QWidget* parent)
{
    auto* card = new QWidget(parent);
    card->setObjectName(name);
    card->setAttribute(Qt::WA_StyledBackground);
    // The #name selector limits the rule to the card; without it the card's children would take on
    // the white background and the rounded corners too.
    card->setStyleSheet(QStringLiteral("#%1 { background: white; border-radius: 10px; }").arg(name));
    return card;
}

// A bar 3 points high in the theme colour.
QWidget* makeBar(QWidget* parent)
{
    auto* bar = new QWidget(parent);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background: %1;").arg(styleColor(themeColor())));
    return bar;
}

// The page's labels; the phone and code among them come from the backend, so all show text as written.
QLabel* makeLabel(const QString& text, QWidget* parent, std::optional<QColor> color = std::nullopt)
{
    auto* label = qm::PlainText::apply(new QLabel(text, parent));
    label->setFont(systemFont(13));
    if (color)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(styleColor(*color)));
    return label;
}

// Places `view` at (x, y) with its natural size.
void place(QWidget* view, int x, int y)
{
    view->adjustSize();
    view->move(x, y);
}

// The first free row below the view: y 38 and height 16 give 54, where QRect::bottom() would give
// 53.
int bottomOf(const QWidget* view)
{
    return view->y() + view->height();
}

// The view that holds a window's content: the content of the application's windows, or the
// window itself.
QWidget* contentViewOf(QWidget* window)
{
    if (auto* app = qobject_cast<AppWindow*>(window); app && app->contentViewController())
        return app->contentViewController();
    return window;
}

// Keeps an overlay pinned to all four edges of the view that holds it.
// Deletes a view once it is taken out of the view that held it.
class DeleteWhenUnparented final : public QObject {
public:
    explicit DeleteWhenUnparented(QWidget* view) : QObject(view), view_(view) { view->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // ParentChange arrives after the new parent is in place, so moving the view into a pop-up
        // leaves it alone and only a move to no parent deletes it. Deletion is deferred because
        // the view is still in the middle of handling this event.
        if (watched == view_ && event->type() == QEvent::ParentChange && !view_->parent())
            view_->deleteLater();
        return false;
    }

private:
    QWidget* view_;
};

} // namespace

void MineViewController::setHistoryViewHooks(HistoryViewHooks hooks)
{
    historyHooks() = std::move(hooks);
}

// Title and icon name of each button, in the order they appear in the row. The title doubles as
// the key: recordButtonTapped compares against the same strings, so a title changed only here
// would leave its button doing nothing but logging.
const QList<std::pair<QString, QString>>& MineViewController::recordButtons()
{
    static const QList<std::pair<QString, QString>> buttons{
        {QStringLiteral("面试记录"), QStringLiteral("start_font_length")},
        {QStringLiteral("消费记录"), QStringLiteral("start_font_length")},
        {QStringLiteral("联系客服"), QStringLiteral("start_font_length")},
        {QStringLiteral("账号注销"), QStringLiteral("start_font_length")},
    };
    return buttons;
}

MineViewController::MineViewController(QWidget* parent)
    : MineViewController(ShellServices::shared(),
                         Collaborators{qm::Clipboard::shared(), qm::NotificationCenter::shared(),
                                       qm::WindowRegistry::shared(),
                                       [] { return new NetChannelView(); },
                                       []() -> QWidget* { return new ContactView(); }},
                         parent)
{
}

MineViewController::MineViewController(ShellServices services, Collaborators collaborators, QWidget* parent)
    : QWidget(parent), services_(services), c_(std::move(collaborators))
{
    // The tip is made here without a parent and reused for every confirmation, so this class has
    // to delete it unless a pop-up holds it at the end.
    logoffTipView_ = new CommonTipView(c_.windows);
    logoffTipView_->resize(300, 160);
    logoffTipView_->titleLabel()->setText(QStringLiteral("温馨提示"));
    logoffTipView_->contentLabel()->setText(
        QStringLiteral("注销后您的身份、账户信息、钱包余额及优惠卷、订单信息都将会被清空且无法找回"));
    logoffTipView_->cancelButton()->setText(QStringLiteral("取消"));
    logoffTipView_->sureButton()->setText(QStringLiteral("注销"));
}

// A view that has a parent is deleted by that parent, so only unparented ones are deleted here.
// The QPointers turn null when a parent has already deleted its child, which rules out a second
// delete.
MineViewController::~MineViewController()
{
    if (logoffTipView_ && !logoffTipView_->parent())
        delete logoffTipView_.data();
    if (historyView_ && historyView_->parentWidget() == nullptr)
        delete historyView_.data();
}

bool MineViewController::event(QEvent* event)
{
    // Built while being polished, before the first show, so that the views it adds are shown.
    if (event->type() == QEvent::Polish)
        loadIfNeeded();
    return QWidget::event(event);
}

void MineViewController::loadIfNeeded()
{
    if (loaded_)
        return;
    // Set before the setup calls, so that a nested call, for instance through showUser, returns at
    // once instead of building a second set of widgets.
    loaded_ = true;
    setupHeader();
    setupTimeSection();
    setupRecordButtons();
    c_.notifications.observe(Notifications::InterviewTypeNotification, this,
                             [this](const QVariantMap& userInfo) { handleMyNotification(userInfo); });
    setupLineChooser();
    // Has to come last: layoutPage uses the cards and labels without null checks, and the four
    // setup methods create them.
    layoutPage();
}

void MineViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    viewWillAppear();
}

void MineViewController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A resize can arrive before the page is built, when the pointers layoutPage uses are still
    // null.
    if (loaded_)
        layoutPage();
}

void MineViewController::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), kPageBackground);
}

// Made on the first call and reused afterwards. The page becomes the parent and so deletes it; the
// factory must return a chooser, because the result is used at once.
NetChannelView* MineViewController::netChannelV()
{
    if (!netChannelV_) {
        netChannelV_ = c_.makeLineChooser();
        netChannelV_->setParent(this);
        // The chooser sizes its own width as its lines arrive.
        netChannelV_->installEventFilter(this);
    }
    return netChannelV_;
}

QWidget* MineViewController::historyView()
{
    // The QPointer turns null if the window holding the overlay destroys it, and the next call
    // then makes a new one. Without a registered hook the result stays null.
    if (!historyView_ && historyHooks().make)
        historyView_ = historyHooks().make();
    return historyView_;
}

QList<QWidget*> MineViewController::openWindows() const
{
    QList<QWidget*> out;
    for (const QPointer<QWidget>& w : openWindows_) {
        if (w)
            out.append(w);
    }
    return out;
}

QPushButton* MineViewController::recordButton(const QString& title) const
{
    if (!buttonContainer_)
        return nullptr;
    for (QPushButton* b : buttonContainer_->findChildren<QPushButton*>()) {
        if (b->text() == title)
            return b;
    }
    return nullptr;
}

QString MineViewController::formatDuration(qint64 seconds)
{
    // For 3725 this gives 3725 / 3600 = 1, then 125 / 60 = 2 and 3725 % 60 = 5, so 01:02:05. The
    // hours never wrap: 360000 gives 100:00:00.
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

void MineViewController::setupHeader()
{
    headerCard_ = makeCard(QStringLiteral("headerCard"), this);

    avatarImageView_ = new QLabel(headerCard_);
    avatarImageView_->setFixedSize(40, 40);
    // The logo clipped to a circle (corner radius 20 on 40 x 40).
    const qreal ratio = devicePixelRatioF();
    QPixmap logo = qm::Images::pixmap(QStringLiteral("logo"), QSize(40, 40), ratio);
    // The copy has the logo's size in device pixels and its pixel ratio, so the painter below
    // works in logical points: at ratio 2 an 80 x 80 pixmap is drawn on as 40 x 40.
    QPixmap round(logo.size());
    round.setDevicePixelRatio(logo.devicePixelRatio());
    // A new pixmap starts with undefined content; the corners outside the circle are never
    // painted, so they have to be cleared here.
    round.fill(Qt::transparent);
    {
        QPainter painter(&round);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath circle;
        circle.addEllipse(QRectF(0, 0, 40, 40));
        painter.setClipPath(circle);
        painter.drawPixmap(0, 0, logo);
    }
    avatarImageView_->setPixmap(round);

    phoneLabel_ = makeLabel(QString(), headerCard_);
    idLabel_ = makeLabel(QStringLiteral("ID: "), headerCard_);

    copyButton_ = new QPushButton(QStringLiteral("复制"), headerCard_);
    copyButton_->setFont(systemFont(13));
    copyButton_->setCursor(Qt::PointingHandCursor);
    copyButton_->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; border: 1px solid rgb(210, 210, 210); border-radius: 6px; padding: 2px 10px; }"
        "QPushButton:pressed { background: rgb(235, 235, 235); }"));
    connect(copyButton_, &QPushButton::clicked, this, &MineViewController::copyTap);
}

void MineViewController::setupTimeSection()
{
    progressContainer_ = makeCard(QStringLiteral("progressContainer"), this);
    place(makeLabel(QStringLiteral("时长"), progressContainer_, textLightGrayColor()), 23, 11);
    layoutTimeSection(progressContainer_);
}

void MineViewController::layoutTimeSection(QWidget* card)
{
    // Two rows of title, bar and time. Both are visible until the first user record arrives;
    // showUser then hides the overseas one and reuses the local one for the user's time.
    localTitleLabel_ = makeLabel(QStringLiteral("国内面试时长"), card);
    localProgress_ = makeBar(card);
    overseasTitleLabel_ = makeLabel(QStringLiteral("国外面试时长"), card);
    overseasProgress_ = makeBar(card);
    localTimeLabel_ = makeLabel(QStringLiteral("00:00:00"), card);
    overseasTimeLabel_ = makeLabel(QStringLiteral("00:00:00"), card);
}

void MineViewController::setupRecordButtons()
{
    buttonContainer_ = makeCard(QStringLiteral("buttonContainer"), this);
    QLabel* caption = makeLabel(QStringLiteral("查看"), buttonContainer_, textLightGrayColor());
    place(caption, 23, 11);

    auto* stack = new QWidget(buttonContainer_);
    // layoutPage finds the row by this name, since no member points to it.
    stack->setObjectName(QStringLiteral("recordButtonStack"));
    auto* row = new QHBoxLayout(stack);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(30);
    for (const auto& [title, image] : recordButtons()) {
        auto* button = new QPushButton(qm::Images::icon(image), title, stack);
        button->setFont(systemFont(13));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgb(207, 252, 246); color: rgb(0, 206, 176); border: none;"
            " border-radius: 8px; padding: 5px 12px; }"
            "QPushButton:pressed { background: rgb(185, 240, 232); }"));
        connect(button, &QPushButton::clicked, this, [this, title = title] { recordButtonTapped(title); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    // The row starts inside the caption's line; the caption stays readable above it.
    caption->raise();
}

void MineViewController::setupLineChooser()
{
    lineTitleLabel_ = new QLabel(QStringLiteral("线路选择:"), this);
    lineTitleLabel_->setFont(systemFont14());
    lineTitleLabel_->setStyleSheet(QStringLiteral("color: black;"));
    // Comes after the title label: once the chooser is watched, its layout requests reach
    // layoutPage, which uses that label.
    netChannelV();
}

// Works from top to bottom, each part placed from the one above it, so the order of the steps
// matters. It has to run again after a label's text changes, because widths and heights are taken
// from the current text.
void MineViewController::layoutPage()
{
    const int cardWidth = width() - 40;

    headerCard_->setGeometry(20, 20, cardWidth, 80);
    avatarImageView_->move(20, (80 - 40) / 2);
    place(phoneLabel_, avatarImageView_->x() + 40 + 10, avatarImageView_->y() + 2);
    place(idLabel_, phoneLabel_->x(), bottomOf(phoneLabel_) + 8);
    copyButton_->adjustSize();
    copyButton_->move(idLabel_->x() + idLabel_->width() + 10,
                      idLabel_->y() + (idLabel_->height() - copyButton_->height()) / 2);

    // One row is left once a user is shown, so the card shrinks from 110 to 80. Callers of
    // showUser set userModel_ beforehand; otherwise this would still reserve room for the hidden
    // second row.
    const bool userShown = userModel_.has_value();
    progressContainer_->setGeometry(20, 120, cardWidth, userShown ? 80 : 110);
    place(localTitleLabel_, 20, 38);
    localTimeLabel_->adjustSize();
    localTimeLabel_->move(cardWidth - 20 - localTimeLabel_->width(), 38);
    // With a title 16 high the bar covers y 58 to 61, and the second row's title begins at 71.
    localProgress_->setGeometry(20, bottomOf(localTitleLabel_) + 4, cardWidth - 40, 3);
    place(overseasTitleLabel_, 20, bottomOf(localProgress_) + 10);
    overseasTimeLabel_->adjustSize();
    overseasTimeLabel_->move(cardWidth - 20 - overseasTimeLabel_->width(), bottomOf(localProgress_) + 10);
    overseasProgress_->setGeometry(20, bottomOf(overseasTitleLabel_) + 4, cardWidth - 40, 3);

    buttonContainer_->setGeometry(20, bottomOf(progressContainer_) + 23, cardWidth, 80);
    if (auto* stack = buttonContainer_->findChild<QWidget*>(QStringLiteral("recordButtonStack")))
        stack->setGeometry(23, 20, cardWidth - 46, 80 - 20);

    place(lineTitleLabel_, buttonContainer_->x(), bottomOf(buttonContainer_) + 46);
    if (netChannelV_) {
        const int chooserWidth = netChannelV_->sizeHint().width();
        // Centres the 33-high chooser on the title: for a title 17 high the offset is (17 - 33) /
        // 2 = -8, so it starts 8 above the title's top.
        netChannelV_->setGeometry(lineTitleLabel_->x() + lineTitleLabel_->width() + 16,
                                  lineTitleLabel_->y() + (lineTitleLabel_->height() - 33) / 2, chooserWidth, 33);
        netChannelV_->resize(netChannelV_->fittedWidth(), 33);
    }
}

void MineViewController::viewWillAppear()
{
    if (std::optional<UserBaseModel> cached = UserBaseModel::stored(services_.defaults)) {
        userModel_ = cached;
        showUser(*cached);
    }
    requestUserInfo();
    netChannelV()->loadHostList();
}

void MineViewController::handleMyNotification(const QVariantMap& userInfo)
{
    const QVariant type = userInfo.value(QStringLiteral("type"));
    // Any integer under "type" triggers a refresh, whatever its value. A missing key yields an
    // invalid variant, and text such as "1" has another type, so both end in the default branch.
    switch (type.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        qm::Log::line(QStringLiteral("收到通知内容：") + type.toString());
        requestUserInfo();
        break;
    default:
        break;
    }
}

void MineViewController::showUser(const UserBaseModel& user)
{
    loadIfNeeded();
    phoneLabel_->setText(user.phone);
    idLabel_->setText(QStringLiteral("ID:") + user.user_code);
    // hide() is explicit, so these three stay hidden when the page is shown again; no code here
    // brings them back.
    overseasTitleLabel_->hide();
    overseasTimeLabel_->hide();
    overseasProgress_->hide();
    localTitleLabel_->setText(QStringLiteral("面试时长"));
    localTimeLabel_->setText(formatDuration(user.sumTimePackage));
    layoutPage();
}

void MineViewController::requestUserInfo()
{
    QPointer<MineViewController> self(this);
    services_.http.request(QStringLiteral("/user/info"), HttpDatas::Method::Get, std::nullopt, std::nullopt,
                           [self](ResponseState state, const std::optional<QJsonValue>& json,
                                  const std::optional<QString>&) {
                               if (self)
                                   self->handleUserInfo(state, json);
                           });
}

void MineViewController::handleUserInfo(ResponseState state, const std::optional<QJsonValue>& json)
{
    if (state != ResponseState::Success || !json)
        return;
    const QJsonValue data = json->toObject().value(QStringLiteral("data"));
    // The decode serves only as a check: its result is thrown away and the user is read from the
    // same data below. If it fails, the page and the stored record stay as they were.
    if (!ModelDecoder::decode<LoginUserModel>(QString::fromUtf8(JsonText::render(data))))
        return;
    const UserBaseModel user = UserBaseModel::fromJson(data.toObject().value(QStringLiteral("user")));
    userModel_ = user;
    UserBaseModel::store(services_.defaults, user);
    showUser(user);
}

void MineViewController::copyTap()
{
    c_.clipboard.setText(userModel_ ? userModel_->user_code : QString());
    services_.hud.showToast(QStringLiteral("已复制到剪切板"));
}

void MineViewController::recordButtonTapped(const QString& title)
{
    qm::Log::line(QStringLiteral("点击：") + title);
    if (title == QStringLiteral("消费记录")) {
        openConsumeWindow();
    } else if (title == QStringLiteral("联系客服")) {
        // Checked before the card is made: a card that never enters a pop-up would never lose a
        // parent, and so would never be deleted.
        if (!c_.windows.keyWindow())
            return;
        QWidget* contact = c_.makeContactView ? c_.makeContactView() : nullptr;
        if (!contact) {
            qm::Log::line(QStringLiteral("⚠️ 客服名片尚未构建"));
            return;
        }
        contact->resize(260, 260);
        // The pop-up hands the card back when it closes; nothing keeps it then.
        new DeleteWhenUnparented(contact);
        MYCenterPopView::showInKeyWindow(contact, c_.windows, services_.main);
    } else if (title == QStringLiteral("账号注销")) {
        confirmAccountDeletion();
    } else if (title == QStringLiteral("面试记录")) {
        // The overlay needs a visible window around the page. window() returns the page itself
        // when it is not embedded in one, and that case counts as having no window.
        QWidget* holder = window() && window() != this && isVisible() ? contentViewOf(window()) : nullptr;
        if (!holder) {
            qm::Log::line(QStringLiteral("⚠️ 当前 View 不在窗口中，无法添加到 window.contentView"));
            return;
        }
        QWidget* overlay = historyView();
        if (!overlay) {
            qm::Log::line(QStringLiteral("⚠️ 面试记录页面尚未构建"));
            return;
        }
        // Reparenting hides a widget, so the move happens only when the holder has changed, and
        // show() below makes the overlay visible again in either case.
        if (overlay->parentWidget() != holder)
            overlay->setParent(holder);
        qm::PinToParent::pin(overlay, holder);
        overlay->show();
        overlay->raise();
        if (historyHooks().reloadRecords)
            historyHooks().reloadRecords(overlay);
    }
}

void MineViewController::confirmAccountDeletion()
{
    QWidget* key = c_.windows.keyWindow();
    if (!key)
        return;
    QPointer<MineViewController> self(this);
    // Set again for each confirmation. The guarded pointer matters because a pop-up may still hold
    // the tip after the page is gone.
    logoffTipView_->sureBlock = [self] {
        if (self)
            self->requestAccountDeletion();
    };
    MYCenterPopView::showInKeyWindow(logoffTipView_, c_.windows, services_.main);
}

void MineViewController::requestAccountDeletion()
{
    // The reply is handled without the page: it may be gone by then, with its window.
    const ShellServices services = services_;
    ProgressHUD* hud = &services_.hud;
    services_.http.request(QStringLiteral("/user/logoff"), HttpDatas::Method::Post, std::nullopt, std::nullopt,
                           [services, hud](ResponseState state, const std::optional<QJsonValue>& json,
                                           const std::optional<QString>&) {
                               handleAccountDeletion(services, *hud, state, json);
                           });
}

void MineViewController::handleAccountDeletion(const ShellServices& services, ProgressHUD& hud, ResponseState state,
                                               const std::optional<QJsonValue>& json)
{
    // A refusal or a failure leaves the account signed in; the backend client reports it.
    if (state != ResponseState::Success || !json)
        return;
    hud.showToast(json->toObject().value(QStringLiteral("message")).toString());
    // Leaves the toast a quarter of a second before the windows change. The delayed call captures
    // its own copy, because the reference passed in belongs to the reply handler.
    services.main.after(0.25, [services] { logoutToLoginWindow(services); });
}

void MineViewController::logoutToLoginWindow(const ShellServices& services)
{
    // The same sign-out as the sidebar's logout: token, auto-login and cached user go, and the
    // login window is the only window left.
    ContentContainerViewController::returnToLogin(services);
}

void MineViewController::openConsumeWindow()
{
    auto* window = new AppWindow(new ConsumeViewController(services_.http));
    WindowMenu::markAsApplicationWindow(window);
    // Changing the flags of a visible widget hides it, so this comes before the window is shown;
    // likewise the size is fixed before centring.
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setContentSize(QSize(600, 400));
    window->centre();
    window->setWindowTitle(QStringLiteral("消费明细"));
    window->makeKeyAndOrderFront();
    openWindows_.append(window);
    window->installEventFilter(this);
}

bool MineViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Only LayoutRequest is acted on; the chooser's own Resize events, which layoutPage causes,
    // are ignored and do not start another pass.
    if (watched == netChannelV_ && event->type() == QEvent::LayoutRequest && loaded_)
        layoutPage();
    // A consumption window about to close leaves the list of open windows.
    if (event->type() == QEvent::Close) {
        // Destroyed entries are cleared out along the way. The event itself is passed on, so the
        // window still gets it.
        openWindows_.removeIf([watched](const QPointer<QWidget>& w) { return w.isNull() || w == watched; });
    }
    return QWidget::eventFilter(watched, event);
}
