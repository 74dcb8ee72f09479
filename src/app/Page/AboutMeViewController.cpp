/*
 * Builds the about page as a fixed column centred in the page, and runs a version check whose
 * outcome is shown on top of it. The check goes from checkForUpdates through an asynchronous
 * request to handleVersion, which ends in an alert, in an overlay covering the page, or silently
 * when the reply is unusable. The button and the overlay are created on first access and held in
 * guarded pointers, which turn null if a parent deletes them.
 */
#include "app/Page/AboutMeViewController.h"

#include "app/Backend/CheckVersionModel.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/ModelDecoder.h"
#include "app/Page/View/VersionForceAlertView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/CustomButton.h"
#include "app/Tools/Fonts.h"
#include "platform/log/Log.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/Images.h"

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

AboutMeViewController::AboutMeViewController(QWidget* parent)
    : AboutMeViewController(HttpDatas::shared(), qm::AlertPresenter::shared(), QStringLiteral(QM_APP_VERSION), parent)
{
}

// The client and the alert presenter are kept as references, so both must outlive the page.
AboutMeViewController::AboutMeViewController(HttpDatas& http, qm::AlertPresenter& alerts, QString installedVersion,
                                             QWidget* parent)
    : BaseViewController(parent), http_(http), alerts_(alerts), installedVersion_(std::move(installedVersion))
{
}

// Once the overlay is a child of the page, the QWidget destructor deletes it after this body. It
// is still without a parent when tipView was called but no check has shown it.
AboutMeViewController::~AboutMeViewController()
{
    // Off the page the overlay has no parent to end it.
    if (tipView_ && !tipView_->parent())
        delete tipView_.data();
}

CustomButton* AboutMeViewController::sureBtn()
{
    if (!sureBtn_) {
        sureBtn_ = new CustomButton(this);
        sureBtn_->setCornerRadius(10);
        sureBtn_->setBackgroundColor(themeColor());
        sureBtn_->titleLab()->setText(QStringLiteral("检查最新版本"));
        sureBtn_->titleLab()->setFont(systemFont14());
        sureBtn_->titleLab()->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
        sureBtn_->iconImg()->hide();
        qm::ClickRecognizer::attach(sureBtn_, [this] { checkForUpdates(); });
    }
    return sureBtn_;
}

VersionForceAlertView* AboutMeViewController::tipView()
{
    // Created without a parent; handleVersion puts it on the page when there is something to show.
    if (!tipView_)
        tipView_ = new VersionForceAlertView();
    return tipView_;
}

void AboutMeViewController::setupUI()
{
    // A 300 x 300 column centred on the page: logo, name, version and the (hidden) check button.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* stack = new QWidget(this);
    stack->setFixedSize(300, 300);
    outer->addWidget(stack, 0, Qt::AlignCenter);

    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* logo = new QLabel(stack);
    logo->setFixedSize(100, 100);
    logo->setPixmap(qm::Images::pixmap(QStringLiteral("logo"), QSize(100, 100), devicePixelRatioF()));
    logo->setScaledContents(true);
    logo->setProperty("imageName", QStringLiteral("logo"));
    column->addWidget(logo, 0, Qt::AlignHCenter);

    auto* name = new QLabel(QStringLiteral("Quillmate"), stack);
    QFont bold = systemFont(24);
    bold.setBold(true);
    name->setFont(bold);
    column->addWidget(name, 0, Qt::AlignHCenter);

    // A placeholder that showEvent replaces with the installed version.
    versionLabel_ = new QLabel(QStringLiteral("V1.0.0"), stack);
    versionLabel_->setFont(systemFont(12));
    column->addWidget(versionLabel_, 0, Qt::AlignHCenter);

    CustomButton* button = sureBtn();
    // The button was created as a child of the page itself and moves into the column here.
    button->setParent(stack);
    button->setFixedSize(280, 40);
    // The layout puts its own spacing of 10 between label and button, so the spacer adds the
    // remaining 15 for a gap of 25.
    column->addSpacing(25 - column->spacing());
    column->addWidget(button, 0, Qt::AlignHCenter);
    // An explicit hide is needed: a child that was merely not shown yet would appear together with
    // the page.
    button->hide();
    // Takes up what is left of the 300 pixels, so the items stay packed at the top.
    column->addStretch(1);
}

void AboutMeViewController::showEvent(QShowEvent* event)
{
    BaseViewController::showEvent(event);
    // The label is null until setupUI has run.
    if (versionLabel_)
        versionLabel_->setText(QStringLiteral("当前版本：") + installedVersion_);
}

void AboutMeViewController::resizeEvent(QResizeEvent* event)
{
    BaseViewController::resizeEvent(event);
    // No layout manages the overlay, so it has to be resized by hand to keep covering the page.
    if (tipView_ && tipView_->parentWidget() == this)
        tipView_->setGeometry(rect());
}

void AboutMeViewController::checkForUpdates()
{
    qm::Log::line(QStringLiteral("检查更新"));
    // The reply can arrive after the page is gone; the guarded pointer is then null and the reply
    // is dropped.
    QPointer<AboutMeViewController> self(this);
    http_.request(QStringLiteral("/operation/version"), HttpDatas::Method::Get, std::nullopt, std::nullopt,
                  [self](ResponseState state, const std::optional<QJsonValue>& json, const std::optional<QString>&) {
                      if (self)
                          self->handleVersion(state, json);
                  });
}

void AboutMeViewController::handleVersion(ResponseState state, const std::optional<QJsonValue>& json)
{
    // Refusals and transport failures are reported by the backend client itself.
    if (state != ResponseState::Success || !json)
        return;
    // A reply that is not an object converts to an empty one, so it ends at the undefined check as
    // well.
    const QJsonValue data = json->toObject().value(QStringLiteral("data"));
    if (data.isUndefined())
        return;
    // The decoder takes text, so the extracted value is rendered back to JSON first.
    const std::optional<CheckVersionModel> model
        = ModelDecoder::decode<CheckVersionModel>(QString::fromUtf8(JsonText::render(data)));
    // Both values are needed for the comparison below.
    if (!model || !model->version || !model->min_version)
        return;

    // The reply alone decides; the installed version reached the backend in the request header.
    if (*model->version == *model->min_version) {
        // This is a test for equality, not for order: a difference in either direction leads to
        // the overlay instead.
        qm::Alert alert;
        alert.messageText = QStringLiteral("当前已经是最新版本");
        alert.informativeText = QString();
        alert.buttons = {QStringLiteral("确定")};
        alert.iconName = QStringLiteral("logo");
        alert.warning = true;
        alerts_.present(alert);
        return;
    }
    VersionForceAlertView* overlay = tipView();
    // Changing a widget's parent hides it, so show must come after this. Raising it last puts it
    // above the column, and a later check reuses the same overlay with the new model.
    overlay->setParent(this);
    overlay->setModel(model);
    overlay->setGeometry(rect());
    overlay->show();
    overlay->raise();
}
