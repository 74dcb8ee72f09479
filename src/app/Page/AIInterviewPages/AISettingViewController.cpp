/*
 * Lets the user set the position, audio device and answer font size of the stored interview
 * record, and upload or delete a résumé. Each of those three choices goes through one
 * read-change-store step, so a fresh copy of the record is always the base. The résumé runs as a
 * chain in which each reply starts the next step: fetch a token, pick a file, upload it, bind the
 * returned id to the user. The card shows the new file name before the upload and is put back if
 * uploading or binding fails. Callbacks hold the page weakly, and the widgets must be created
 * before they are laid out.
 */
#include "app/Page/AIInterviewPages/AISettingViewController.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Page/View/CustomButtonView.h"
#include "app/Page/View/ExclusiveSelectionGroup.h"
#include "app/Page/View/PositionView.h"
#include "app/Page/View/UpdateResumeView.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "app/Tools/PopView/MYCenterPopView.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/FilePanels.h"
#include "platform/ui/Images.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// These captions also act as keys: deviceSelected compares the tapped title with kMicrophone, so a
// changed caption has to stay the same constant in both places.
const QString kMicrophone = QStringLiteral("麦克风声音");
const QString kSystem = QStringLiteral("系统声音");
// The range is inclusive and gives six cards: 14, 16, 18, 20, 22 and 24. setupFontButtons uses the
// same first value and step to turn a stored size into a card index.
constexpr int kFirstFont = 14;
constexpr int kFontStep = 2;
constexpr int kLastFont = 24;

// The transparent background matters for the title that sits on the role picture; an opaque label
// would cover part of the image.
QLabel* heading(const QString& text, int size, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(size));
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    return label;
}

