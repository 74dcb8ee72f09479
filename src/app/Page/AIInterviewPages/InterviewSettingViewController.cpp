/*
 * Builds the interview setup page and starts an interview from it. Pop-up choices and picked
 * languages are written to the user defaults as soon as they are made, and each showing of the
 * page reloads them, so the store is the link to other pages that edit the same settings. A start
 * goes through fixed steps: check the stored user, raise a running interview if there is one,
 * re-read the settings, route the audio input, insert the history record, open the live window.
 * Routing comes before the last two steps, so a failure in either gives the devices back.
 */
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"
#include "platform/ui/Images.h"

#include "app/Backend/HttpDatas.h"
#include "app/Backend/UserBaseModel.h"
#include "app/Engine/MicroManagement.h"
#include "app/Engine/QMAudioRouter.h"
#include "app/Main/Notifications.h"
#include "app/Page/AIInterviewPages/LanguageListViewController.h"
#include "app/Store/DateStamps.h"
#include "app/Store/HistoryRecord.h"
#include "app/Store/HistoryStore.h"
#include "app/Store/LocalClock.h"
#include "app/Tools/Colors.h"
#include "app/Tools/Fonts.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/paths/Paths.h"
#include "platform/ui/ClickRecognizer.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/WindowRegistry.h"
#include "platform/ui/PlainText.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The four pop-up buttons in one table: their captions, items (index = stored value), the log
// prefix of a choice and the settings field each one writes.
struct PopupRow {
    // UTF-8 bytes, so it has to go through QString::fromUtf8 before it is shown; the log prefix is
    // handled the same way.
    const char* caption;
    // The order is part of the stored format: moving an item changes what an already saved number
    // means.
    QStringList items;
    const char* logPrefix;
    // A pointer to member lets one handler read and write whichever setting belongs to the pop-up,
    // without a switch over the tags.
    qint64 AIInterviewModel::*field;
};

// The position of a row is its pop-up's tag, so rows must stay in the order of the tag constants.
// The table is built on first use and not changed afterwards, which keeps the row pointers handed
// out by popupRow valid.
const std::vector<PopupRow>& popupRows()
{
    static const std::vector<PopupRow> rows{
        {"提示风格", {QStringLiteral("口语化短句(易读 地道)"), QStringLiteral("正式长难句(专业 深度)"), QStringLiteral("关键词模式(推荐 自然)")},
         "回答风格选择：", &AIInterviewModel::generateAnswerType},
        {"灵感提示", {QStringLiteral("自动生成"), QStringLiteral("点击生成")}, "回答模式选择：", &AIInterviewModel::antoAnswerType},
        {"排列方式", {QStringLiteral("提示在下"), QStringLiteral("提示在上")}, "排列方式选择：", &AIInterviewModel::sequenceType},
        {"是否翻译", {QStringLiteral("是"), QStringLiteral("否")}, "是否翻译选择：", &AIInterviewModel::modelType},
    };
    return rows;
}

// Returns null for a tag outside the table. loadSettings dereferences the result unchecked, so
// each tag from StyleTag to TranslateTag needs a row.
const PopupRow* popupRow(int tag)
{
    if (tag < 0 || tag >= int(popupRows().size()))
        return nullptr;
    return &popupRows()[size_t(tag)];
}

const QString kMicrophoneText = QStringLiteral("麦克风声音");
const QString kSystemText = QStringLiteral("系统声音");

QLabel* caption(const QString& text, QWidget* parent, int size = 13)
{
    auto* label = new QLabel(text, parent);
    label->setFont(systemFont(size));
    label->setStyleSheet(QStringLiteral("color: black; background: transparent;"));
    return label;
}

// Wall-clock seconds since 1970 with the milliseconds as fraction: 1700000000123 ms becomes
// 1700000000.123.
double systemNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

} // namespace

InterviewSettingViewController::InterviewSettingViewController(QWidget* parent)
    : InterviewSettingViewController(Collaborators{}, parent)
{
}

