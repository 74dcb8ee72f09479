#pragma once

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Main/BaseViewController.h"
#include "app/Page/AIInterviewPages/AIInterviewDetailController.h"
#include "app/Page/AIInterviewPages/LanguageSelectorDelegate.h"

#include <QPointer>
#include <functional>
#include <optional>

class HistoryStore;
class HttpDatas;
class LanguageListViewController;
class QComboBox;
class QLabel;
class QMAudioRouter;
class QPushButton;
namespace qm {
class AlertPresenter;
class Executor;
class NotificationCenter;
class Paths;
class UserDefaults;
class WindowRegistry;
} // namespace qm

// The start page (menu tag 0): four pop-up buttons for the answer style, answer mode, pane order
// and translate switch, two language labels that open the language picker, the audio input
// label, and "开始面试", which routes the audio, stores the new interview and opens the floating
// live window while the main window is hidden. Every choice is stored at once; each write reads
// the stored settings and changes only this page's own fields, so the AI settings page's choices
// survive. The settings icon asks the sidebar for the AI settings page ("AiSettingNotification").
//
// Main thread only. Made once by the page container and kept (hidden while another page shows);
// it re-reads the stored settings each time it is shown. It keeps no reference to a live window
// it opened. The language pop-up is its child and ends with it.
class InterviewSettingViewController : public BaseViewController, public LanguageSelectorDelegate {
    Q_OBJECT
public:
    // The live window as the start page sees it; empty operations are the live window's own.
    struct LiveWindows {
        // Brings a running interview's window to the front; false when none runs.
        std::function<bool()> raiseRunning;
        // Opens the live window for a stored interview over a hidden main window; the window, or
        // null when none could be opened.
        std::function<QWidget*(const AIInterviewModel& model, qint64 historyId, const QString& title, QWidget* mainWindow)>
            open;
        // What the live window is built with when `open` is empty (the shared ones by default).
        AIInterviewDetailController::Collaborators window;
    };
    // Each collaborator left empty is the application's shared one.
    struct Collaborators {
        qm::UserDefaults* defaults = nullptr;
        HttpDatas* http = nullptr;
        HistoryStore* store = nullptr;
        QMAudioRouter* router = nullptr;
        qm::Executor* main = nullptr;
        qm::NotificationCenter* notifications = nullptr;
        qm::WindowRegistry* windows = nullptr;
        const qm::Paths* paths = nullptr;             // where the recordings lie
        qm::AlertPresenter* alerts = nullptr;         // why a start did not happen
        std::function<void()> checkMicrophonePermission; // default: MicroManagement's
        std::function<double()> now;                   // seconds since 1970; default the system clock
        LiveWindows live;
    };

    // The pop-up buttons by tag.
    enum PopupTag { StyleTag = 0, ModeTag = 1, SequenceTag = 2, TranslateTag = 3 };

    explicit InterviewSettingViewController(QWidget* parent = nullptr);
    explicit InterviewSettingViewController(Collaborators collaborators, QWidget* parent = nullptr);
    ~InterviewSettingViewController() override;

    // The items of a pop-up button, in order (the index is the stored value), and its caption.
    static QStringList popupItems(int tag);
    static QString popupCaption(int tag);
    // The value a pop-up's item title stands for; other titles read as the first choice.
    static qint64 valueForTitle(int tag, const QString& title);

    // Actions.
    void startInterview();
    void openSettings();
    void popupSelectionChanged(QComboBox* sender);
    void showLanguagePopover(QLabel* label);
    void languageSelected(const LanguageListModel& model) override;

    // What the page holds.
    const AIInterviewModel& startAIModel() const { return startAIModel_; }
    int source() const { return source_; }
    QLabel* voiceLabel() const { return voiceLabel_; }
    QLabel* lelfLanguageLabel() const { return lelfLanguageLabel_; }
    QLabel* rightLanguageLabel() const { return rightLanguageLabel_; }
    QLabel* outputLabel() const { return outputLabel_; }
    QComboBox* popup(int tag) const;
    QPushButton* startButton() const { return startButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    // The open language picker's pop-up window, if any.
    QWidget* popover() const { return popover_; }
    LanguageListViewController* languagePicker() const;

protected:
    void setupUI() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QComboBox* makePopup(int tag);
    QLabel* makeLanguageLabel(int tag);
    void refreshVoiceLabel();
    void loadSettings();
    void showTranslateColumns(bool translating);
    void createHistoryRecord();
    void openInterviewWindow(const AIInterviewModel& model, qint64 id, const QString& title);
    // The stored settings, or the defaults while none are stored.
    AIInterviewModel storedOrDefault() const;
    // A title not used by a stored interview or a recording yet.
    QString unusedTitle(const QString& title);
    void closePopover();
    qm::UserDefaults& defaults() const;
    HttpDatas& http() const;
    HistoryStore& store() const;
    QMAudioRouter& router() const;
    qm::Executor& mainQueue() const;

    Collaborators c_;
    AIInterviewModel startAIModel_;
    std::optional<LanguageListModel> chinaLangModel_;
    std::optional<LanguageListModel> lelfLangModel_;
    std::optional<LanguageListModel> rightLangModel_;
    int source_ = 1;
    QPointer<QWidget> popover_;

    QLabel* voiceLabel_ = nullptr;
    QLabel* lelfLanguageLabel_ = nullptr;
    QLabel* rightLanguageLabel_ = nullptr;
    QLabel* outputLabel_ = nullptr;
    QComboBox* stylePopup_ = nullptr;
    QComboBox* modePopup_ = nullptr;
    QComboBox* sequencPopup_ = nullptr;
    QComboBox* translatePopup_ = nullptr;
    QPushButton* startButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
};
