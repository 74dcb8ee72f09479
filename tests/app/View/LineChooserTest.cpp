// ctest-labels: ui
#include "app/Backend/JsonText.h"
#include "app/Main/ScreenFixture.h"
#include "app/Page/View/ChannelButtonView.h"
#include "app/Page/View/NetChannelView.h"
#include "fakes/backend/RefusedPort.h"
#include "fakes/net/TlsFront.h"
#include "platform/log/LogCapture.h"

#include <QJsonArray>
#include <QLabel>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {

// Follows a line chooser from the list it is served to the API base it sets, using local servers
// only for the listed lines. `backend` serves the list, lineA and lineB stand behind TLS fronts,
// and `refused` supplies an address that cannot be reached. The tests set the list and any stored
// index, build the view with chooser() and let settled() turn the event loop until the timings are
// done. They then compare the cards, the stored index and apiBaseURL(), which is shared by the
// whole process.
const QString kChina = QStringLiteral("china.example");

// A null name leaves the key out altogether, which is how a test lists a line without a name.
QJsonObject line(const QString& name, const QString& host)
{
    QJsonObject o{{"host", host}};
    if (!name.isNull())
        o.insert("name", name);
    return o;
}

// The same place over https: the lines the chooser uses are encrypted ones.
QString https(const QString& plainBase)
{
    // replace() works in place, so it is done on a copy.
    QString base = plainBase;
    return base.replace(QStringLiteral("http://"), QStringLiteral("https://"));
}

class LineChooserTest : public ScreenFixture {
protected:
    LineChooserTest()
    {
        // The base is process-wide state that the chooser overwrites; the destructor puts this
        // value back for later tests.
        savedBase = apiBaseURL();
        // The lines are reached over TLS, with certificates this process trusts.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        // The fronts are members and so already exist here. EXPECT is used because the ASSERT
        // macros return from the function, which a constructor does not allow.
        for (const qm::test::TlsFront* front : {&frontA, &frontB}) {
            EXPECT_TRUE(front->isListening()) << front->error().toStdString();
            config.addCaCertificates(front->certificatePath());
        }
        // The default applies to connections made afterwards, so it is set before any chooser
        // exists.
        QSslConfiguration::setDefaultConfiguration(config);
    }
    ~LineChooserTest() override { apiBaseURL() = savedBase; }

    // Line A and line B as the list names them.
    QString baseA() const { return QStringLiteral("https://127.0.0.1:%1").arg(frontA.port()); }
    QString baseB() const { return QStringLiteral("https://127.0.0.1:%1").arg(frontB.port()); }

    void serveLines(const QJsonArray& lines) { reply("GET", "/meeting-network.json", lines); }

    std::unique_ptr<NetChannelView> chooser()
    {
        auto v = std::make_unique<NetChannelView>(
            services(), QUrl(backend.baseUrl() + QStringLiteral("/meeting-network.json")), kChina);
        v->resize(600, 33);
        v->show();
        return v;
    }

    // Waits until no card says "测速中" any more.
    static bool settled(NetChannelView& v, int cards)
    {
        // The number of cards is checked first, because the built-in card stands alone until the
        // list arrives and must not pass for a longer list. Where one card is expected, the label
        // does the waiting.
        return qm::EventPump::until([&] {
            if (v.deviceButtons().size() != cards)
                return false;
            for (ChannelButtonView* c : v.deviceButtons()) {
                if (c->subTitle == QStringLiteral("测速中"))
                    return false;
            }
            return true;
        }, 8000);
    }

    std::optional<int> storedIndex() const
    {
        const auto data = defaults.data(NetChannelView::settingsKey);
        // Nothing stored gives nullopt, which keeps it apart from a stored index 0.
        if (!data)
            return std::nullopt;
        return JsonText::parse(*data)->toInt();
    }

    // The index is stored as a bare JSON number, the form storedIndex() reads back.
    void storeIndex(int i) { defaults.setData(NetChannelView::settingsKey, JsonText::render(QJsonValue(i))); }