// The base class is initialised before the members, so collaborators.main is read before the
// struct is moved into c_. Only the callables get their defaults here; the object pointers stay
// null and are resolved by the accessors below at each use.
InterviewSettingViewController::InterviewSettingViewController(Collaborators collaborators, QWidget* parent)
    : BaseViewController(collaborators.main ? *collaborators.main : qm::MainQueue::shared(), parent)
    , c_(std::move(collaborators))
    , startAIModel_(AIInterviewModel::defaultSettings())
{
    if (!c_.checkMicrophonePermission)
        c_.checkMicrophonePermission = [] { MicroManagement::checkMicrophonePermission(); };
    if (!c_.now)
        c_.now = systemNow;
    if (!c_.live.raiseRunning)
        c_.live.raiseRunning = [] { return AIInterviewDetailController::raiseRunning(); };
    if (!c_.live.open) {
        // The window options are copied into the closure, so it does not depend on c_ when it is
        // called later.
        c_.live.open = [window = c_.live.window](const AIInterviewModel& model, qint64 id, const QString& title,
                                                 QWidget* mainWindow) -> QWidget* {
            return AIInterviewDetailController::showInterview(model, id, title, mainWindow, window);
        };
    }
}

InterviewSettingViewController::~InterviewSettingViewController() = default;

// The shared collaborators are only reached when first needed, so that a page made for a test or
// a screenshot opens no store and no audio server it was not given.
qm::UserDefaults& InterviewSettingViewController::defaults() const
{
    return c_.defaults ? *c_.defaults : qm::UserDefaults::standard();
}
HttpDatas& InterviewSettingViewController::http() const
{
    return c_.http ? *c_.http : HttpDatas::shared();
}
HistoryStore& InterviewSettingViewController::store() const
{
    return c_.store ? *c_.store : HistoryStore::shared();
}
QMAudioRouter& InterviewSettingViewController::router() const
{
    return c_.router ? *c_.router : QMAudioRouter::shared();
}
qm::Executor& InterviewSettingViewController::mainQueue() const
{
    return c_.main ? *c_.main : qm::MainQueue::shared();
}

QStringList InterviewSettingViewController::popupItems(int tag)
{
    const PopupRow* row = popupRow(tag);
    return row ? row->items : QStringList();
}

QString InterviewSettingViewController::popupCaption(int tag)
{
    const PopupRow* row = popupRow(tag);
    return row ? QString::fromUtf8(row->caption) : QString();
}

// Turns a shown title into the number that is stored, which is its position in the pop-up: "提示在上"
// is the second item of its row and gives 1. An empty title, as passed when nothing is selected,
// falls through to the default below.
qint64 InterviewSettingViewController::valueForTitle(int tag, const QString& title)
{
    const qsizetype index = popupItems(tag).indexOf(title);
    if (index >= 0)
        return index;
    // Two-item pop-ups read any other title as their second choice; the style pop-up as its first.
    return tag == StyleTag ? 0 : 1;
}

QComboBox* InterviewSettingViewController::popup(int tag) const
{
    switch (tag) {
    case StyleTag: return stylePopup_;
    case ModeTag: return modePopup_;
    case SequenceTag: return sequencPopup_;
    case TranslateTag: return translatePopup_;
    default: return nullptr;
    }
}

// Finds the picker through the open popover, which is its parent; null while no popover is up.
LanguageListViewController* InterviewSettingViewController::languagePicker() const
{
    return popover_ ? popover_->findChild<LanguageListViewController*>() : nullptr;
}

