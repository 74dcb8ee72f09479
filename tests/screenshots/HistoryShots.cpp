// shot-libs: qm_screens qm_store qm_audiotoolbox
// The history list with interviews (Chinese names, a long name that wraps), the detail pop-ups of
// both answer modes over it, the export options of both kinds, the audio player bar and the
// rename prompt (a short and a long name); and the detail of an interview whose line and answer
// are each a megabyte without a break, shown cut.
#include "Shots.h"

#include "app/Page/History/AudioPlayerView.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/HistoryView.h"
#include "app/Page/History/RenamePrompt.h"
#include "app/Page/History/SubtitleDetailAlertShareView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Tools/RowTextSelector.h"
#include "app/Store/HistoryStore.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/FilePanels.h"

#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

namespace {

// One store of fixture interviews for all history shots.
struct HistoryWorld {
    // Members are built in declaration order: the folder first, then the paths made from it, then
    // the store made from the paths. Keep that order.
    QTemporaryDir documents;
    qm::Paths paths{documents.path()};
    HistoryStore store{paths};
    qm::AnsweringFilePanels panels;
    qm::RecordingClipboard clipboard;
    qm::RecordingAlertPresenter alerts;
    qint64 automaticId = 0;
    qint64 manualId = 0;

    // Fills the store with three interviews. Only the first two get content and have their ids
    // remembered; the third is there for its long name in the list.
    HistoryWorld()
    {
        automaticId = add(QStringLiteral("AI面试_产品经理"), 1765000000, 0);
        manualId = add(QStringLiteral("AI面试_后端工程师"), 1765100000, 1);
        add(QStringLiteral("一个很长很长的面试记录名称，用来看看名称列在二百二十点宽的时候如何换行并让这一行变高"),
            1765200000, 0);
        for (int i = 0; i < 4; ++i) {
            TranslationDetailRecord line(QStringLiteral("2026-12-16 10:0%1:00").arg(i));
            line.historyId = automaticId;
            line.timeStr = i;
            line.sourceText = QStringLiteral("请介绍一下你最近负责的项目，以及你在其中承担的角色。");
            line.resultText = QStringLiteral("Please introduce your recent project and your role in it.");
            line.aiResultText = i % 2 ? QString() : QStringLiteral("我最近负责一个面向企业的数据平台，主要负责需求分析与推进落地。");
            store.insertTranslation(line);
            // The record is reused for the manual interview, with its answer cleared: there the
            // answer is a record of its own, inserted after the loop.
            line.historyId = manualId;
            line.aiResultText.clear();
            store.insertTranslation(line);
        }
        AIResponseDetailRecord answer(QStringLiteral("2026-12-16 10:05:00"));
        answer.historyId = manualId;
        answer.aiQuestionText = QStringLiteral("如何设计一个高并发的订单系统？");
        answer.aiResultText = QStringLiteral("先拆分读写，再用消息队列削峰，库存用预扣减并保证幂等。");
        store.insertAIResponse(answer);
    }

    // Inserts one interview and returns the id the store reports. timeStr serves as both the time
    // and the requested id, so each call needs a different value.
    qint64 add(const QString& name, double timeStr, qint64 mode)
    {
        // The last digit of the day comes from the time modulo 7, which keeps the date valid:
        // 1765000000 gives 1 and 2026-12-11, 1765100000 gives 6 and 2026-12-16.
        HistoryRecord record(QStringLiteral("2026-12-1%1 09:30:00").arg(qint64(timeStr) % 7));
        record.id = qint64(timeStr);
        record.timeStr = timeStr;
        record.historyFileName = name;
        record.audioFileName = name;
        record.antoAnswerType = mode;
        return *store.insertHistory(record);
    }

    // Searches everything in the shared store. An unknown id yields a default record rather than
    // an error, and an interview from another store is not found here.
    HistoryRecord record(qint64 id)
    {
        for (const HistoryRecord& r : store.fetchAllHistory()) {
            if (r.id == id)
                return r;
        }
        return HistoryRecord();
    }
};

// Built on first use and kept until the program ends, so all shots that use it see the same
// interviews and ids. A shot that changed this store would change the pictures of those rendered
// after it.
HistoryWorld& world()
{
    static auto* w = new HistoryWorld;
    return *w;
}

// Puts a history list over the whole host, which owns it as its parent. Only the store can be
// replaced; the panels, clipboard, alerts and audio folder are the shared world's either way.
HistoryView* listIn(ShotContext& ctx, QWidget* host, HistoryStore& store = world().store)
{
    HistoryView::Collaborators c{store, world().panels, world().clipboard, world().alerts, ctx.delayed,
                                 ctx.executor,
                                 world().documents.path(), [] { return std::optional<qint64>(); },
                                 [](QWidget*, const QString&) { return std::optional<QString>(); },
                                 [](QWidget*, const QString&) {}};
    auto* list = new HistoryView(c, host);
    list->setGeometry(host->rect());
    list->show();
    // Runs the work queued so far, so the caller gets a filled list. Whatever a caller triggers
    // later needs another runPending().
    ctx.executor.runPending();
    return list;
}

} // namespace