    QString savedBase;
    qm::FakeBackend lineA;
    qm::FakeBackend lineB;
    qm::RefusedPort refused;
    QTemporaryDir certificates;
    QTemporaryDir certificatesB;
    // Each front takes its server's port and a certificate directory when it is constructed, so
    // the servers and directories must be declared above the fronts.
    qm::test::TlsFront frontA{lineA.port(), certificates.path()};
    qm::test::TlsFront frontB{lineB.port(), certificatesB.path()};
};

TEST_F(LineChooserTest, hostsAreNormalisedToASchemeAndNoApiPath)
{
    const std::pair<std::optional<QString>, std::optional<QString>> rows[] = {
        {QString("name"), QString("https://name")},
        {QString("name/"), QString("https://name")},
        {QString("name/api/v1"), QString("https://name")},
        {QString("name/api/v1/"), QString("https://name")},
        {QString("https://name/api/v1//"), QString("https://name")},
        {QString("  \n name/api/v1/ \t"), QString("https://name")},
        {QString("http://name:8080///"), QString("http://name:8080")},
        {QString("HTTP://name"), QString("https://HTTP://name")}, // the scheme test is case-sensitive
        {QString("   "), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [in, out] : rows)
        EXPECT_EQ(NetChannelView::normalizedHostBase(in), out) << in.value_or("<none>").toStdString();
}

TEST_F(LineChooserTest, timesAreColouredByTheirUnroundedValue)
{
    struct Row {
        double ms;
        QString text;
        QRgb colour;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The colour changes at 100, 300 and 800. The time 99.6 reads "100ms" but keeps the colour of
    // times below 100, so the colour must not be taken from the rounded text. A negative time gets
    // the colour of the slowest.
    const Row rows[] = {
        {0, "0ms", 0x81DD52},    {99.6, "100ms", 0x81DD52}, {100, "100ms", 0xFFCC66}, {299.9, "300ms", 0xFFCC66},
        {300, "300ms", 0xAA5200}, {799.9, "800ms", 0xAA5200}, {800, "800ms", 0xFF4B44}, {-1, "-1ms", 0xFF4B44},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(NetChannelView::speedText(row.ms), row.text) << row.ms;
        // The mask drops the alpha byte that rgb() puts above the colour.
        EXPECT_EQ(NetChannelView::latencyColor(row.ms).rgb() & 0xFFFFFF, row.colour) << row.ms;
    }
    // NaN compares false with every limit, so it has to end in the slowest colour by falling
    // through, not by matching a range.
    EXPECT_EQ(NetChannelView::latencyColor(nan).rgb() & 0xFFFFFF, 0xFF4B44u);
}

TEST_F(LineChooserTest, eachLineIsTimedAndAnyHttpAnswerCountsAsATime)
{
    lineA.route("GET", "/", qm::FakeBackend::Reply::text("missing", 404));
    // Four entries give three cards: the object without a host still gets one, while the bare
    // number is dropped.
    serveLines({line("甲", baseA() + "/api/v1/"), line(QString(), https(refused.baseUrl())), QJsonObject{{"name", "无地址"}},
                QJsonValue(5)});
    auto v = chooser();
    ASSERT_TRUE(settled(*v, 3));

    const QList<ChannelButtonView*> cards = v->deviceButtons();
    EXPECT_EQ(cards[0]->titleLabel()->text(), QStringLiteral("甲"));
    EXPECT_EQ(cards[1]->titleLabel()->text(), QStringLiteral("线路"));
    EXPECT_TRUE(cards[0]->subTitle.endsWith(QStringLiteral("ms"))) << cards[0]->subTitle.toStdString();
    // A refused connection and a missing host look the same to the user.
    for (int i : {1, 2}) {
        EXPECT_EQ(cards[i]->subTitle, QStringLiteral("不可用"));
        EXPECT_EQ(cards[i]->subTitleColor, QColor(255, 75, 68));
    }
    const auto probes = lineA.requests();
    // One probe goes to the root, although the list gave this host with /api/v1/ behind it.
    ASSERT_EQ(probes.size(), 1);
    EXPECT_EQ(probes[0].method, QByteArray("HEAD"));
    EXPECT_EQ(probes[0].path, QByteArray("/"));
    // The first line is the saved (absent: first) one.
    EXPECT_EQ(apiBaseURL(), baseA() + "/api/v1");
    EXPECT_TRUE(cards[0]->isSelected);
    // The view takes the width of its cards, here 3 × 120 + 2 × 16 + 2 = 394, in place of the 600
    // it was given.
    EXPECT_EQ(cards.size() * 120 + (cards.size() - 1) * 16 + 2, v->width());
}

// Every call carries the login token: a line the list gives over plain http is kept as written but
// never used, whether it is the saved choice, picked, or only listed beside encrypted ones.
TEST_F(LineChooserTest, aLineWithoutEncryptionIsUnavailableAndNeverTheBase)
{
    const QString builtIn = QStringLiteral("https://") + kChina + QStringLiteral("/api/v1");
    const QString plain = lineB.baseUrl(); // "http://127.0.0.1:<port>"
    struct Row {
        const char* name;
        std::optional<int> saved;
        std::optional<int> clicked;
        QString base; // what calls go to once the list is in
    };
    // In the first two rows the plain line is the choice, and calls go to the built-in host, not
    // to the encrypted line beside it. In the third it is only listed, so line a stays the base.
    const Row rows[] = {
        {"saved", 1, std::nullopt, builtIn},
        {"picked", 0, 1, builtIn},
        {"listed beside the saved one", 0, std::nullopt, baseA() + "/api/v1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        lineB.clearRequests();
        // Every row stores its own index, so none depends on what the row before left behind.
        if (row.saved)
            storeIndex(*row.saved);
        serveLines({line("a", baseA()), line("plain", plain + "/api/v1")});
        qm::LogCapture log;
        auto v = chooser();
        ASSERT_TRUE(settled(*v, 2));
        if (row.clicked)
            QTest::mouseClick(v->deviceButtons()[*row.clicked], Qt::LeftButton);

        EXPECT_EQ(apiBaseURL(), row.base);
        EXPECT_EQ(v->hostArrList()[1].value("host").toString(), plain + "/api/v1") << "kept as the list wrote it";
        EXPECT_EQ(v->deviceButtons()[1]->subTitle, QStringLiteral("不可用"));
        EXPECT_TRUE(v->deviceButtons()[0]->subTitle.endsWith(QStringLiteral("ms"))) << "the other line is timed";
        EXPECT_TRUE(lineB.requests().isEmpty()) << "nothing is sent to the line in clear text";
        // The warning appears once per load, even in the row that also clicks the plain card.
        EXPECT_EQ(log.lines().filter(QStringLiteral("线路未加密，不可用")).size(), 1) << log.joined().toStdString();
    }
}

TEST_F(LineChooserTest, aListWithoutLinesGivesTheBuiltInLine)
{
    // Neither entry is an object, so no line is left and the built-in one steps in.
    serveLines({QJsonValue(1), QJsonValue("x")});
    auto v = chooser();
    ASSERT_TRUE(settled(*v, 1));
    EXPECT_EQ(v->deviceButtons()[0]->titleLabel()->text(), QStringLiteral("自动线路"));
    // The entry holds the bare host; /api/v1 is added only for the base.
    EXPECT_EQ(v->hostArrList()[0].value("host").toString(), QStringLiteral("https://") + kChina);
    EXPECT_EQ(apiBaseURL(), QStringLiteral("https://") + kChina + QStringLiteral("/api/v1"));
}

TEST_F(LineChooserTest, aSavedIndexBeyondTheListFallsBackToTheFirstLineAndIsWrittenBack)
{
    // Three lines allow 0 to 2, so 5 becomes 0, both on the cards and in the settings.
    storeIndex(5);
    serveLines({line("a", baseA()), line("b", baseB()), line("c", https(refused.baseUrl()))});
    auto v = chooser();
    ASSERT_TRUE(settled(*v, 3));
    EXPECT_TRUE(v->deviceButtons()[0]->isSelected);
    EXPECT_EQ(storedIndex(), 0);
    EXPECT_EQ(apiBaseURL(), baseA() + "/api/v1");
}

TEST_F(LineChooserTest, theBuiltInLineWaitsInPlaceUntilTheListArrivesAndTouchesNoSavedChoice)
{
    storeIndex(2);
    const QString baseBefore = apiBaseURL();
    serveLines({line("a", baseA()), line("b", baseB()), line("c", https(refused.baseUrl()))});
    const auto held = backend.hold("GET", "/meeting-network.json");
    auto v = chooser();
    // From here the list request is stuck at the server, so the state before its arrival can be
    // examined at leisure.
    ASSERT_TRUE(held->waitForHeld());
    // Shown from the start, so that the page around it has no empty strip that fills in later.
    ASSERT_EQ(v->deviceButtons().size(), 1);
    EXPECT_EQ(v->deviceButtons()[0]->titleLabel()->text(), QStringLiteral("自动线路"));
    EXPECT_EQ(v->deviceButtons()[0]->subTitle, QStringLiteral("测速中"));
    EXPECT_TRUE(v->deviceButtons()[0]->isVisible());
    // Index 2 does not fit the single waiting card, but correcting it now would lose the user's
    // choice before the real list is known.
    EXPECT_EQ(storedIndex(), 2);
    EXPECT_EQ(apiBaseURL(), baseBefore);

    held->release();
    ASSERT_TRUE(settled(*v, 3));
    EXPECT_TRUE(v->deviceButtons()[2]->isSelected);
    EXPECT_EQ(storedIndex(), 2);
}

TEST_F(LineChooserTest, aSavedChoiceSurvivesAStartWithoutTheList)
{
    storeIndex(2);
    // One failure gives no HTTP answer at all, the other an error status. Each turn builds a new
    // chooser, as a new start would.
    for (const auto& failure : {qm::FakeBackend::Reply::closeWithoutReply(), qm::FakeBackend::Reply::text("down", 503)}) {
        backend.route("GET", "/meeting-network.json", failure);
        auto v = chooser();
        ASSERT_TRUE(settled(*v, 1));
        EXPECT_EQ(v->deviceButtons()[0]->titleLabel()->text(), QStringLiteral("自动线路"));
        EXPECT_EQ(apiBaseURL(), QStringLiteral("https://") + kChina + QStringLiteral("/api/v1"));
        // The base moves to the built-in line, yet the stored 2 stays for a later start that does
        // get the list.
        EXPECT_EQ(storedIndex(), 2);
    }
}

TEST_F(LineChooserTest, pickingACardMakesItsHostTheBaseAndStoresIt)
{
    // The second host has blanks and the API path around it; the base must still hold /api/v1 just
    // once.
    serveLines({line("a", baseA()), line("b", "  " + baseB() + "/api/v1/ ")});
    auto v = chooser();
    ASSERT_TRUE(settled(*v, 2));
    QTest::mouseClick(v->deviceButtons()[1], Qt::LeftButton);
    EXPECT_EQ(apiBaseURL(), baseB() + "/api/v1");
    EXPECT_EQ(storedIndex(), 1);
    EXPECT_TRUE(v->deviceButtons()[1]->isSelected);
    EXPECT_FALSE(v->deviceButtons()[0]->isSelected);
}

// A page as wide as the login page holds three cards; every one of eight lines must stay reachable.
TEST_F(LineChooserTest, aLongListStaysWithinItsPageAndEveryLineCanBePicked)
{
    QJsonArray lines;
    for (int i = 0; i < 8; ++i)
        lines.append(line(QStringLiteral("线路%1").arg(i), https(refused.baseUrl())));
    serveLines(lines);
    QWidget page;
    page.resize(510, 480);
    auto* v = new NetChannelView(services(), QUrl(backend.baseUrl() + QStringLiteral("/meeting-network.json")), kChina, &page);
    // From x = 66 to the margin at 494 there is room for 428: three cards with gaps take 392, four
    // would take 528. All eight need 1072, so the rest must be scrolled to.
    v->setGeometry(66, 434, 120, 33);
    page.show();
    ASSERT_TRUE(settled(*v, 8));
    EXPECT_LE(v->geometry().right(), page.width() - 16);

    // The card's geometry is compared with this rectangle directly, so scrolling has to move the
    // cards themselves.
    const QRect shown = v->rect();
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        ChannelButtonView* card = v->deviceButtons()[i];
        // Scroll with the wheel until the card lies wholly in view.
        for (int turns = 0; turns < 20 && !shown.contains(card->geometry()); ++turns) {
            // A delta of 120 is one notch of a usual wheel. It is positive to bring back a card
            // hidden on the left and negative for one on the right; the limit of 20 turns keeps a
            // stuck view from looping forever.
            const int delta = card->geometry().left() < 0 ? 120 : -120;
            // The notch is a vertical one, which the horizontal row of cards must accept.
            QWheelEvent wheel(QPointF(10, 10), v->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(v, &wheel);
        }
        ASSERT_TRUE(shown.contains(card->geometry())) << card->geometry().x();
        QTest::mouseClick(card, Qt::LeftButton);
        EXPECT_EQ(storedIndex(), i);
    }
}

TEST_F(LineChooserTest, theListIsAskedForOnceTheEventLoopTurnsNotWhileItsWindowIsBuilt)
{
    // The first request brings up the network stack: the login window, which builds the chooser,
    // is shown without waiting for it.
    serveLines({line("a", baseA())});
    qm::LogCapture log;
    auto v = chooser();
    // No event loop has run since the view was built, so the request must not have been logged
    // yet.
    EXPECT_FALSE(log.contains(QStringLiteral("meeting-network.json")));
    ASSERT_TRUE(settled(*v, 1));
    EXPECT_TRUE(log.contains(QStringLiteral("meeting-network.json")));
    EXPECT_EQ(v->deviceButtons()[0]->title, QStringLiteral("a"));
}

TEST_F(LineChooserTest, onlyTheLatestLoadReachesTheCards)
{
    // The first load's only line answers late; by then a second load shows another line.
    lineA.route("GET", "/", qm::FakeBackend::Reply{.status = 200, .delaySeconds = 0.4});
    serveLines({line("slow", baseA())});
    auto v = chooser();
    // The built-in card also counts as one card, so the probe seen by lineA is what proves that
    // the first load is being timed.
    ASSERT_TRUE(qm::EventPump::until([&] { return v->deviceButtons().size() == 1 && !lineA.requests().isEmpty(); }));

    serveLines({line("fast", https(refused.baseUrl()))});
    // This must come within the 0.4 s for which lineA holds back its answer, or the two loads
    // would not overlap.
    v->loadHostList();
    // settled() would not do here, as it counts cards without telling the old one from the new.
    ASSERT_TRUE(qm::EventPump::until([&] {
        return v->deviceButtons().size() == 1 && v->deviceButtons()[0]->title == QStringLiteral("fast")
            && v->deviceButtons()[0]->subTitle == QStringLiteral("不可用");
    }));
    // Let the slow answer of the first run arrive.
    qm::EventPump::until([] { return false; }, 700);
    // Both lines sit at index 0, so a late result stored by position alone would replace this text
    // with a time.
    EXPECT_EQ(v->deviceButtons()[0]->subTitle, QStringLiteral("不可用"));
    // The list entry keeps its own copy of the result, which the late answer must not touch
    // either.
    EXPECT_EQ(v->hostArrList()[0].value("speed").toString(), QStringLiteral("不可用"));
}

} // namespace