// Creates the widgets first and lays them out afterwards. It must have run before
// refreshVoiceLabel or loadSettings, which use the labels and pop-ups without a null check.
void InterviewSettingViewController::setupUI()
{
    voiceLabel_ = caption(kSystemText, this, 14);
    QFont bold = systemFont(14);
    bold.setBold(true);
    voiceLabel_->setFont(bold);
    // Replaces the whole style sheet set by caption, so the transparent background has to be
    // repeated along with the new colour.
    voiceLabel_->setStyleSheet(QStringLiteral("color: rgb(0, 206, 176); background: transparent;"));
    // Kept in a local because nothing on this page changes it; it stays at zero.
    QLabel* clock = caption(QStringLiteral("00:00:00"), this, 14);

    stylePopup_ = makePopup(StyleTag);
    modePopup_ = makePopup(ModeTag);
    sequencPopup_ = makePopup(SequenceTag);
    translatePopup_ = makePopup(TranslateTag);
    lelfLanguageLabel_ = makeLanguageLabel(1);
    outputLabel_ = caption(QStringLiteral("翻译语言"), this);
    rightLanguageLabel_ = makeLanguageLabel(2);

    startButton_ = new QPushButton(QStringLiteral("开始面试"), this);
    startButton_->setFixedSize(200, 40);
    startButton_->setCursor(Qt::PointingHandCursor);
    startButton_->setStyleSheet(QStringLiteral("QPushButton { background: rgb(0, 206, 176); color: white; border: none;"
                                               " border-radius: 8px; }"));
    connect(startButton_, &QPushButton::clicked, this, [this] { startInterview(); });

    // Left out of every layout; resizeEvent places it by hand.
    settingsButton_ = new QPushButton(this);
    settingsButton_->setFixedSize(24, 24);
    settingsButton_->setFlat(true);
    settingsButton_->setIcon(qm::Images::icon(QStringLiteral("action"))); // the gear of the system's action image
    settingsButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    connect(settingsButton_, &QPushButton::clicked, this, [this] { openSettings(); });

    // A grid of three 160-point columns 30 points apart, 30 points from the left edge.
    auto* grid = new QGridLayout();
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(30);
    grid->setVerticalSpacing(4);
    const auto cell = [grid](QWidget* w, int row, int column) { grid->addWidget(w, row, column, Qt::AlignLeft); };
    cell(caption(popupCaption(StyleTag), this), 0, 0);
    cell(stylePopup_, 1, 0);
    cell(caption(popupCaption(ModeTag), this), 0, 1);
    cell(modePopup_, 1, 1);
    cell(caption(popupCaption(SequenceTag), this), 0, 2);
    cell(sequencPopup_, 1, 2);
    grid->setRowMinimumHeight(2, 16); // 20 points between the rows with the grid's spacing
    cell(caption(popupCaption(TranslateTag), this), 3, 0);
    cell(translatePopup_, 4, 0);
    cell(caption(QStringLiteral("识别语言"), this), 3, 1);
    cell(lelfLanguageLabel_, 4, 1);
    cell(outputLabel_, 3, 2);
    cell(rightLanguageLabel_, 4, 2);
    // Holds each column at 160 even where a caption is narrower, so the columns stay aligned: 3 ×
    // 160 plus 2 × 30 makes 540 points in all.
    for (int column = 0; column < 3; ++column)
        grid->setColumnMinimumWidth(column, 160);

    auto* gridRow = new QHBoxLayout();
    gridRow->setContentsMargins(0, 0, 0, 0);
    gridRow->addLayout(grid);
    // The stretch takes the spare width, so a wide page does not pull the three columns apart.
    gridRow->addStretch(1);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(30, 20, 30, 20);
    page->setSpacing(0);
    page->addWidget(voiceLabel_, 0, Qt::AlignLeft);
    page->addSpacing(4);
    page->addWidget(clock, 0, Qt::AlignLeft);
    page->addSpacing(40);
    page->addLayout(gridRow);
    page->addSpacing(40);
    // Centred in the page, not in the grid: cancel the left margin's offset.
    auto* buttonRow = new QHBoxLayout();
    buttonRow->setContentsMargins(-30, 0, 0, 0);
    buttonRow->addStretch(1);
    buttonRow->addWidget(startButton_);
    buttonRow->addStretch(1);
    page->addLayout(buttonRow);
    page->addStretch(1);
    page->setContentsMargins(30, 20, 30, 20);
}

// Fills the pop-up from its table row, so an item's index equals its stored value and loadSettings
// can select by number.
QComboBox* InterviewSettingViewController::makePopup(int tag)
{
    auto* popup = new QComboBox(this);
    popup->addItems(popupItems(tag));
    // popupSelectionChanged reads this back to find the row, and with it the field to write.
    popup->setProperty("tag", tag);
    popup->setFixedSize(160, 32);
    // `activated` is the user's choice only; showing stored values selects without writing.
    connect(popup, &QComboBox::activated, this, [this, popup] { popupSelectionChanged(popup); });
    return popup;
}

// These tags are a separate numbering from the pop-up tags: 1 is the recognition language, 2 the
// translation language.
QLabel* InterviewSettingViewController::makeLanguageLabel(int tag)
{
    // Language names come from the backend's list.
    auto* label = qm::PlainText::apply(new QLabel(QStringLiteral("请选择语言"), this));
    label->setProperty("tag", tag);
    label->setFont(systemFont(14));
    label->setAlignment(Qt::AlignCenter);
    label->setFixedSize(160, 32);
    label->setCursor(Qt::PointingHandCursor);
    label->setStyleSheet(QStringLiteral("QLabel { color: black; background: rgb(220, 248, 241); border-radius: 12px; }"));
    qm::ClickRecognizer::attach(label, [this, label] {
        // Must be set before the popover is built: the picker is given source_, and
        // languageSelected uses it later to decide which language was chosen.
        source_ = label->property("tag").toInt();
        showLanguagePopover(label);
    });
    return label;
}

