/*
 * Checks how a translation row gets its defaults, turns into JSON and back, and is kept in the
 * typed settings. Tests that compare times put a fixed clock in place first, because a row is
 * stamped when it is constructed. Several tests start from the JSON of one default row and change
 * it, so a failure points to the changed key. Decoding is all or nothing for a row and for a list,
 * and the settings tests check the same rule on stored bytes.
 */
#include "app/Backend/TypedSettings.h"
#include "app/Store/HistoryRecord.h"
#include "app/Store/QMTranslationHistoryDetailsModel.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

// Fixes the local clock at a moment the test chooses, and puts the system clock back afterwards.
class FixedClock {
public:
    explicit FixedClock(QDateTime at)
        : at_(std::move(at))
    {
        // The source reads at_ through this on every call, so advance() shows at the next reading.
        // The object must stay in place while its source is installed.
        previous_ = LocalClock::setSource([this] { return at_; });
    }
    // Putting back the earlier source, not a default one, lets fixed clocks nest as long as they
    // end in reverse order.
    ~FixedClock() { LocalClock::setSource(std::move(previous_)); }
    void advance(int seconds) { at_ = at_.addSecs(seconds); }

private:
    QDateTime at_;
    LocalClock::Source previous_;
};

// The zone is a fixed offset of 28800 seconds, so the expected texts do not depend on the
// machine's own zone.
const QDateTime morning(QDate(2025, 2, 3), QTime(9, 5, 7), QTimeZone(8 * 3600));

QJsonObject defaultRowJson()
{
    FixedClock clock(morning);
    // The row is built and encoded before clock is destroyed, so its time is always that of
    // morning.
    return QMTranslationHistoryDetailsModel().encode();
}

} // namespace

TEST(TranslationRowModel, ADefaultRowDiffersFromAnotherOnlyInItsTime)
{
    FixedClock clock(morning);
    const QMTranslationHistoryDetailsModel first;
    clock.advance(1);
    QMTranslationHistoryDetailsModel second;

    EXPECT_EQ(first.time, "2025-02-03 09:05:07");
    EXPECT_EQ(second.time, "2025-02-03 09:05:08");
    // With the time copied over, equality proves that no other compared field varies between two
    // default rows.
    second.time = first.time;
    EXPECT_EQ(second, first);

    EXPECT_EQ(first.sourceColor, "#f9f9f9");
    EXPECT_EQ(first.resultColor, "#f9f9f9");
    // The end is present and zero, while start below has no value at all. The JSON keeps this
    // difference.
    EXPECT_EQ(first.end, 0);
    EXPECT_EQ(first.images, QStringList());
    EXPECT_EQ(first.font, 14);
    EXPECT_TRUE(first.isMine && first.isOne);
    EXPECT_FALSE(first.tagArea || first.start || first.segId || first.isShowIndex);

    // Records made without a time are stamped by the same clock.
    EXPECT_EQ(HistoryRecord().time, "2025-02-03 09:05:08");
}

TEST(TranslationRowModel, EncodesPresentFieldsOnly)
{
    const QJsonObject json = defaultRowJson();
    // The count catches a key that is added or lost without being named below.
    EXPECT_EQ(json.keys().size(), 18);
    for (const char* absent : { "tagArea", "start", "segId", "isShowIndex" })
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_EQ(json.value("end"), QJsonValue(0));
    // An empty list is still written, so it stays distinct from a missing one.
    EXPECT_EQ(json.value("images"), QJsonValue(QJsonArray()));
    EXPECT_EQ(json.value("commentList"), QJsonValue(QJsonArray()));
    EXPECT_EQ(json.value("time"), QJsonValue("2025-02-03 09:05:07"));
    EXPECT_EQ(json.value("isMine"), QJsonValue(true));
}

