// The history screens at the size of a long-used installation, offscreen, with the interviews
// written straight into a store of its own (no test fixtures needed).
// - "open": from the history list being created over a window to its first screenful of rows
//   painted, with 100, 1,000 and 10,000 interviews (the whole list must then arrive). Targets: 10,000 / 100 at most 3; at 1,000 at most 100 ms.
// - "search": a keystroke in the search field at 10,000 interviews, every one of which matches,
//   until the new rows are painted; what counts is the main thread's busy time (the time it does
//   not spend waiting for events). Target: median at most 16 ms.
// - "detail": an interview's detail pop-up opened and painted (its first screenful of lines on
//   screen) with 50 and with 5,000 transcript lines; the rest of the lines must then arrive.
//   Target: 5,000 / 50 at most 3.
#include "app/Page/History/HistoryView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Store/HistoryStore.h"
#include "app/Store/SqliteDatabase.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/FilePanels.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The main thread's busy time: wall time less the time spent blocked waiting for events.
class BusyMeter {
public:
    BusyMeter()
    {
        QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] { blockedAt_ = Clock::now(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [this] {
            if (blockedAt_) {
                idle_ += std::chrono::duration<double, std::milli>(Clock::now() - *blockedAt_).count();
                blockedAt_.reset();
            }
        });
    }
    void start()
    {
        idle_ = 0;
        blockedAt_.reset();
        start_ = Clock::now();
    }
    double busyMs() const { return msSince(start_) - idle_; }

private:
    Clock::time_point start_;
    std::optional<Clock::time_point> blockedAt_;
    double idle_ = 0;
};