// Reloads on each showing, so changes made on another page while this one was hidden appear.
void InterviewSettingViewController::showEvent(QShowEvent* event)
{
    BaseViewController::showEvent(event);
    // The refresh runs later from the queue, and the page may be destroyed by then; the guarded
    // pointer turns that case into nothing.
    QPointer<InterviewSettingViewController> self(this);
    mainQueue().async([self] {
        if (self)
            self->refreshVoiceLabel();
    });
}

void InterviewSettingViewController::resizeEvent(QResizeEvent* event)
{
    BaseViewController::resizeEvent(event);
    // Keeps the 24-point button 10 points from the top right corner: in a page 800 wide its x is
    // 800 - 10 - 24 = 766. A resize can arrive before setupUI has made the button, hence the
    // check.
    if (settingsButton_)
        settingsButton_->move(width() - 10 - settingsButton_->width(), 10);
}

// Reads without writing the defaults back; loadSettings is what saves them when nothing is stored.
AIInterviewModel InterviewSettingViewController::storedOrDefault() const
{
    return AIInterviewModel::stored(defaults()).value_or(AIInterviewModel::defaultSettings());
}

// Refreshes the whole page, not just the input label, since it ends by loading all settings.
void InterviewSettingViewController::refreshVoiceLabel()
{
    // The input a start would use: the stored choice, or the default one while none is stored.
    voiceLabel_->setText(storedOrDefault().deviceType == 0 ? kMicrophoneText : kSystemText);
    loadSettings();
}

void InterviewSettingViewController::loadSettings()
{
    qm::UserDefaults& d = defaults();
    // Saves the default for a key that has no language yet, then reads the store again, so the
    // caller gets what was really stored. The result can still be empty, which is why each use
    // below checks it.
    const auto storedOrDefaultLanguage = [&d](const QString& key) {
        if (!LanguageListModel::stored(d, key))
            LanguageListModel::store(d, key, LanguageListModel::defaultFor(key));
        return LanguageListModel::stored(d, key);
    };
    chinaLangModel_ = storedOrDefaultLanguage(LanguageListModel::chinaKey);
    lelfLanguageLabel_->setText(chinaLangModel_ ? chinaLangModel_->name : QString());
    // The two recognition languages share one label, so this text replaces the one set just above.
    // For an interview without translation the last block of this method puts the other language
    // back.
    lelfLangModel_ = storedOrDefaultLanguage(LanguageListModel::leftKey);
    lelfLanguageLabel_->setText(lelfLangModel_ ? lelfLangModel_->name : QString());
    rightLangModel_ = storedOrDefaultLanguage(LanguageListModel::rightKey);
    rightLanguageLabel_->setText(rightLangModel_ ? rightLangModel_->name : QString());

    // On a first run the current model, which starts as the defaults, is saved, so later readers
    // find a record.
    if (const std::optional<AIInterviewModel> stored = AIInterviewModel::stored(d))
        startAIModel_ = *stored;
    else
        AIInterviewModel::store(d, startAIModel_);

    // Selecting by code does not emit activated, so showing the stored values does not trigger
    // popupSelectionChanged and its write.
    for (int tag = StyleTag; tag <= TranslateTag; ++tag)
        popup(tag)->setCurrentIndex(int(startAIModel_.*popupRow(tag)->field));

    // modelType holds the index in the translate pop-up, where 1 is "否": recognition only, with
    // its own recognition language.
    if (startAIModel_.modelType == 1) {
        chinaLangModel_ = LanguageListModel::stored(d, LanguageListModel::chinaKey);
        lelfLanguageLabel_->setText(chinaLangModel_ ? chinaLangModel_->name : QString());
    }
    showTranslateColumns(startAIModel_.modelType != 1);
}

// Hides just the translation language and its caption. The recognition label stays, and the
// callers change which language it shows.
void InterviewSettingViewController::showTranslateColumns(bool translating)
{
    outputLabel_->setVisible(translating);
    rightLanguageLabel_->setVisible(translating);
}