TEST(TranslationRowModel, DecodesOrFailsAsAWhole)
{
    QJsonObject comment { { "commentText", "c" }, { "timeText", "t" }, { "index", 1 } };
    // Each case changes the default row's JSON. Optional keys may be missing, but a present value
    // of the wrong type fails the whole row. Numbers are not rounded or converted: 14.5 and the
    // text 14 are both refused as a font, and 1 is refused as a flag.
    struct Case {
        const char* name;
        std::vector<std::pair<QString, QJsonValue>> changes; // keys to set; an undefined value removes the key
        bool decodes;
    } const cases[] = {
        { "untouched", {}, true },
        { "without end and images", { { "end", QJsonValue::Undefined }, { "images", QJsonValue::Undefined } }, true },
        { "null optionals", { { "end", QJsonValue::Null }, { "segId", QJsonValue::Null } }, true },
        { "unknown key", { { "colour", "red" } }, true },
        { "comment without its optionals", { { "commentList", QJsonArray { comment } } }, true },
        { "without font", { { "font", QJsonValue::Undefined } }, false },
        { "font as text", { { "font", "14" } }, false },
        { "font with a fraction", { { "font", 14.5 } }, false },
        { "flag as a number", { { "isPIP", 1 } }, false },
        { "without streamID", { { "streamID", QJsonValue::Undefined } }, false },
        { "optional of the wrong type", { { "segId", "x" } }, false },
        { "images holding a number", { { "images", QJsonArray { 1 } } }, false },
        { "comment without index",
            { { "commentList", QJsonArray { QJsonObject { { "commentText", "c" }, { "timeText", "t" } } } } }, false },
        { "without commentList", { { "commentList", QJsonValue::Undefined } }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case keeps one case's changes out of the next.
        QJsonObject json = defaultRowJson();
        for (const auto& [key, value] : c.changes) {
            if (value.isUndefined())
                json.remove(key);
            else
                json.insert(key, value);
        }
        const auto row = QMTranslationHistoryDetailsModel::decode(json);
        // A mismatch ends the test here, since the checks below read the decoded row.
        ASSERT_EQ(row.has_value(), c.decodes);
        if (!row)
            continue;
        // A missing end and a null end both decode to no value. In the other accepted cases the
        // default row's 0 must come back, so a lost value is not mistaken for an absent one.
        EXPECT_EQ(
            row->end, json.contains("end") && !json.value("end").isNull() ? std::optional<qint64>(0) : std::nullopt);
        EXPECT_EQ(row->images.has_value(), json.contains("images"));
        EXPECT_EQ(row->font, 14);
    }
}

TEST(TranslationRowModel, CommentsNeedTheirTextsAndIndex)
{
    const QJsonObject full { { "commentText", "c" }, { "timeText", "t" }, { "index", 2 } };
    const auto bare = TranslationHistoryDetailsCommnetModel::decode(full);
    ASSERT_TRUE(bare);
    // The two optional fields stay empty when their keys are missing.
    EXPECT_FALSE(bare->time || bare->cellIndex);
    for (const char* key : { "commentText", "timeText", "index" }) {
        // Working on a copy removes just one key at a time, so each key is shown to be required by
        // itself.
        QJsonObject missing = full;
        missing.remove(key);
        EXPECT_FALSE(TranslationHistoryDetailsCommnetModel::decode(missing)) << key;
    }
}

TEST(TranslationRowModel, SurvivesARoundTripThroughJsonText)
{
    QMTranslationHistoryDetailsModel row;
    // A quarter is exact in binary, so the time can be compared for equality after the trip.
    row.timeStr = 1738544707.25;
    row.sourceText = "你好 \"world\"";
    row.resultText = "hello";
    row.tagArea = 2;
    row.start = 10;
    // The default is 0, so this shows that a missing end comes back empty and is not refilled with
    // the default.
    row.end.reset();
    row.images = QStringList { "a.png", "b.png" };
    row.font = 24;
    row.isPIP = true;
    row.commentList = { { "c1", "t1", 9007199254740993LL, 1, 4 }, { "c2", "t2", std::nullopt, 2, std::nullopt } };
    row.segId = -3;
    row.isShowIndex = "yes";
    row.index = 5;
    row.surperIndex = 6;
    row.isMine = false;
    // This is 2^53 + 1, which a double cannot hold. Passing through one would give
    // 9007199254740992 and fail the comparison.
    row.streamID = 9007199254740993LL;

    const QList<QMTranslationHistoryDetailsModel> rows { row, QMTranslationHistoryDetailsModel() };
    const QByteArray text = QJsonDocument(QMTranslationHistoryDetailsModel::encodeList(rows)).toJson();
    const auto back = QMTranslationHistoryDetailsModel::decodeList(QJsonDocument::fromJson(text).array());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, rows);

    // The typed settings keep a row under a key as its keyed form.
    qm::UserDefaults defaults({});
    TypedSettings::write(defaults, "row", std::optional(row));
    // The read gives an optional, and an empty one never equals a row, so this also proves that
    // the key was found.
    EXPECT_EQ(TypedSettings::read<QMTranslationHistoryDetailsModel>(defaults, "row"), row);
}

TEST(TranslationRowModel, TheTypedSettingsKeepAListOfRows)
{
    using Rows = QList<QMTranslationHistoryDetailsModel>;
    QMTranslationHistoryDetailsModel first = QMTranslationHistoryDetailsModel::decode(defaultRowJson()).value();
    first.sourceText = "你好";
    QMTranslationHistoryDetailsModel second = first;
    second.resultText = "Hello";
    second.index = 1;

    qm::UserDefaults defaults({});
    TypedSettings::write(defaults, "rows", std::optional(Rows { first, second }));
    EXPECT_EQ(TypedSettings::read<Rows>(defaults, "rows"), (Rows { first, second }));
    EXPECT_FALSE(TypedSettings::read<QMTranslationHistoryDetailsModel>(defaults, "rows")) << "a list is not one row";
    TypedSettings::write(defaults, "rows", std::optional(Rows {}));
    EXPECT_EQ(TypedSettings::read<Rows>(defaults, "rows"), Rows {}) << "an empty list is a stored value";
    // The type is named because nullopt gives the compiler nothing to deduce it from. Writing no
    // value removes the key, unlike writing the empty list above.
    TypedSettings::write<Rows>(defaults, "rows", std::nullopt);
    EXPECT_FALSE(defaults.contains("rows"));

    // What else a key may hold reads as no list at all, so a bad row never drops out unnoticed.
    const QByteArray row = QJsonDocument(defaultRowJson()).toJson(QJsonDocument::Compact);
    const struct {
        const char* name;
        QByteArray stored;
    } cases[] = {
        { "one row", row },
        { "a number among the rows", "[" + row + ",5]" },
        { "a row that does not decode", "[" + row + ",{\"sourceText\":1}]" },
        { "not JSON", "[" + row },
    };
    for (const auto& c : cases) {
        // The bytes are set directly, as write() would produce only well-formed lists. Each case
        // replaces the one before, so the key is present and only its content can make the read
        // fail.
        defaults.setData("rows", c.stored);
        EXPECT_FALSE(TypedSettings::read<Rows>(defaults, "rows")) << c.name;
    }
}
