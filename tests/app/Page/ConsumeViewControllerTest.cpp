// ctest-labels: ui
#include "app/Page/ConsumeViewController.h"

#include "PageTestSupport.h"
#include "app/Page/ConsumeCellMac.h"
#include "app/Tools/Colors.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLabel>
#include <QListWidget>

#include <memory>

namespace {

// Tests the consumption page from request to drawn pixels. Records built here go into a fake
// backend's reply, the page loads them when first shown, and the tests read them back from its
// models, from the row widgets in its table or from a grabbed image. `open` covers that whole
// path; `answer` sends a further request and passes the result straight to handleRecords, which is
// how replies after the first load are tried. Since loading is asynchronous, tests wait for the
// row count before they read rows.
QJsonObject record(const QString& function, qint64 seconds, const QString& createdAt = QStringLiteral("2024-05-01T10:20:30.000Z"))
{
    return QJsonObject{{"function", function}, {"time_package", seconds}, {"duration", seconds}, {"created_at", createdAt}};
}

// The row's date text for a record's time stamp: local time, to the second.
QString localTime(const char* stamp)
{
    // The Z stamp is parsed as UTC and then shifted to the machine's zone, so the expected text is
    // right in whatever zone the test runs. The format drops the milliseconds without rounding:
    // 59.999 s stays 59.
    return QDateTime::fromString(QString::fromLatin1(stamp), Qt::ISODateWithMs)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

class ConsumeViewControllerTest : public AccountPageFixture {
protected:
    // Opens a page whose request the backend answers with `reply`.
    ConsumeViewController* open(const qm::FakeBackend::Reply& reply)
    {
        // The route has to stand before show(), since showing the page is what sends its request.
        backend.route("GET", "/api/v1/consume/page", reply);
        auto* page = new ConsumeViewController(*http);
        page->show();
        return page;
    }

    // The page's handling of `reply`, through the real client; returns once it ran.
    void answer(ConsumeViewController* page, const qm::FakeBackend::Reply& reply)
    {
        backend.route("GET", "/api/v1/consume/page", reply);
        bool done = false;
        // The test makes this request, not the page, so it adds one to the backend's count and
        // lacks the page's query items.
        http->request(QStringLiteral("/consume/page"), HttpDatas::Method::Get, std::nullopt,
                        [&](ResponseState state, const std::optional<QJsonValue>& json, const std::optional<QString>&) {
                            page->handleRecords(state, json);
                            done = true;
                        });
        ASSERT_TRUE(qm::EventPump::until([&] { return done; }));
    }

    // The texts of each row: title, date, time.
    static QList<QStringList> rows(ConsumeViewController* page)
    {
        QList<QStringList> out;
        QListWidget* table = page->tableView();
        for (int i = 0; i < table->count(); ++i) {
            auto* cell = qobject_cast<ConsumeCellMac*>(table->itemWidget(table->item(i)));
            // An item whose widget is no ConsumeCellMac gives an empty list, so the comparison
            // fails with a readable difference instead of a null access.
            out.append(cell ? QStringList{cell->titleLabel()->text(), cell->desLabel()->text(), cell->rightLabel()->text()}
                            : QStringList{});
        }
        return out;
    }

};

TEST_F(ConsumeViewControllerTest, asksForTheFirstHundredRecordsOnceWhenShown)
{
    ConsumeViewController* page = open(envelope(QJsonObject{{"data", QJsonArray{record(QStringLiteral("AI面试"), 1)}}}));
    ASSERT_TRUE(qm::EventPump::until([&] { return page->tableView()->count() == 1; }));
    // Showing the page again and flushing gives a second request the chance to go out before the
    // count is checked.
    page->hide();
    page->show();
    qm::EventPump::flush();
    ASSERT_EQ(backend.requests().size(), 1) << "the page never refreshes";
    const qm::FakeBackend::Request request = backend.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/consume/page");
    EXPECT_EQ(request.queryItem(QStringLiteral("page_num")), QStringLiteral("1"));
    EXPECT_EQ(request.queryItem(QStringLiteral("page_size")), QStringLiteral("100"));
    EXPECT_EQ(page->windowTitle(), QStringLiteral("消费明细"));
}

TEST_F(ConsumeViewControllerTest, showsEachRecordInTheBackendsOrder)
{
    QJsonArray records;
    records.append(record(QStringLiteral("AI面试"), 3725, QStringLiteral("2024-05-01T10:20:30.000Z")));
    records.append(record(QStringLiteral("翻译"), 59, QStringLiteral("2024-04-30T23:59:59.999Z")));
    // A record with the time alone: title and date must come out empty, and the time shows that
    // the row reads time_package, as no duration is given.
    records.append(QJsonObject{{"time_package", 360000}});
    ConsumeViewController* page = open(envelope(QJsonObject{{"data", records}, {"total", 3}}));
    ASSERT_TRUE(qm::EventPump::until([&] { return page->tableView()->count() == 3; }));
    // 3725 s is 3600 + 2 * 60 + 5, hence 01:02:05.
    EXPECT_EQ(rows(page), (QList<QStringList>{
                              {QStringLiteral("AI面试"), localTime("2024-05-01T10:20:30.000Z"), QStringLiteral("01:02:05")},
                              {QStringLiteral("翻译"), localTime("2024-04-30T23:59:59.999Z"), QStringLiteral("00:00:59")},
                              {QString(), QString(), QStringLiteral("100:00:00")},
                          }));
}

// The list carries a style sheet of its own; the rows' colours must survive it, so they are read off
// the page as drawn, not off the row's own palette.
TEST_F(ConsumeViewControllerTest, rowsKeepTheirColoursInsideTheList)
{
    ConsumeViewController* page = open(envelope(QJsonObject{{"data", QJsonArray{record(QStringLiteral("AI面试"), 3661)}}}));
    page->resize(500, 300);
    ASSERT_TRUE(qm::EventPump::until([&] { return page->tableView()->count() == 1; }));
    auto* cell = qobject_cast<ConsumeCellMac*>(page->tableView()->itemWidget(page->tableView()->item(0)));
    ASSERT_NE(cell, nullptr);
    // Lets pending layout and style work finish, as the areas below are taken from the widgets'
    // present geometry.
    qm::EventPump::flush();
    const QImage shot = page->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A label's own geometry is relative to its parent; mapping it to the page gives coordinates
    // that fit the grabbed image.
    const auto areaOf = [&](QWidget* w) { return QRect(w->mapTo(page, QPoint(0, 0)), w->size()); };
    const auto pixels = [&](const QRect& r) {
        QList<QColor> out;
        // QRect's bottom and right are the last pixels inside, so both loops include them.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                out.append(shot.pixelColor(x, y));
        return out;
    };

    // The time is drawn in the theme colour: its strongest green-over-red pixel is the theme's hue.
    const QColor theme = themeColor();
    // One pixel within 40 of the theme on each channel is enough, since smoothing at the glyph
    // edges blends most colours with the background.
    bool themed = false;
    for (const QColor& c : pixels(areaOf(cell->rightLabel())))
        themed |= qAbs(c.red() - theme.red()) < 40 && qAbs(c.green() - theme.green()) < 40 && qAbs(c.blue() - theme.blue()) < 40;
    EXPECT_TRUE(themed) << "the time is not in the theme colour";

    // The date is secondary grey: nothing of it is as dark as black text.
    int darkest = 255;
    for (const QColor& c : pixels(areaOf(cell->desLabel())))
        darkest = qMin(darkest, qGray(c.rgb()));
    EXPECT_GT(darkest, 70) << "the date is drawn black";
    EXPECT_LT(darkest, 200) << "the date is not drawn at all";

    // The separator is a faint grey line, darker than the row's background just above it.
    const QRect line = areaOf(cell->lineView());
    const QColor onLine = shot.pixelColor(line.center());
    // Three pixels above the line lies inside the row but off the separator, so it gives the
    // background to compare with.
    const QColor above = shot.pixelColor(line.center().x(), line.top() - 3);
    EXPECT_LT(qGray(onLine.rgb()), qGray(above.rgb())) << "separator " << onLine.name().toStdString() << " over "
                                                        << above.name().toStdString();
}

TEST_F(ConsumeViewControllerTest, showsTheHundredRecordsOfTheFirstPage)
{
    // The records are numbered 0 to 99, so checking the first and the last also shows that none
    // was dropped at either end. The total of 150 is larger than the list on purpose: the page
    // holds what it was sent.
    QJsonArray records;
    for (int i = 0; i < 100; ++i)
        records.append(record(QStringLiteral("第%1条").arg(i), i));
    ConsumeViewController* page = open(envelope(QJsonObject{{"data", records}, {"total", 150}}));
    ASSERT_TRUE(qm::EventPump::until([&] { return page->tableView()->count() == 100; }));
    EXPECT_EQ(page->models().first().function, QStringLiteral("第0条"));
    EXPECT_EQ(page->models().last().function, QStringLiteral("第99条"));
}

TEST_F(ConsumeViewControllerTest, repliesWithoutAListLeaveTheTableEmpty)
{
    struct Case {
        const char* what;
        qm::FakeBackend::Reply reply;
    } cases[] = {
        {"an empty list", envelope(QJsonObject{{"data", QJsonArray{}}, {"total", 0}})},
        {"no list", envelope(QJsonObject{{"total", 4}})},
        {"data a number", envelope(5)},
        {"data a text", envelope(QStringLiteral("records"))},
        {"data null", envelope(QJsonValue::Null)},
        {"refused", refused()},
        {"not JSON", qm::FakeBackend::Reply::text("busy", 503)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new page for each case, deleted at the end of the round, so rows can't carry over from
        // one reply to the next.
        auto page = std::make_unique<ConsumeViewController>(*http);
        page->loadIfNeeded();
        answer(page.get(), c.reply);
        EXPECT_EQ(page->tableView()->count(), 0);
        // Models and table are checked apart, as either could be filled without the other.
        EXPECT_TRUE(page->models().isEmpty());
    }
}

TEST_F(ConsumeViewControllerTest, aFailedRefreshKeepsTheRowsShown)
{
    ConsumeViewController* page = open(envelope(QJsonObject{{"data", QJsonArray{record(QStringLiteral("AI面试"), 60)}}}));
    ASSERT_TRUE(qm::EventPump::until([&] { return page->tableView()->count() == 1; }));
    // The three replies go to the same page one after another, each without a list. They must
    // leave the old row, whereas a reply with an empty list is not among them.
    for (const auto& reply : {envelope(QJsonObject{{"total", 1}}), refused(), envelope(QJsonValue::Null)}) {
        answer(page, reply);
        EXPECT_EQ(page->tableView()->count(), 1);
    }
}

TEST_F(ConsumeViewControllerTest, twoPagesEachAskAndFillTheirOwnTable)
{
    backend.route("GET", "/api/v1/consume/page", envelope(QJsonObject{{"data", QJsonArray{record(QStringLiteral("AI面试"), 1)}}}));
    auto* first = new ConsumeViewController(*http);
    auto* second = new ConsumeViewController(*http);
    first->show();
    second->show();
    // Two arrivals at the backend prove that each page sent its own request rather than sharing
    // one result.
    ASSERT_TRUE(backend.waitForRequests(2));
    EXPECT_TRUE(qm::EventPump::until([&] { return first->tableView()->count() == 1 && second->tableView()->count() == 1; }));
}

} // namespace
