// shot-libs: qm_screens qm_store qm_audiotoolbox
// The start page (translating and recognise-only), the AI settings page with its cards, the
// position panel, the résumé panel with a bound file, and the interview type chooser.
#include "Shots.h"

#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/LanguageListModel.h"
#include "app/Page/AIInterviewPages/AISettingViewController.h"
#include "app/Page/AIInterviewPages/InterviewSettingViewController.h"
#include "app/Page/View/InterviewContentView.h"
#include "app/Page/View/InterviewTypeView.h"
#include "app/Page/View/PositionView.h"
#include "app/Page/View/UpdateResumeView.h"
#include "platform/defaults/UserDefaults.h"

#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// One settings object for these shots, static so that the pointers given to the pages stay valid.
// Every call writes the fixture values again, so the modelType of the latest call is the one
// stored.
qm::UserDefaults& shotDefaults(qint64 modelType)
{
    static qm::UserDefaults defaults{QString()};
    AIInterviewModel m = AIInterviewModel::defaultSettings();
    m.modelType = modelType;
    m.deviceType = 1;
    m.answerFontSize = 18;
    m.generateAnswerType = 2;
    m.positioname = QStringLiteral("C++ 后端工程师，面试官为技术总监");
    AIInterviewModel::store(defaults, m);
    LanguageListModel japanese = LanguageListModel::defaultFor(LanguageListModel::rightKey);
    japanese.name = QStringLiteral("日语");
    LanguageListModel::store(defaults, LanguageListModel::chinaKey, japanese);
    return defaults;
}

// Builds the start page in a host window. The settings are written before the page is constructed,
// and hostWindow() has already made the host the main window of ctx.windows, which the page also
// receives.
QWidget* startPage(ShotContext& ctx, qint64 modelType)
{
    auto* window = ctx.hostWindow(QSize(750, 500));
    InterviewSettingViewController::Collaborators c;
    c.defaults = &shotDefaults(modelType);
    c.main = &ctx.executor;
    c.windows = &ctx.windows;
    auto* page = new InterviewSettingViewController(c, window);
    auto* layout = new QVBoxLayout(window);
    // Without margins the page fills the whole 750 x 500 window.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    page->show();
    // Runs what the page has queued, since the picture is taken soon after the return.
    ctx.executor.runPending();
    return window;
}

} // namespace

QM_SHOT("interview/start-page")
{
    // Model type 0 is the translating page, 1 the recognise-only one.
    return startPage(ctx, 0);
}

QM_SHOT("interview/start-page-recognise-only")
{
    return startPage(ctx, 1);
}

QM_SHOT("interview/ai-settings-page")
{
    auto* window = ctx.hostWindow(QSize(800, 520));
    AISettingViewController::Collaborators c;
    c.defaults = &shotDefaults(0);
    c.main = &ctx.executor;
    auto* page = new AISettingViewController(c, window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    page->show();
    ctx.executor.runPending();
    // No file is bound: the label is written directly and the panel switched to its uploaded
    // state. This follows runPending(), so work queued while the page was built cannot overwrite
    // it.
    page->updateResumeView()->updateLabel()->setText(QStringLiteral("已选择文件：简历-张三.pdf"));
    page->updateResumeView()->showUploaded();
    return window;
}

QM_SHOT("interview/position-panel")
{
    auto* window = ctx.hostWindow(QSize(400, 400));
    auto* panel = new PositionView(window);
    panel->setGeometry(20, 20, 360, 360);
    panel->roleTextView()->setPlainText(QStringLiteral("C++ 后端工程师\n面试官为技术总监，关注并发与性能"));
    // Called after the text is set, so that the placeholder is brought in line with a filled
    // field.
    panel->updatePlaceholder();
    panel->show();
    return window;
}

QM_SHOT("interview/position-panel-empty")
{
    auto* window = ctx.hostWindow(QSize(400, 400));
    // Shown as constructed, with no text set.
    auto* panel = new PositionView(window);
    panel->setGeometry(20, 20, 360, 360);
    panel->show();
    return window;
}

QM_SHOT("interview/resume-panel-empty")
{
    auto* window = ctx.hostWindow(QSize(390, 170));
    auto* panel = new UpdateResumeView(window);
    panel->setGeometry(20, 20, 350, 130);
    panel->showNotUploaded();
    panel->show();
    return window;
}

QM_SHOT("interview/type-chooser")
{
    auto* window = ctx.hostWindow(QSize(440, 470));
    QPalette dimmed = window->palette();
    // Each channel is 255 x (1 - 0.2) = 204.
    dimmed.setColor(QPalette::Window, QColor(204, 204, 204)); // white under the pop-up's 0.2 black
    window->setPalette(dimmed);
    auto* panel = new InterviewTypeView(window);
    panel->cornerRadius = 10;
    panel->setGeometry(20, 20, 400, 430);
    panel->type = 2;
    // type is a plain field, so assigning it redraws nothing; this call carries the choice over to
    // the cards.
    panel->updateSelection();
    panel->show();
    return window;
}
