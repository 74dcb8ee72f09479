/*
 * Drives the real history list and store without dialogs, threads or waiting. A test seeds the
 * temporary store, queues the answers it wants from the panels and rename prompts, and then calls
 * list(), which builds the view once and hands it references to the members here. Work and timers
 * move when a test runs or advances the manual executor, so the outcome is read afterwards from
 * the recorded tips, alerts and clipboard. readsOn has to be redirected before that first list()
 * call.
 */
#pragma once

#include "app/Page/History/HistoryView.h"
#include "fakes/ui/UiTestApp.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Store/HistoryStore.h"
#include "platform/dispatch/ManualExecutor.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/FilePanels.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <deque>
#include <memory>

// A history list over a temporary Documents folder and store, with answered save panels, a
// recording clipboard and alerts, a manual main queue, and recorded rename answers and tips.
class HistoryFixture : public ::testing::Test {
protected:
    // The pop-ups and the list are children of this host, so its size fixes the area that clicks
    // are aimed at.
    HistoryFixture()
    {
        host.resize(1000, 700);
        host.show();
    }

    // readsOn is dereferenced when this runs, while the running id is looked up again at each call
    // of its lambda.
    HistoryView::Collaborators collaborators()
    {
        return HistoryView::Collaborators{
            store,
            panels,
            clipboard,
            alerts,
            delayed,
            *readsOn,
            documents.path(),
            [this] { return runningId; },
            [this](QWidget*, const QString& current) -> std::optional<QString> {
                renamePrompts.push_back(current);
                // An empty queue acts as a cancelled prompt, and so does a queued nullopt; a
                // queued empty string is a real, empty answer.
                if (renameAnswers.empty())
                    return std::nullopt;
                std::optional<QString> answer = renameAnswers.front();
                renameAnswers.pop_front();
                return answer;
            },
            [this](QWidget*, const QString& text) { tips.push_back(text); },
        };
    }

    HistoryView& list()
    {
        // Built on first use, so interviews added earlier are in its first load. Later calls
        // return the same view and run nothing.
        if (!view) {
            view = new HistoryView(collaborators(), &host);
            view->show();
            executor.runPending();
        }
        return *view;
    }

    // An interview stored with its start `timeStr`; returns its id.
    qint64 addInterview(const QString& name, double timeStr, qint64 antoAnswerType = 0,
                        const QString& audio = QStringLiteral("AI面试_1"))
    {
        // Only the seconds vary: 300 % 60 gives 10:00:00 and 100 % 60 gives 10:00:40. The order
        // comes from timeStr, not from this text.
        HistoryRecord record(QStringLiteral("2026-12-16 10:00:%1").arg(int(timeStr) % 60, 2, 10, QLatin1Char('0')));
        // The id is the start time, so interviews in one test need different times to get
        // different ids.
        record.id = qint64(timeStr);
        record.title = name;
        record.timeStr = timeStr;
        record.historyFileName = name;
        record.audioFileName = audio;
        record.antoAnswerType = antoAnswerType;
        return *store.insertHistory(record);
    }

    void addLine(qint64 historyId, double timeStr, const QString& source, const QString& result, const QString& answer)
    {
        TranslationDetailRecord line(QStringLiteral("2026-12-16 10:01:%1").arg(int(timeStr) % 60, 2, 10, QLatin1Char('0')));
        line.historyId = historyId;
        line.timeStr = timeStr;
        line.sourceText = source;
        line.resultText = result;
        line.aiResultText = answer;
        store.insertTranslation(line);
    }

    void addAnswer(qint64 historyId, double timeStr, const QString& question, const QString& answer)
    {
        AIResponseDetailRecord row(QStringLiteral("2026-12-16 10:02:%1").arg(int(timeStr) % 60, 2, 10, QLatin1Char('0')));
        row.historyId = historyId;
        row.timeStr = timeStr;
        row.aiQuestionText = question;
        row.aiResultText = answer;
        store.insertAIResponse(row);
    }

    QStringList shownNames()
    {
        QStringList names;
        for (const HistoryRecord& record : list().contentView()->dataArr)
            names << record.historyFileName.value_or(QStringLiteral("<none>"));
        return names;
    }

    // Members are initialised in declaration order, so this must stay first. The same order lets
    // paths use documents, store use paths and delayed use executor.
    bool appReady = (uiTestApp(), true); // before any widget
    QTemporaryDir documents;
    qm::Paths paths{documents.path()};
    HistoryStore store{paths};
    qm::AnsweringFilePanels panels;
    qm::RecordingClipboard clipboard;
    qm::RecordingAlertPresenter alerts;
    qm::ManualExecutor executor;
    qm::DelayedCalls delayed{executor};
    qm::Executor* readsOn = &executor; // where the list's store reads run
    std::optional<qint64> runningId;
    std::deque<std::optional<QString>> renameAnswers;
    std::vector<QString> renamePrompts;
    std::vector<QString> tips;
    // Declared after the collaborators, so it is destroyed before them and takes its child views
    // along while their references still hold.
    QWidget host;
    // Owned by host through the parent link. A test that ends with the view detached has to delete
    // it itself.
    HistoryView* view = nullptr;
};