// Stores one choice and, for the translate pop-up, switches the language labels. Choosing "否"
// there gives value 1: modelType becomes 1 in memory and in the store, the recognition label
// changes to the language kept for recognition only, and the translation column is hidden.
void InterviewSettingViewController::popupSelectionChanged(QComboBox* sender)
{
    const QString title = sender->currentIndex() >= 0 ? sender->currentText() : QString();
    const int tag = sender->property("tag").toInt();
    const PopupRow* row = popupRow(tag);
    if (!row)
        return;
    qm::Log::line(QString::fromUtf8(row->logPrefix) + title);
    const qint64 value = valueForTitle(tag, title);
    // Updates the page's own copy too, because languageSelected and the check below read modelType
    // from it rather than from the store.
    startAIModel_.*row->field = value;

    // Only this field changes in what is stored: the AI settings page writes the same record.
    AIInterviewModel stored = storedOrDefault();
    stored.*row->field = value;
    AIInterviewModel::store(defaults(), stored);

    // The other three settings have no effect on which languages are shown.
    if (tag != TranslateTag)
        return;
    qm::UserDefaults& d = defaults();
    if (startAIModel_.modelType == 1) {
        chinaLangModel_ = LanguageListModel::stored(d, LanguageListModel::chinaKey);
        lelfLanguageLabel_->setText(chinaLangModel_ ? chinaLangModel_->name : QString());
        showTranslateColumns(false);
    } else {
        lelfLangModel_ = LanguageListModel::stored(d, LanguageListModel::leftKey);
        lelfLanguageLabel_->setText(lelfLangModel_ ? lelfLangModel_->name : QString());
        showTranslateColumns(true);
    }
}

// Builds a new popover for each click and fills it for the label stored in source_.
void InterviewSettingViewController::showLanguagePopover(QLabel* label)
{
    closePopover();
    auto* window = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint);
    // Closing the window also deletes it together with the picker, which is its child.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("LanguagePopover"));
    auto* picker = new LanguageListViewController(http(), window);
    picker->source = source_;
    picker->delegate = this;
    picker->delegateAlive = this;
    // The picker may ask to be dismissed after the popup has already closed, for example by a
    // click outside it; the guarded pointer is null once the window is gone.
    QPointer<QWidget> shown(window);
    picker->dismiss = [shown] {
        if (shown)
            shown->close();
    };
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(picker);
    picker->loadIfNeeded();
    // The window needs its final size first, because the centring below uses its width.
    window->adjustSize();
    // Anchored under the label, centred on it.
    const QPoint below = label->mapToGlobal(QPoint(label->width() / 2, label->height()));
    // With a 160-point label starting at x = 400 the centre is 480, so a popover 240 wide goes to
    // x = 360, 4 points below the label.
    window->move(below.x() - window->width() / 2, below.y() + 4);
    popover_ = window;
    window->show();
}

void InterviewSettingViewController::closePopover()
{
    if (popover_)
        popover_->close();
}

// Called by the picker with the chosen language. Source 1 is the recognition language, saved under
// one of two keys depending on modelType, so interviews with and without translation each remember
// their own. Any other source is the translation language.
void InterviewSettingViewController::languageSelected(const LanguageListModel& model)
{
    qm::UserDefaults& d = defaults();
    if (source_ == 1) {
        lelfLanguageLabel_->setText(model.name);
        if (startAIModel_.modelType == 1) {
            chinaLangModel_ = model;
            LanguageListModel::store(d, LanguageListModel::chinaKey, model);
        } else {
            lelfLangModel_ = model;
            LanguageListModel::store(d, LanguageListModel::leftKey, model);
        }
    } else {
        rightLangModel_ = model;
        rightLanguageLabel_->setText(model.name);
        LanguageListModel::store(d, LanguageListModel::rightKey, model);
    }
    // Runs while the picker is still calling into this page. Qt defers the deletion of a window
    // closed with WA_DeleteOnClose to the event loop, so the picker can still return from its
    // call.
    closePopover();
}

// Opens nothing itself; it posts a notification and leaves the reaction to whoever observes it.
void InterviewSettingViewController::openSettings()
{
    qm::Log::line(QStringLiteral("打开设置"));
    (c_.notifications ? *c_.notifications : qm::NotificationCenter::shared()).post(Notifications::AiSettingNotification, QVariantMap{{QStringLiteral("message"), QStringLiteral("打开设置")}});
}

