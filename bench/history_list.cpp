// The history screens at the size of a long-used installation, offscreen, with the interviews
// written straight into a store of its own (no test fixtures needed). Every time ends at a paint
// the screen asked for itself (seen on the table's viewport; nothing here forces one).
// - "open": from the history list being created over a window to its first screenful of rows
//   painted, with 100, 1,000 and 10,000 interviews. Targets: 10,000 / 100 at most 3; at 1,000 at
//   most 100 ms.
// - "whole list": from the list being created until every interview has arrived and the last
//   one, scrolled to, is painted, at 10,000 interviews. Target: at most 200 ms.
// - "search": a keystroke in the search field at 10,000 interviews, every one of which matches,
//   until the first screenful of the new rows is painted (wall time). Target: median at most
//   16 ms. The time until the whole result is shown is printed beside it.
// - "detail": an interview's detail pop-up opened and its first screenful of lines painted, with
//   50 and with 5,000 transcript lines. Target: 5,000 / 50 at most 3.
// - "whole detail": from the pop-up being opened until every line of 5,000 has arrived and the
//   last one, scrolled to, is painted. Target: at most 200 ms.
// - "unbroken": the list opened over an interview whose name is a megabyte without a single place
//   to break a line, and whose 14 lines each have such an answer; its detail opened, its last line
//   scrolled to and painted, its text selected and copied, and the interview exported. Target:
//   the longest main-thread block at most 50 ms: the time between two ticks of a 16 ms timer on the
//   main thread, less the time the thread waited for a processor (what other programs take from it
//   does not count; the whole gap is printed beside it).
// The last line is "targets met" or "targets missed: <which>", and the exit status is non-zero
// when a target is missed.
#include "MainThreadBlocks.h"
#include "Targets.h"

#include "app/Page/History/HistoryRowsModel.h"
#include "app/Page/History/HistoryTableView.h"
#include "app/Page/History/HistoryView.h"
#include "app/Page/History/SubtitleDetailAlertView.h"
#include "app/Page/History/SubtitleExportView.h"
#include "app/Store/HistoryStore.h"
#include "app/Tools/RowTextSelector.h"
#include "app/Store/SqliteDatabase.h"
#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AlertPresenter.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/DelayedCalls.h"
#include "platform/ui/FilePanels.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextEdit>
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

// Watches the paints of a table's viewport: `painted` turns true at the first paint, once `ready`
// holds, that covers `row` (any row when negative). The paint has run when the event loop call
// that delivered it returns.
class PaintWatch final : public QObject {
public:
    explicit PaintWatch(HistoryTableView* table) : table_(table), viewport_(table->viewport())
    {
        viewport_->installEventFilter(this);
    }
    ~PaintWatch() override
    {
        if (viewport_) // the table may have gone first
            viewport_->removeEventFilter(this);
    }

    void expect(std::function<bool()> ready, int row = -1)
    {
        ready_ = std::move(ready);
        row_ = row;
        painted_ = false;
    }
    bool painted() const { return painted_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || painted_ || !ready_ || !ready_())
            return false;
        if (row_ < 0) {
            painted_ = true;
        } else {
            const QRect rect = table_->visualRect(table_->rowsModel()->index(row_, 0));
            painted_ = !rect.isEmpty() && static_cast<QPaintEvent*>(event)->region().intersects(rect);
        }
        return false;
    }

private:
    HistoryTableView* table_;
    QPointer<QWidget> viewport_;
    std::function<bool()> ready_;
    int row_ = -1;
    bool painted_ = false;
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
// transcript lines; written in one transaction on a connection of our own. With `unbroken`, the
// newest interview is named so and every line's answer is it.
struct Bed {
    QTemporaryDir dir;
    std::unique_ptr<HistoryStore> store;
    qint64 newest = 0;