// Gives an empty string for a missing reply, a reply that is not an object, an absent key or a
// value that is not a string. Callers therefore test only for emptiness; a numeric id such as 42
// counts as absent too.
QString textOf(const std::optional<QJsonValue>& reply, const QString& key)
{
    if (!reply)
        return QString();
    const QJsonValue value = reply->toObject().value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

AISettingViewController::AISettingViewController(QWidget* parent)
    : AISettingViewController(Collaborators{}, parent)
{
}

// Reading collaborators.main before the move is sound because the base class is initialised before
// the member c_, whatever order the list is written in.
AISettingViewController::AISettingViewController(Collaborators collaborators, QWidget* parent)
    : BaseViewController(collaborators.main ? *collaborators.main : qm::MainQueue::shared(), parent)
    , c_(std::move(collaborators))
{
    // Alerts, file panels and the popup function are filled in here, so later code calls them
    // without a check. The defaults store and the HTTP client stay null when not given and are
    // resolved on each use by defaults() and http().
    if (!c_.alerts)
        c_.alerts = &qm::AlertPresenter::shared();
    if (!c_.filePanels)
        c_.filePanels = &qm::FilePanels::shared();
    if (!c_.showPopup)
        c_.showPopup = [](QWidget* panel) { MYCenterPopView::showInKeyWindow(panel); };
}

AISettingViewController::~AISettingViewController()
{
    // The panel may be inside a pop-up's container at this moment; it is the page's.
    delete positionView_;
}

qm::UserDefaults& AISettingViewController::defaults() const
{
    return c_.defaults ? *c_.defaults : qm::UserDefaults::standard();
}

HttpDatas& AISettingViewController::http() const
{
    return c_.http ? *c_.http : HttpDatas::shared();
}

void AISettingViewController::setupUI()
{
    // Must come before the two button setups below, which take their initial selection from this
    // copy of the record.
    startAIModel_ = AIInterviewModel::stored(defaults());
    // Created without a parent, so Qt's parent-child cleanup does not cover it; the page's
    // destructor deletes it. One instance serves each opening of the popup.
    positionView_ = new PositionView();
    positionView_->resize(360, 360);

    roleImgV_ = new QLabel(this);
    roleImgV_->setFixedSize(350, 130);
    roleImgV_->setPixmap(qm::Images::pixmap(QStringLiteral("start_icon"), QSize(350, 130)));
    roleImgV_->setScaledContents(true);
    roleImgV_->setCursor(Qt::PointingHandCursor);
    qm::ClickRecognizer::attach(roleImgV_, [this] { imageClicked(); });
    // A child of the picture, not of the page, so it moves with the card and needs no place in the
    // layout.
    titleLab_ = heading(QStringLiteral("岗位及角色"), 15, roleImgV_);
    titleLab_->move(20, 20); // 36 from the page, on the card

    updateResumeView_ = new UpdateResumeView(this);
    updateResumeView_->setFixedSize(350, 130);
    QPointer<AISettingViewController> self(this);
    updateResumeView_->updateBlock = [self] {
        if (self)
            self->requestUploadToken();
    };
    updateResumeView_->resumeDeleteBlock = [self] {
        if (self)
            self->deleteResume();
    };

    deviceLab_ = heading(QStringLiteral("音频输入设备"), 16, this);
    setFontLab_ = heading(QStringLiteral("字体大小"), 16, this);
    fontShowLab_ = new QLabel(QStringLiteral("Hi,Quillmate"), this);
    fontShowLab_->setFont(systemFont(16));
    fontShowLab_->setAlignment(Qt::AlignCenter);
    fontShowLab_->setFixedSize(180, 50);
    fontShowLab_->setStyleSheet(QStringLiteral("QLabel { color: white; background: %1; border-radius: 8px; }")
                                    .arg(styleColor(themeColor())));

    setupDeviceButtons();
    setupFontButtons();
}

// The title is stored in the card's own field as well as on its label. The selection handlers work
// from title text, so a font card's title has to be a plain number.
CustomButtonView* AISettingViewController::makeCard(const QString& title)
{
    auto* card = new CustomButtonView(this);
    card->title = title;
    card->titleLabel()->setText(title);
    card->image = qm::Images::pixmap(QStringLiteral("ai_select"), QSize(16, 16));
    card->imageView()->setPixmap(card->image);
    return card;
}

void AISettingViewController::setupDeviceButtons()
{
    // The stored device type is passed directly as the initial selection: 0 stands for the
    // microphone card and 1 for the system card, in the order the loop below appends them.
    // Reordering the loop would break the match with the values deviceSelected writes. With no
    // stored record no selection is passed.
    deviceSelectionGroup_ = new ExclusiveSelectionGroup(
        startAIModel_ ? std::optional<int>(int(startAIModel_->deviceType)) : std::nullopt, this);
    for (const QString& title : {kMicrophone, kSystem}) {
        CustomButtonView* card = makeCard(title);
        card->setFixedSize(100, 42);
        deviceButtons_.append(card);
    }
    deviceSelectionGroup_->setup(deviceButtons_);
    QPointer<AISettingViewController> self(this);
    deviceSelectionGroup_->seletRowTapAction = [self](const QString& title) {
        if (self)
            self->deviceSelected(title);
    };
}

void AISettingViewController::setupFontButtons()
{
    // Turns a stored size into a position in the row of cards: 14 gives 0, 18 gives (18 - 14) / 2
    // = 2, and 24 gives 5. Without a record the first card, 14, is the initial one.
    const int initial = startAIModel_ ? int((startAIModel_->answerFontSize - kFirstFont) / kFontStep) : 0;
    fontSelectionGroup_ = new ExclusiveSelectionGroup(initial, this);
    for (int size = kFirstFont; size <= kLastFont; size += kFontStep) {
        CustomButtonView* card = makeCard(QString::number(size));
        card->setFixedSize(70, 42);
        fontButtons_.append(card);
    }
    fontSelectionGroup_->setup(fontButtons_);
    QPointer<AISettingViewController> self(this);
    fontSelectionGroup_->seletRowTapAction = [self](const QString& title) {
        if (self)
            self->fontSelected(title);
    };
}

// Only arranges widgets that setupUI has already made; the card rows are built from deviceButtons_
// and fontButtons_, which would still be empty before it.
void AISettingViewController::setupConstraints()
{
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    top->addWidget(roleImgV_);
    top->addWidget(updateResumeView_);
    top->addStretch(1);

    auto* devices = new QHBoxLayout();
    devices->setSpacing(16);
    for (CustomButtonView* card : deviceButtons_)
        devices->addWidget(card);
    devices->addStretch(1);

    auto* fonts = new QHBoxLayout();
    fonts->setSpacing(16);
    for (CustomButtonView* card : fontButtons_)
        fonts->addWidget(card);
    fonts->addStretch(1);

    auto* settings = new QVBoxLayout();
    settings->setContentsMargins(10, 0, 0, 0); // 26 from the page
    settings->setSpacing(0);
    settings->addWidget(deviceLab_, 0, Qt::AlignLeft);
    settings->addSpacing(16);
    settings->addLayout(devices);
    settings->addSpacing(22);
    settings->addWidget(setFontLab_, 0, Qt::AlignLeft);
    settings->addSpacing(16);
    settings->addLayout(fonts);
    settings->addSpacing(42);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(0);
    page->addLayout(top);
    page->addSpacing(23);
    page->addLayout(settings);
    auto* preview = new QHBoxLayout();
    preview->setContentsMargins(-16, 0, -16, 0);
    preview->addStretch(1);
    preview->addWidget(fontShowLab_);
    preview->addStretch(1);
    page->addLayout(preview);
    // Takes up the spare height, so the content stays at the top when the page grows.
    page->addStretch(1);
}

// The single way this page writes the record, called by the device, font and position handlers.
// The change runs before this returns, and startAIModel_ is then replaced by what was stored, so
// the page's copy follows its own writes. With no stored record the change is not run, and the
// empty value is passed on.
void AISettingViewController::writeField(const std::function<void(AIInterviewModel&)>& change)
{
    // Only this page's field changes: the start page writes the other fields of the same record.
    std::optional<AIInterviewModel> stored = AIInterviewModel::stored(defaults());
    if (stored)
        change(*stored);
    AIInterviewModel::store(defaults(), stored);
    startAIModel_ = stored;
}

void AISettingViewController::deviceSelected(const QString& title)
{
    qm::Log::line(QStringLiteral("选中了设备: ") + title);
    // The number must equal the card's index in setupDeviceButtons, because it is read back there
    // as the initial selection. Any title other than the microphone's gives 1.
    const qint64 device = title == kMicrophone ? 0 : 1;
    writeField([device](AIInterviewModel& m) { m.deviceType = device; });
}

void AISettingViewController::fontSelected(const QString& title)
{
    qm::Log::line(QStringLiteral("选中了字体: ") + title);
    bool ok = false;
    double size = title.toDouble(&ok);
    // Used only when the title is not a number; the cards made here, such as "18", parse and keep
    // their own size.
    if (!ok)
        size = 16;
    // The preview changes before the write and does not depend on it, so it follows the tap even
    // when there is no record to change.
    fontShowLab_->setFont(systemFont(int(size)));
    writeField([size](AIInterviewModel& m) { m.answerFontSize = qint64(size); });
}

void AISettingViewController::imageClicked()
{
    qm::Log::line(QStringLiteral("Image was clicked!"));
    // Read again on each click, because the copy held by the page may be older than what the start
    // page has since written.
    startAIModel_ = AIInterviewModel::stored(defaults());
    c_.showPopup(positionView_);
    positionView_->textContent = startAIModel_ ? std::optional<QString>(startAIModel_->positioname) : std::nullopt;
    if (startAIModel_)
        positionView_->roleTextView()->setPlainText(startAIModel_->positioname);
    positionView_->updatePlaceholder();
    QPointer<AISettingViewController> self(this);
    // Set again at each opening. The text reaches the record only through this callback, so
    // closing the panel without it leaves the stored position as it was.
    positionView_->sureContent = [self](const QString& text) {
        if (self)
            self->savePosition(text);
    };
}

void AISettingViewController::savePosition(const QString& text)
{
    // The lambda can hold the text by reference because writeField runs it before returning.
    writeField([&text](AIInterviewModel& m) { m.positioname = text; });
}

// Used for success and failure alike, with the warning flag off; an empty message leaves just the
// title.
void AISettingViewController::showAlert(const QString& title, const QString& message)
{
    qm::Alert alert;
    alert.messageText = title;
    alert.informativeText = message;
    alert.warning = false;
    c_.alerts->present(alert);
}

// ---- the résumé -------------------------------------------------------------------------------

void AISettingViewController::showEvent(QShowEvent* event)
{
    BaseViewController::showEvent(event);
    // Done on each show, so a résumé name that changed in the stored user data while the page was
    // hidden is picked up.
    refreshResumeLabel();
}

void AISettingViewController::refreshResumeLabel()
{
    if (!updateResumeView_)
        return;
    const std::optional<UserBaseModel> user = UserBaseModel::stored(defaults());
    // Without a stored user or résumé entry the card keeps whatever it shows; an entry with an
    // empty name goes further and hides the delete button.
    if (!user || !user->resume)
        return;
    if (!user->resume->resume_name.isEmpty()) {
        updateResumeView_->updateLabel()->setText(QStringLiteral("已选择文件：") + user->resume->resume_name);
        updateResumeView_->deleteButton()->show();
    } else {
        updateResumeView_->deleteButton()->hide();
    }
    updateResumeView_->layoutViews();
}

// First step of the résumé chain. The file panel opens only from the reply, so a failed request
// ends in an alert before the user has picked anything.
void AISettingViewController::requestUploadToken()
{
    QPointer<AISettingViewController> self(this);
    http().request(QStringLiteral("/ai/token"), HttpDatas::Method::Get, std::nullopt, std::nullopt,
                   [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>&) {
                       if (self)
                           self->uploadTokenReceived(state == ResponseState::Success, reply);
                   });
}

void AISettingViewController::uploadTokenReceived(bool success, const std::optional<QJsonValue>& reply)
{
    if (!success || !reply) {
        showAlert(QStringLiteral("请求失败"), QStringLiteral("无法获取上传凭证"));
        return;
    }
    // Kept in a member because the upload that needs it starts later, once a file has been chosen.
    updateToken_ = textOf(reply, QStringLiteral("data"));
    chooseResumeFile();
}

void AISettingViewController::chooseResumeFile()
{
    qm::FilePanelRequest request;
    request.title = QStringLiteral("选择简历文件");
    request.allowedSuffixes = {QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"),
                               QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg")};
    QPointer<AISettingViewController> self(this);
    c_.filePanels->open(nullptr, request, [self](const std::optional<QString>& path) {
        // With no path, or an empty one, the chain ends here. The card needs no restoring, since
        // it is first changed in resumeFileChosen.
        if (self && path && !path->isEmpty())
            self->resumeFileChosen(*path);
    });
}

void AISettingViewController::resumeFileChosen(const QString& path)
{
    // Must be taken before the label is overwritten, as restoreResumeCard has no other source for
    // the old text. isHidden() reports the button's own state, whereas isVisible() would also be
    // false whenever the page itself is not on screen.
    cardBeforeChoice_ = {updateResumeView_->updateLabel()->text(), !updateResumeView_->deleteButton()->isHidden()};
    updateResumeView_->updateLabel()->setText(QStringLiteral("已选择文件：") + QFileInfo(path).fileName());
    updateResumeView_->layoutViews();
    logFileInfo(path);
    QPointer<AISettingViewController> self(this);
    http().uploadFile(QUrl::fromLocalFile(path), updateToken_,
                      [self](ResponseState state, const std::optional<QJsonValue>& reply, const std::optional<QString>& message) {
                          if (self)
                              self->resumeUploaded(state == ResponseState::Success, reply, message.value_or(QString()));
                      });
}

// For the log only: a file that cannot be opened is noted, and the caller starts the upload
// regardless.
void AISettingViewController::logFileInfo(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qm::Log::line(QStringLiteral("❌ 无法读取文件内容"));
        return;
    }
    // The size from the file system: the upload streams the file, nothing here may read it whole.
    const qint64 bytes = file.size();
    qm::Log::line(QStringLiteral("📤 准备上传文件：") + QFileInfo(path).fileName());
    qm::Log::line(QStringLiteral("📦 文件大小：") + QLocale::system().formattedDataSize(bytes) + QStringLiteral(" (")
                  + QString::number(bytes) + QStringLiteral(" 字节)"));
}

void AISettingViewController::resumeUploaded(bool success, const std::optional<QJsonValue>& reply, const QString& message)
{
    const QString fileId = textOf(reply, QStringLiteral("id"));
    // A reply without a file id is no upload: there is nothing to bind.
    if (!success || fileId.isEmpty()) {
        restoreResumeCard();
        // The service's message is shown only when the request failed and gave one. A request that
        // succeeded without an id, or failed without a message, gets the general retry text.
        showAlert(QStringLiteral("上传失败"), success || message.isEmpty() ? QStringLiteral("请稍后重试") : message);
        return;
    }
    bindResume(fileId, textOf(reply, QStringLiteral("filename")));
}

void AISettingViewController::bindResume(const QString& fileId, const QString& fileName)
{
    // The id comes from another service: it may only ever be one segment of the path.
    const QString path = QStringLiteral("/user/bind_resume/") + QString::fromLatin1(QUrl::toPercentEncoding(fileId));
    QPointer<AISettingViewController> self(this);
    http().request(path, HttpDatas::Method::Post, std::nullopt, std::nullopt,
                   [self, fileName](ResponseState state, const std::optional<QJsonValue>&, const std::optional<QString>&) {
                       if (self)
                           self->resumeBound(state == ResponseState::Success, fileName);
                   });
}

// The end of the chain: success is announced only here, since an uploaded file counts for the user
// once it is bound. A failure undoes the name that resumeFileChosen put on the card.
void AISettingViewController::resumeBound(bool success, const QString& fileName)
{
    if (!success) {
        restoreResumeCard();
        showAlert(QStringLiteral("上传失败"), QString());
        return;
    }
    updateResumeView_->showUploaded();
    showAlert(QStringLiteral("上传成功"), QStringLiteral("文件 ") + fileName + QStringLiteral(" 已成功上传"));
}

void AISettingViewController::restoreResumeCard()
{
    // "bound" records whether the delete button was showing before the choice. If it was not,
    // there is no earlier file to return to and the saved label text is not used.
    if (!cardBeforeChoice_.bound) {
        updateResumeView_->showNotUploaded();
        return;
    }
    updateResumeView_->updateLabel()->setText(cardBeforeChoice_.label);
    updateResumeView_->showUploaded();
}

void AISettingViewController::deleteResume()
{
    // The reply is handled even when the page has gone meanwhile (nothing is shown then).
    QPointer<AISettingViewController> self(this);
    http().request(QStringLiteral("/user/delete_resume"), HttpDatas::Method::Get, std::nullopt, std::nullopt,
                   [self](ResponseState state, const std::optional<QJsonValue>&, const std::optional<QString>&) {
                       if (self)
                           self->resumeDeleted(state == ResponseState::Success);
                   });
}

void AISettingViewController::resumeDeleted(bool success)
{
    // On failure the card stays as it is and no alert appears; it is cleared only after the
    // service has confirmed the deletion.
    if (!success)
        return;
    updateResumeView_->showNotUploaded();
    showAlert(QStringLiteral("删除成功"), QString());
}