QM_SHOT("history/list")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    listIn(ctx, host);
    return host;
}

QM_SHOT("history/detail_automatic")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    listIn(ctx, host)->openDetail(world().record(world().automaticId));
    ctx.executor.runPending(); // its lines read
    return host;
}

// The first row opened for selection, its second word selected: the row's text stays where the
// painted rows put it.
QM_SHOT("history/detail_row_selected")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    // The cast is unchecked: it relies on the detail of a mode 0 interview being a
    // SubtitleDetailAlertView.
    auto* detail = static_cast<SubtitleDetailAlertView*>(listIn(ctx, host)->openDetail(world().record(world().automaticId)));
    ctx.executor.runPending(); // its lines read
    HistoryTableView* table = detail->scrollView();
    auto* selector = table->findChild<RowTextSelector*>();
    // Needs the rows read above. Returning null makes the program report this shot as failed
    // instead of saving a picture without a selection.
    if (!selector || !selector->open(0))
        return nullptr;
    QTextCursor cursor = selector->editor()->textCursor();
    // The first call sets the anchor at 3, the second moves only the position to 8, which selects
    // the five characters 3 to 7. The cursor is a copy, so it has to be set back on the editor to
    // show.
    cursor.setPosition(3);
    cursor.setPosition(8, QTextCursor::KeepAnchor);
    selector->editor()->setTextCursor(cursor);
    return host;
}

QM_SHOT("history/detail_manual")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    listIn(ctx, host)->openDetail(world().record(world().manualId));
    ctx.executor.runPending(); // its lines read
    return host;
}

// A store of its own, so that the other shots' list stays as it is.
QM_SHOT("history/detail_unbroken_line")
{
    static QTemporaryDir documents;
    static HistoryStore store{qm::Paths(documents.path())};
    // The lambda runs once, when the static is initialised, so the interview is inserted a single
    // time however often the shot is made.
    static const qint64 id = [] {
        HistoryRecord record(QStringLiteral("2026-12-16 09:30:00"));
        record.id = 1765300000;
        record.timeStr = 1765300000;
        record.historyFileName = QStringLiteral("AI面试_无换行");
        record.audioFileName = *record.historyFileName;
        record.antoAnswerType = 0;
        const qint64 made = *store.insertHistory(record);
        QString unbroken;
        // Each pass adds 36 characters, so the loop ends after 29128 passes with 1048608
        // characters, just over 1 << 20, and no space or line break among them.
        while (unbroken.size() < (1 << 20))
            unbroken += QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
        TranslationDetailRecord line(QStringLiteral("2026-12-16 10:00:00"));
        line.historyId = made;
        line.sourceText = unbroken;
        line.aiResultText = unbroken;
        store.insertTranslation(line);
        return made;
    }();
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    HistoryView* list = listIn(ctx, host, store);
    // world().record() looks only in the shared store, so the interview is searched for in this
    // one.
    for (const HistoryRecord& record : store.fetchAllHistory()) {
        if (record.id == id)
            list->openDetail(record);
    }
    ctx.executor.runPending(); // its lines read
    return host;
}

QM_SHOT("history/export_options_automatic")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    HistoryView* list = listIn(ctx, host);
    list->openDetail(world().record(world().automaticId));
    ctx.executor.runPending(); // its lines read
    // Comes after the detail is open and its lines are read, so that the options appear over a
    // filled detail.
    list->showExportOptions(world().record(world().automaticId));
    return host;
}

QM_SHOT("history/export_options_manual")
{
    QWidget* host = ctx.hostWindow(QSize(1000, 700));
    HistoryView* list = listIn(ctx, host);
    list->openDetail(world().record(world().manualId));
    ctx.executor.runPending(); // its lines read
    list->showExportOptions(world().record(world().manualId));
    return host;
}

QM_SHOT("history/audio_player")
{
    QWidget* host = ctx.hostWindow(QSize(500, 50));
    auto* bar = new AudioPlayerView(world().documents.path(), host);
    // Leaves 20 at each side and 10 above and below within the 500 x 50 host.
    bar->setGeometry(20, 10, 460, 30);
    bar->show();
    return host;
}

QM_SHOT("history/rename_prompt")
{
    // A window without a host. Having no parent, it is handed to the context after the grab and
    // deleted there.
    auto* prompt = new RenamePrompt(QStringLiteral("AI面试_后端工程师 第二轮"));
    prompt->show();
    return prompt;
}

QM_SHOT("history/rename_prompt_long_name")
{
    // The same text as the long name in the history list.
    auto* prompt = new RenamePrompt(
        QStringLiteral("一个很长很长的面试记录名称，用来看看名称列在二百二十点宽的时候如何换行并让这一行变高"));
    prompt->show();
    return prompt;
}