    Bed(int interviews, int lines, const QString& unbroken = QString())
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
            if (!unbroken.isEmpty() && i == interviews - 1)
                h.historyFileName = unbroken;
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
            if (!unbroken.isEmpty())
                t.aiResultText = unbroken;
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

struct Times {
    double first = -1; // the first screenful painted
    double whole = -1; // every row arrived and the last one painted
};

// Waits for the rows of `table` to reach `rows`, then scrolls to the last one, as a reader going
// to the end would, and waits for its paint. False when either does not come.
bool lastRowPainted(HistoryTableView* table, PaintWatch& watch, int rows)
{
    if (!waitFor([&] { return table->rowsModel()->rowCount() == rows; }))
        return false;
    watch.expect([] { return true; }, rows - 1);
    // Rows taller than their estimate push the last one down as they are measured on the way:
    // the reader goes on, a turn of the event loop at a time, until it is on screen.
    for (int step = 0; step < 100; ++step) {
        table->scrollToRow(rows - 1);
        if (table->visualRect(table->rowsModel()->index(rows - 1, 0)).intersects(table->viewport()->rect()))
            break;
        QCoreApplication::processEvents();
    }
    return waitFor([&] { return watch.painted(); });
}

// Medians of the wall times from creating the list to its rows painted.
Times openMs(int interviews)
{
    Bed bed(interviews, 0);
    std::vector<double> firsts, wholes;
    for (int run = 0; run < kRuns; ++run) {
        Screen screen;
        const auto start = Clock::now();
        auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
        list->show();
        HistoryTableView* table = list->contentView()->mTableView();
        PaintWatch watch(table);
        watch.expect([&] { return table->rowsModel()->rowCount() > 0; });
        if (!waitFor([&] { return watch.painted(); }))
            return {};
        firsts.push_back(msSince(start));
        if (!lastRowPainted(table, watch, interviews))
            return {};
        wholes.push_back(msSince(start));
        delete list;
    }
    return {median(firsts), median(wholes)};
}

struct SearchTimes {
    double painted = -1; // keystroke to the first screenful painted, wall time
    double whole = -1;   // keystroke to the whole result shown
};

// Medians over keystrokes that match every interview.
SearchTimes searchMs(int interviews)
{
    Bed bed(interviews, 0);
    Screen screen;
    auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
    list->show();
    waitFor([&] { return list->contentView()->rowCount() == interviews; });
    HistoryTableView* table = list->contentView()->mTableView();
    PaintWatch watch(table);
    std::vector<double> painted, whole;
    const QString texts[] = {QStringLiteral("a"), QStringLiteral("ai"), QStringLiteral("面试")};
    for (int run = 0; run < 3 * kRuns; ++run) {
        list->contentView()->dataArr.clear(); // so that the new rows are seen arriving
        list->contentView()->reloadData();
        watch.expect([&] { return table->rowsModel()->rowCount() == 0; });
        if (!waitFor([&] { return watch.painted(); }))
            return {};
        watch.expect([&] { return table->rowsModel()->rowCount() > 0; });
        const auto start = Clock::now();
        list->searchTextField()->setText(texts[run % 3]);
        if (!waitFor([&] { return watch.painted(); }))
            return {};
        painted.push_back(msSince(start));
        if (!waitFor([&] { return list->contentView()->rowCount() == interviews; }))
            return {};
        whole.push_back(msSince(start));
    }
    delete list;
    return {median(painted), median(whole)};
}

// Medians of the wall times from opening the detail pop-up of an interview with `lines` lines.
Times detailMs(int lines)
{
    Bed bed(1, lines);
    Screen screen;
    auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
    list->show();
    waitFor([&] { return list->contentView()->rowCount() == 1; });
    const HistoryRecord record = list->contentView()->dataArr.at(0);
    std::vector<double> firsts, wholes;
    for (int run = 0; run < kRuns; ++run) {
        const auto start = Clock::now();
        auto* detail = static_cast<SubtitleDetailAlertView*>(list->openDetail(record));
        HistoryTableView* table = detail->scrollView();
        PaintWatch watch(table);
        watch.expect([&] { return table->rowsModel()->rowCount() > 0; });
        if (!waitFor([&] { return watch.painted(); }))
            return {};
        firsts.push_back(msSince(start));
        // The rest of a long interview follows off the main thread; it must arrive whole.
        if (!lastRowPainted(table, watch, lines) || detail->dataArr.size() != lines)
            return {};
        wholes.push_back(msSince(start));
        delete detail;
    }
    delete list;
    return {median(firsts), median(wholes)};
}

struct Blocks {
    double block = -1; // ms
    double gap = -1;  // ms
};

// The longest main-thread blocks from opening the list over an interview named with a megabyte
// without a break, whose 14 lines each answer with such a megabyte, through its detail and its last
// line scrolled to, painted and copied, to the interview's export.
Blocks unbrokenBlocks()
{
    const QString unbroken = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789").repeated(29128).left(1 << 20);
    constexpr int lines = 14;
    Bed bed(1, lines, unbroken);
    Screen screen;
    qm::bench::MainThreadBlocks blocks;
    auto* list = new HistoryView(screen.collaborators(*bed.store), &screen.host);
    list->show();
    HistoryTableView* records = list->contentView()->mTableView();
    PaintWatch listed(records);
    listed.expect([&] { return records->rowsModel()->rowCount() > 0; });
    if (!waitFor([&] { return listed.painted(); }))
        return {};
    const HistoryRecord record = list->contentView()->dataArr.at(0);
    auto* detail = static_cast<SubtitleDetailAlertView*>(list->openDetail(record));
    HistoryTableView* table = detail->scrollView();
    PaintWatch watch(table);
    watch.expect([&] { return table->rowsModel()->rowCount() > 0; });
    if (!waitFor([&] { return watch.painted(); }) || !lastRowPainted(table, watch, lines))
        return {};
    // The last line's text opened for selection and copied whole, then the interview exported.
    auto* selector = table->findChild<RowTextSelector*>();
    if (!selector || !selector->open(lines - 1))
        return {};
    QCoreApplication::processEvents();
    selector->editor()->selectAll();
    selector->copy();
    QCoreApplication::processEvents();
    screen.panels.answers.push_back(bed.dir.path() + QStringLiteral("/export.txt"));
    list->exportQuestionAnswers(record);
    if (!waitFor([&] { return screen.clipboard.texts.size() == 2; }) || screen.clipboard.texts.front().size() < unbroken.size())
        return {}; // the copy was not whole, or the export was not saved
    blocks.stop();
    selector->close(); // before its table goes
    delete detail;
    delete list;
    return {blocks.longestBlock() * 1e3, blocks.longestGap() * 1e3};
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qm::Log::setSink([](const QString&) {});

    const Times open100 = openMs(100);
    const Times open1000 = openMs(1'000);
    const Times open10000 = openMs(10'000);
    const SearchTimes search10000 = searchMs(10'000);
    const Times detail50 = detailMs(50);
    const Times detail5000 = detailMs(5'000);
    const Blocks unbroken = unbrokenBlocks();

    qm::bench::Targets targets;
    // A figure that could not be measured (negative) is printed so and counts as missed.
    auto check = [&](const char* label, double value, double limit, const char* unit, const char* name) {
        if (value < 0) {
            std::printf("%-44s not measured (target <= %g%s)\n", label, limit, unit);
            targets.miss(name);
            return;
        }
        std::printf("%-44s %8.2f%s (target <= %g%s, ratio %.2f)\n", label, value, unit, limit, unit, value / limit);
        if (!(value <= limit))
            targets.miss(name);
    };
    auto info = [](const char* label, double value, const char* unit) {
        if (value < 0)
            std::printf("%-44s not measured\n", label);
        else
            std::printf("%-44s %8.2f%s\n", label, value, unit);
    };
    auto ratio = [](double a, double b) { return a < 0 || !(b > 0) ? -1.0 : a / b; };
    std::printf("History list, offscreen (medians of %d runs)\n", kRuns);
    info("open, first screen, 100 interviews:", open100.first, " ms");
    check("open, first screen, 1,000 interviews:", open1000.first, 100, " ms", "open at 1,000");
    info("open, first screen, 10,000 interviews:", open10000.first, " ms");
    check("open ratio 10,000 / 100:", ratio(open10000.first, open100.first), 3, "", "open ratio");
    info("whole list, 1,000 interviews:", open1000.whole, " ms");
    check("whole list, 10,000 interviews:", open10000.whole, 200, " ms", "whole list");
    check("search keystroke to rows painted, 10,000:", search10000.painted, 16, " ms", "search keystroke");
    info("search keystroke to the whole result, 10,000:", search10000.whole, " ms");
    info("detail, first screen, 50 lines:", detail50.first, " ms");
    info("detail, first screen, 5,000 lines:", detail5000.first, " ms");
    check("detail ratio 5,000 / 50:", ratio(detail5000.first, detail50.first), 3, "", "detail ratio");
    check("whole detail, 5,000 lines:", detail5000.whole, 200, " ms", "whole detail");
    check("unbroken 1 MB answers, longest main block:", unbroken.block, 50, " ms", "unbroken main block");
    info("unbroken 1 MB answers, longest frame gap:", unbroken.gap, " ms");
    return targets.finish();
}