// The two early returns come before the audio routing, so a start without a stored user, or while
// an interview runs, leaves the devices and the history untouched.
void InterviewSettingViewController::startInterview()
{
    qm::Log::line(QStringLiteral("开始面试"));
    if (!UserBaseModel::stored(defaults()))
        return;
    // One interview at a time: a second start brings the running one to the front instead.
    if (c_.live.raiseRunning())
        return;
    // What the user last chose, on whichever page.
    if (const std::optional<AIInterviewModel> stored = AIInterviewModel::stored(defaults()))
        startAIModel_ = *stored;
    // deviceType 0 is the microphone and any other value is the system sound, the same test that
    // picks the text of the input label.
    if (startAIModel_.deviceType != 0) {
        router().mode = QMInputMode::system;
        router().switchToSystemAudio();
    } else {
        c_.checkMicrophonePermission();
        router().setMode(QMInputMode::microphone);
    }
    // The input is already switched at this point, so from here on each failure path has to
    // restore the devices.
    createHistoryRecord();
}

// Finds a name that neither the history nor the documents folder uses. The same title becomes the
// record's audio name and history name, so both columns are collected and a leftover .wav file
// counts as taken as well.
QString InterviewSettingViewController::unusedTitle(const QString& title)
{
    QStringList taken;
    for (const HistoryRecord& record : store().fetchAllHistory()) {
        taken << record.audioFileName;
        if (record.historyFileName)
            taken << *record.historyFileName;
    }
    const QString documents = (c_.paths ? *c_.paths : qm::Paths::shared()).documents();
    const auto isTaken = [&](const QString& candidate) {
        // With no documents folder the file check is skipped; QDir would otherwise take an empty
        // path as the current directory.
        return taken.contains(candidate)
            || (!documents.isEmpty() && QFileInfo::exists(QDir(documents).filePath(candidate + QStringLiteral(".wav"))));
    };
    QString candidate = title;
    // Counting starts at 2 because the plain title is the first: if "X" and "X_2" are taken, the
    // result is "X_3".
    for (int n = 2; isTaken(candidate); ++n)
        candidate = title + QStringLiteral("_") + QString::number(n);
    return candidate;
}

// Inserts the record before the window opens, because the live window needs the row's id and the
// title under which it was stored.
void InterviewSettingViewController::createHistoryRecord()
{
    // Read once, so the stamp in the title, the id and the stored time all come from the same
    // moment.
    const double now = c_.now();
    const QString title = unusedTitle(QStringLiteral("AI面试") + fileStamp(now));
    HistoryRecord record(LocalClock::nowText());
    // Whole seconds, the fraction cut off: 1700000000.9 gives 1700000000. What is passed on
    // afterwards is the id returned by the insert, not this one.
    record.id = qint64(now);
    record.title = title;
    record.timeStr = now;
    record.audioFileName = title;
    // Stays empty when no language is loaded, rather than storing an empty name.
    record.sourceLanguage = lelfLangModel_ ? std::optional<QString>(lelfLangModel_->name) : std::nullopt;
    record.resultLanguage = rightLangModel_ ? std::optional<QString>(rightLangModel_->name) : std::nullopt;
    record.modelType = startAIModel_.modelType;
    record.antoAnswerType = startAIModel_.antoAnswerType;
    record.historyFileName = title;
    const std::optional<qint64> id = store().insertHistory(record);
    if (!id) {
        // Nothing will record: give the devices back, and say why nothing happens.
        router().restoreDevices();
        qm::Alert alert;
        alert.messageText = QStringLiteral("无法开始面试");
        // The store's own account of why it could not write becomes the explanation in the alert.
        alert.informativeText = store().writeProblem();
        alert.warning = true;
        (c_.alerts ? *c_.alerts : qm::AlertPresenter::shared()).present(alert);
        return;
    }
    qm::Log::line(QStringLiteral("主表记录插入成功，返回的 ID:") + QString::number(*id));
    openInterviewWindow(startAIModel_, *id, title);
}

// Opens the live window and gets this page's window out of the way. The main window is handed over
// as well, so the live side has it at hand.
void InterviewSettingViewController::openInterviewWindow(const AIInterviewModel& model, qint64 id, const QString& title)
{
    QWidget* mainWindow = (c_.windows ? *c_.windows : qm::WindowRegistry::shared()).mainWindow();
    QWidget* live = c_.live.open(model, id, title, mainWindow);
    // No window means no interview to use the switched input, so it is given back and this page
    // stays visible.
    if (!live) {
        router().restoreDevices();
        return;
    }
    // Hides the window containing this page only once the live one exists, and not if both are the
    // same widget, which would hide the interview itself.
    if (QWidget* own = window(); own && own != live)
        own->hide();
}
