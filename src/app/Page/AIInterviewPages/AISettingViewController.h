#pragma once

#include "app/Backend/AIInterviewModel.h"
#include "app/Main/BaseViewController.h"

#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <functional>
#include <optional>

class CustomButtonView;
class ExclusiveSelectionGroup;
class HttpDatas;
class PositionView;
class QLabel;
class UpdateResumeView;
namespace qm {
class AlertPresenter;
class Executor;
class FilePanels;
class UserDefaults;
} // namespace qm

// The AI settings page (menu tag 3): the role card that opens the position panel, the résumé
// panel (upload through the model service and bind, or delete), the audio input cards
// "麦克风声音" / "系统声音" and the answer font size cards 14 to 24 with a preview. Every choice is
// stored at once; each write reads the stored settings and changes only this page's own field,
// so the start page's choices survive (and nothing is stored while no settings exist yet).
//
// Main thread only. Made once by the page container and kept. Every closure it hands to its
// views or to the backend client holds it through a QPointer, except the delete's completion,
// which keeps the page alive until the reply. The upload token lives in memory only and is never
// logged.
class AISettingViewController : public BaseViewController {
    Q_OBJECT
public:
    struct Collaborators {
        qm::UserDefaults* defaults = nullptr;
        HttpDatas* http = nullptr;
        qm::Executor* main = nullptr;
        qm::AlertPresenter* alerts = nullptr;
        qm::FilePanels* filePanels = nullptr;
        // Shows the position panel in a centre pop-up over the key window.
        std::function<void(QWidget* panel)> showPopup;
    };

    explicit AISettingViewController(QWidget* parent = nullptr);
    explicit AISettingViewController(Collaborators collaborators, QWidget* parent = nullptr);
    ~AISettingViewController() override;

    // Actions.
    void imageClicked();
    void savePosition(const QString& text);
    void deviceSelected(const QString& title);
    void fontSelected(const QString& title);
    void requestUploadToken();
    void uploadResume() { requestUploadToken(); }
    void deleteResume();
    void showAlert(const QString& title, const QString& message);

    // What the page holds.
    const std::optional<AIInterviewModel>& startAIModel() const { return startAIModel_; }
    QLabel* roleImgV() const { return roleImgV_; }
    QLabel* titleLab() const { return titleLab_; }
    QLabel* fontShowLab() const { return fontShowLab_; }
    PositionView* positionView() const { return positionView_; }
    UpdateResumeView* updateResumeView() const { return updateResumeView_; }
    const QList<CustomButtonView*>& deviceButtons() const { return deviceButtons_; }
    const QList<CustomButtonView*>& fontButtons() const { return fontButtons_; }

protected:
    void setupUI() override;
    void setupConstraints() override;
    void showEvent(QShowEvent* event) override;

private:
    void setupDeviceButtons();
    void setupFontButtons();
    CustomButtonView* makeCard(const QString& title);
    // Reads the stored settings, lets `change` alter this page's field, and stores them again.
    void writeField(const std::function<void(AIInterviewModel&)>& change);
    void refreshResumeLabel();
    void uploadTokenReceived(bool success, const std::optional<QJsonValue>& reply);
    void chooseResumeFile();
    void resumeFileChosen(const QString& path);
    void logFileInfo(const QString& path);
    void resumeUploaded(bool success, const std::optional<QJsonValue>& reply, const QString& message);
    void bindResume(const QString& fileId, const QString& fileName);
    void resumeBound(bool success, const QString& fileName);
    // After a failed upload or bind: the card shows again what it showed before the file was chosen.
    void restoreResumeCard();
    void resumeDeleted(bool success);
    qm::UserDefaults& defaults() const;
    HttpDatas& http() const;

    Collaborators c_;
    std::optional<AIInterviewModel> startAIModel_;
    QString updateToken_;
    // What the résumé card showed before the file now being uploaded was chosen.
    struct ResumeCard {
        QString label;
        bool bound = false;
    };
    ResumeCard cardBeforeChoice_;
    PositionView* positionView_ = nullptr;
    QLabel* roleImgV_ = nullptr;
    QLabel* titleLab_ = nullptr;
    QLabel* deviceLab_ = nullptr;
    QLabel* setFontLab_ = nullptr;
    QLabel* fontShowLab_ = nullptr;
    UpdateResumeView* updateResumeView_ = nullptr;
    ExclusiveSelectionGroup* deviceSelectionGroup_ = nullptr;
    QList<CustomButtonView*> deviceButtons_;
    ExclusiveSelectionGroup* fontSelectionGroup_ = nullptr;
    QList<CustomButtonView*> fontButtons_;
};
