// ctest-labels: ui
#include "app/Login/CountryListViewController.h"
#include "app/Login/CountrySelectorDelegate.h"
#include "app/Main/ScreenFixture.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QListView>
#include <QTest>

namespace {

// Tests the country picker against a fake backend: a canned list answers the request, the picker
// filters it by what is typed, and a click reports the chosen row to a recording delegate. The
// list arrives asynchronously, so the tests that need rows wait for all six before they type or
// click. This helper builds one row of that list; the code and first_letters values are the same
// in each row, as no test tells rows apart by them.
QJsonObject country(const char* zn, const char* code, const char* en)
{
    return QJsonObject{{"name_zn", zn}, {"country_code", code}, {"name_en", en}, {"code", "XX"}, {"first_letters", "X"}};
}

// Two rows share the calling code 1 and one name mixes Latin and Chinese letters, which lets the
// filter be tested for letter case in the name field.
const QJsonArray kCountries{country("中国", "86", "China"), country("美国", "1", "United States"),
                            country("英国", "44", "United Kingdom"), country("德国", "49", "Germany"),
                            country("印度", "91", "India"), country("Canada加拿大", "1", "Canada")};

class RecordingCountries : public QObject, public CountrySelectorDelegate {
public:
    void didSelectCountry(const CountryListModel& model) override { chosen << model.name_zn.value_or(""); }
    QStringList chosen;
};

class CountryPickerTest : public ScreenFixture {
protected:
    std::unique_ptr<CountryListViewController> picker()
    {
        auto p = std::make_unique<CountryListViewController>(services());
        // The delegate belongs to the fixture, so it is still there when the test's picker is
        // destroyed.
        p->setDelegate(&delegate);
        p->show();
        return p;
    }

    static QStringList rows(const CountryListViewController& p)
    {
        QStringList out;
        for (const CountryListModel& m : p.filteredModels())
            out << CountryListViewController::rowText(m);
        return out;
    }

    RecordingCountries delegate;
};

TEST_F(CountryPickerTest, showsEveryCountryAsNameAndCodeInAPopoverSizedList)
{
    reply("GET", "/api/v1/country/list", kCountries);
    auto p = picker();
    ASSERT_TRUE(qm::EventPump::until([&] { return p->filteredModels().size() == 6; }));
    EXPECT_EQ(rows(*p).first(), QStringLiteral("中国 +86"));
    EXPECT_EQ(p->tableView()->model()->rowCount(), 6);
    EXPECT_EQ(p->tableView()->model()->index(0, 0).data().toString(), QStringLiteral("中国 +86"));
    EXPECT_EQ(p->searchField()->placeholderText(), QStringLiteral("搜索国家/地区"));
    EXPECT_EQ(p->sizeHint(), QSize(220, 340));
}

TEST_F(CountryPickerTest, typingFiltersByChineseNameOrCallingCodeOnly)
{
    reply("GET", "/api/v1/country/list", kCountries);
    auto p = picker();
    ASSERT_TRUE(qm::EventPump::until([&] { return p->filteredModels().size() == 6; }));

    struct Row {
        const char* typed;
        QStringList shown;
    };
    // The plus sign is only part of the shown text, so "+86" finds nothing, and "China" occurs
    // only in name_en. "4" finds both 44 and 49.
    const Row table[] = {
        {"8", {"中国 +86"}},
        {"4", {"英国 +44", "德国 +49"}},
        {"+86", {}},
        {"China", {}},
        {"canada", {"Canada加拿大 +1"}},
        {"CANADA", {"Canada加拿大 +1"}},
        {"国", {"中国 +86", "美国 +1", "英国 +44", "德国 +49"}},
        {"", {"中国 +86", "美国 +1", "英国 +44", "德国 +49", "印度 +91", "Canada加拿大 +1"}},
    };
    for (const Row& row : table) {
        p->searchField()->clear();
        p->searchField()->insert(QString::fromUtf8(row.typed)); // as typed or pasted (keyClicks is ASCII only)
        EXPECT_EQ(rows(*p), row.shown) << row.typed;
    }
}

TEST_F(CountryPickerTest, aClickDeliversTheRowOfTheFilteredList)
{
    reply("GET", "/api/v1/country/list", kCountries);
    auto p = picker();
    ASSERT_TRUE(qm::EventPump::until([&] { return p->filteredModels().size() == 6; }));
    // Leaves 英国 and 德国, so row 1 is 德国; in the unfiltered list row 1 would be 美国.
    QTest::keyClicks(p->searchField(), QStringLiteral("4"));
    QListView* list = p->tableView();
    const QRect second = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(delegate.chosen, QStringList{"德国"});
}

TEST_F(CountryPickerTest, aReplyWithARowThatDoesNotReadOrAFailureLeavesTheListEmpty)
{
    // Six good rows and one bad: the whole reply has to be dropped, not just the row that cannot
    // be read.
    QJsonArray broken = kCountries;
    broken.append(QJsonValue(5));
    const qm::FakeBackend::Reply replies[] = {
        qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"data", broken}}),
        qm::FakeBackend::Reply::json(QJsonObject{{"code", 0}, {"data", "not a list"}}),
        qm::FakeBackend::Reply::json(QJsonObject{{"code", 3}, {"message", "no"}}),
    };
    for (const auto& r : replies) {
        backend.route("GET", "/api/v1/country/list", r);
        backend.clearRequests();
        auto p = picker();
        ASSERT_EQ(requestsTo("/api/v1/country/list").size(), 1);
        // Nothing is expected to appear, so there is no condition to wait for; the fixed 100 ms
        // gives the reply time to be handled.
        qm::EventPump::until([] { return false; }, 100);
        EXPECT_TRUE(p->countryModels().isEmpty());
        // "8" would match 中国 +86 if any rows had been kept out of sight.
        QTest::keyClicks(p->searchField(), QStringLiteral("8"));
        EXPECT_TRUE(p->filteredModels().isEmpty());
    }
}

} // namespace