// Runs the event loop until `done` holds (at most 30 s).
bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the loop now and then to look at `done` again
    tick.start(2);
    while (!done()) {
        if (timer.elapsed() > 30'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A store in a folder of its own with `interviews` interviews, the newest one holding `lines`
// transcript lines; written in one transaction on a connection of our own.
struct Bed {
    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    qint64 newest = 0;

    Bed(int interviews, int lines)
    {
        const QString documents = dir.path() + QStringLiteral("/Documents");
        store = std::make_unique<HistoryStore>(qm::Paths(documents));
        SqliteDatabase db(documents + u'/' + QString::fromUtf8(HistoryStore::directoryName) + QStringLiteral("/history.sqlite"));
        db.execute("BEGIN");
        for (int i = 0; i < interviews; ++i) {
            HistoryRecord h(QStringLiteral("2026-12-16 10:00:00"));
            const double at = 1'700'000'000.0 + i * 3600.0;
            h.id = qint64(at);
            h.timeStr = at;
            h.title = QStringLiteral("AI面试_%1").arg(i);
            h.historyFileName = i % 50 == 0 ? QStringLiteral("AI面试 一个很长很长的面试记录名称，用来看看名称列如何换行并让这一行变高 %1").arg(i) : h.title;
            h.audioFileName = h.title;
            h.antoAnswerType = 0;
            auto insert = db.prepare(HistoryRecord::insertSql);
            h.bindInsert(insert);
            insert.run();
            newest = *h.id;
        }
        for (int l = 0; l < lines; ++l) {
            TranslationDetailRecord t(QStringLiteral("2026-12-16 10:01:00"));
            t.historyId = newest;
            t.timeStr = l;
            t.sourceText = QStringLiteral("请介绍一下你最近负责的项目，以及你在其中承担的角色。第%1句").arg(l);
            t.resultText = QStringLiteral("Please introduce your recent project and your role in it.");
            t.aiResultText = l % 2 ? QString() : QStringLiteral("我最近负责一个面向企业的数据平台，主要负责需求分析与推进落地。");
            t.streamID = l;
            auto insert = db.prepare(TranslationDetailRecord::insertSql);
            t.bindInsert(insert);
            insert.run();
        }
        db.execute("COMMIT");
        db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

struct Screen {
    qm::AnsweringFilePanels panels;
    qm::RecordingClipboard clipboard;
    qm::RecordingAlertPresenter alerts;
    qm::DelayedCalls delayed{qm::MainQueue::shared()};
    QWidget host;

    Screen()
    {
        host.resize(1000, 700);
        host.show();
        QCoreApplication::processEvents();
    }

    HistoryView::Collaborators collaborators(HistoryStore& store)
    {
        return HistoryView::Collaborators{
            store, panels, clipboard, alerts, delayed, qm::GlobalQueue::shared(), QString(),
            [] { return std::optional<qint64>(); }, [](QWidget*, const QString&) { return std::optional<QString>(); },
            [](QWidget*, const QString&) {}};
    }
};

constexpr int kRuns = 7;

// Median wall time from creating the list to its rows painted.
double openMs(int interviews)
{
    Bed bed(interviews, 0);
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        Screen screen;
        const auto start = Clock::now();
        auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
        list->show();
        if (!waitFor([&] { return list->contentView()->rowCount() > 0; }))
            return -1;
        screen.host.repaint();
        runs.push_back(msSince(start));
        if (!waitFor([&] { return list->contentView()->rowCount() == interviews; }))
            return -1;
        delete list;
    }
    return median(runs);
}

// Median main-thread busy time of one keystroke that matches every interview.
double searchMs(int interviews)
{
    Bed bed(interviews, 0);
    Screen screen;
    auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
    list->show();
    waitFor([&] { return list->contentView()->rowCount() == interviews; });
    BusyMeter meter;
    std::vector<double> runs;
    const QString texts[] = {QStringLiteral("a"), QStringLiteral("ai"), QStringLiteral("面试")};
    for (int run = 0; run < 3 * kRuns; ++run) {
        list->contentView()->dataArr.clear(); // so that the new rows are seen arriving
        list->contentView()->reloadData();
        screen.host.repaint();
        meter.start();
        list->searchTextField()->setText(texts[run % 3]);
        // Every main-thread turn from the keystroke until the whole result is shown and painted.
        if (!waitFor([&] { return list->contentView()->rowCount() == interviews; }))
            return -1;
        screen.host.repaint();
        runs.push_back(meter.busyMs());
    }
    delete list;
    return median(runs);
}

// Median wall time from opening the detail pop-up of an interview with `lines` lines to it painted.
double detailMs(int lines)
{
    Bed bed(1, lines);
    Screen screen;
    auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
    list->show();
    waitFor([&] { return list->contentView()->rowCount() == 1; });
    const HistoryRecord record = list->contentView()->dataArr.at(0);
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto* detail = static_cast<SubtitleDetailAlertView*>(list->openDetail(record));
        screen.host.repaint();
        runs.push_back(msSince(start));
        // The rest of a long interview follows off the main thread; it must arrive whole.
        if (!waitFor([&] { return detail->dataArr.size() == lines; }))
            return -1;
        delete detail;
    }
    delete list;
    return median(runs);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qm::Log::setSink([](const QString&) {});

    const double open100 = openMs(100);
    const double open1000 = openMs(1'000);
    const double open10000 = openMs(10'000);
    const double search10000 = searchMs(10'000);
    const double detail50 = detailMs(50);
    const double detail5000 = detailMs(5'000);

    const double openRatio = open10000 / open100;
    const double detailRatio = detail5000 / detail50;
    std::printf("History list, offscreen (medians of %d runs)\n", kRuns);
    std::printf("open          100 interviews  %8.2f ms\n", open100);
    std::printf("open        1,000 interviews  %8.2f ms   (target <= 100 ms)\n", open1000);
    std::printf("open       10,000 interviews  %8.2f ms\n", open10000);
    std::printf("ratio open 10,000 / 100       %8.2f      (target <= 3)\n", openRatio);
    std::printf("search keystroke at 10,000, main-thread busy  %8.2f ms   (target <= 16 ms)\n", search10000);
    std::printf("detail pop-up    50 lines     %8.2f ms\n", detail50);
    std::printf("detail pop-up 5,000 lines     %8.2f ms\n", detail5000);
    std::printf("ratio detail 5,000 / 50       %8.2f      (target <= 3)\n", detailRatio);

    std::vector<std::string> missed;
    if (open100 < 0 || open1000 < 0 || open10000 < 0 || openRatio > 3)
        missed.push_back("open ratio");
    if (open1000 < 0 || open1000 > 100)
        missed.push_back("open at 1,000");
    if (search10000 < 0 || search10000 > 16)
        missed.push_back("search keystroke");
    if (detail50 < 0 || detail5000 < 0 || detailRatio > 3)
        missed.push_back("detail ratio");
    if (missed.empty()) {
        std::printf("targets met\n");
        return 0;
    }
    std::string which;
    for (const std::string& m : missed)
        which += (which.empty() ? "" : ", ") + m;
    std::printf("targets missed: %s\n", which.c_str());
    return 1;
}
