// Decoding reply records, and keeping the user record in the settings.
#include "app/Backend/BaseNetModel.h"
#include "app/Backend/CheckVersionModel.h"
#include "app/Backend/ConsumeDataModel.h"
#include "app/Backend/CountryListModel.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/LoginUserModel.h"
#include "app/Backend/ModelDecoder.h"
#include "app/Backend/UserBaseModel.h"
#include "platform/defaults/UserDefaults.h"

#include <QJsonArray>
#include <gtest/gtest.h>

// Padding around a value is accepted, while blank text, trailing content and cut-off objects give
// nothing. Put between brackets, "1, 2" would become a valid array of two, so that row catches a
// parser that wraps the text without counting the elements.
TEST(JsonText, ParsesAnyTopLevelValueButNothingElse)
{
    struct Case {
        QByteArray text;
        std::optional<QJsonValue> expected;
    };
    const Case cases[] = {
        {R"({"a":1})", QJsonValue(QJsonObject{{"a", 1}})},
        {"[1,2]", QJsonValue(QJsonArray{1, 2})},
        {R"("ok")", QJsonValue("ok")},
        {" 12 ", QJsonValue(12)},
        {"true", QJsonValue(true)},
        {"null", QJsonValue(QJsonValue::Null)},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"1, 2", std::nullopt},
        {"1], [2", std::nullopt},
        {"<html></html>", std::nullopt},
        {R"({"a":1)", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonText::parse(c.text), c.expected) << c.text.constData();
}

// Fields are matched by name and converted where possible: numbers become text, numeric text
// becomes numbers, and unknown keys are skipped. A value that cannot be converted leaves its field
// at the default without failing the record, as the last row shows with null, "soon", true and an
// object.
TEST(BackendModels, LooseConversionsFillFieldsByName)
{
    struct Case {
        const char* json;
        UserModel expected;
    };
    UserModel numbers;
    numbers.point = "12";
    // The value exceeds 32 bits, so the conversion to text must neither overflow nor switch to
    // exponent notation.
    numbers.phone = "13800000000";
    // The input is 3.9: fractions are cut off, not rounded.
    numbers.duration = 3;
    UserModel strings;
    strings.user_code = "u1";
    strings.duration = 42;
    // The same fraction is treated by the field's type: 1.5 stays whole in a text field, while
    // "7.2" becomes 7 in an integer one.
    UserModel fraction;
    fraction.point = "1.5";
    fraction.duration = 7;
    const Case cases[] = {
        {R"({"point":12,"phone":13800000000,"duration":3.9})", numbers},
        {R"({"user_code":"u1","duration":"42","unknown":"ignored"})", strings},
        {R"({"point":1.5,"duration":"7.2"})", fraction},
        {R"({"user_code":null,"duration":"soon","nick_name":true,"phone":{}})", UserModel{}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModelDecoder::decode<UserModel>(QString(c.json)), c.expected) << c.json;
}

// Covers keys missing from the reply, records inside records, and lists of records. A nested value
// of the wrong kind empties its own field and leaves the surrounding record usable.
TEST(BackendModels, RecordsTakeTheirDefaultsAndNestedRecords)
{
    const auto version = ModelDecoder::decode<CheckVersionModel>(QString(R"({"version":"2.0","min_version":"1.5"})"));
    ASSERT_TRUE(version);
    // Neither build number is in the input; both default to 1, whereas is_force defaults to 0.
    EXPECT_EQ(version->build, 1);
    EXPECT_EQ(version->min_build, 1);
    EXPECT_EQ(version->is_force, 0);
    EXPECT_EQ(version->version, QString("2.0"));
    EXPECT_FALSE(version->content);

    const auto login = ModelDecoder::decode<LoginUserModel>(
        QString(R"({"token":"t","rights":["a","b"],"user":{"user_code":"u","duration":5}})"));
    ASSERT_TRUE(login && login->user);
    EXPECT_EQ(login->token, QString("t"));
    EXPECT_EQ(login->rights, (QStringList{"a", "b"}));
    EXPECT_EQ(login->user->user_code, QString("u"));
    EXPECT_EQ(login->user->duration, 5);
    // The user is text instead of an object, so only that field is empty; the arrow relies on the
    // outer record still being there.
    EXPECT_FALSE(ModelDecoder::decode<LoginUserModel>(QString(R"({"user":"x"})"))->user);

    const auto page = ModelDecoder::decode<ConsumeDataModel>(
        QString(R"({"total":"2","data":[{"function":"面试","time_package":3661,"created_at":"2024-01-02 03:04:05"}]})"));
    ASSERT_TRUE(page && page->data);
    // The total comes from the reply, converted from text, and is not the row count: it is 2
    // although one row follows.
    EXPECT_EQ(page->total, 2);
    ASSERT_EQ(page->data->size(), 1);
    EXPECT_EQ(page->data->at(0).function, QString("面试"));
    EXPECT_EQ(page->data->at(0).time_package, 3661);

    // "data" is not a country row here: the envelope still decodes, without it.
    const auto envelope = ModelDecoder::decode<BaseNetModel>(QString(R"({"code":1005,"message":"余额不足","data":"x"})"));
    ASSERT_TRUE(envelope);
    EXPECT_EQ(envelope->code, 1005);
    EXPECT_EQ(envelope->message, QString("余额不足"));
    EXPECT_FALSE(envelope->data);
    // An empty object is still a record, with its fields at their defaults, unlike the empty text
    // in the next test.
    EXPECT_EQ(ModelDecoder::decode<BaseNetModel>(QString("{}")), BaseNetModel{});
}

// Separates the two entry points by top-level kind: decode() wants an object and refuses arrays
// and bare values, while decodeList() wants an array and refuses a single object.
TEST(BackendModels, TextThatIsNotAnObjectGivesNoRecordAndArraysGiveLists)
{
    for (const char* text : {"unknown", "", "[]", "\"x\"", "3"})
        EXPECT_FALSE(ModelDecoder::decode<CountryListModel>(QString(text))) << text;

    EXPECT_FALSE(ModelDecoder::decodeList<CountryListModel>(QString(R"({"code":"CN"})")));
    const auto rows = ModelDecoder::decodeList<CountryListModel>(
        QString(R"([{"code":"CN","country_code":86,"name_zn":"中国"}, 5, {"name_en":"France"}])"));
    ASSERT_TRUE(rows);
    // The stray 5 keeps its place as an empty entry, so the size is 3 and France stays at index 2.
    // Callers must test each row before using it.
    ASSERT_EQ(rows->size(), 3);
    ASSERT_TRUE(rows->at(0));
    EXPECT_EQ(rows->at(0)->country_code, QString("86"));
    EXPECT_EQ(rows->at(0)->name_zn, QString("中国"));
    EXPECT_FALSE(rows->at(1));
    EXPECT_EQ(rows->at(2)->name_en, QString("France"));
}

// This path is lenient: 12 becomes "12", "3600" becomes 3600, 2.7 becomes 2, and null becomes
// empty text. Missing fields are filled in, including the resume.
TEST(UserBaseModel, TheJsonConstructorAlwaysGivesACompleteRecord)
{
    const UserBaseModel user = UserBaseModel::fromJson(QJsonObject{
        {"user_code", "U1"}, {"point", 12}, {"sumTimePackage", "3600"}, {"type", 2.7}, {"phone", QJsonValue::Null}});
    EXPECT_EQ(user.user_code, "U1");
    EXPECT_EQ(user.point, "12");
    EXPECT_EQ(user.sumTimePackage, 3600);
    EXPECT_EQ(user.type, 2);
    EXPECT_EQ(user.phone, "");
    EXPECT_EQ(user.resume, UserResumeInfo{}); // present, three empty strings

    const UserBaseModel withResume = UserBaseModel::fromJson(
        QJsonObject{{"resume", QJsonObject{{"resume_id", "file-1"}, {"resume_name", "cv.docx"}, {"created_at", 5}}}});
    EXPECT_EQ(withResume.resume, (UserResumeInfo{"file-1", "cv.docx", "5"}));

    // Input that is not an object counts as an empty object, so the caller still gets a full
    // record.
    EXPECT_EQ(UserBaseModel::fromJson(QJsonValue("x")), UserBaseModel::fromJson(QJsonObject{}));
}

// Takes one record through its states in the same settings: empty resume, filled resume, no
// resume, and no record. Each store must replace what the previous one left.
TEST(UserBaseModel, KeepsItsRecordInTheSettings)
{
    qm::UserDefaults defaults{QString()};
    UserBaseModel user = UserBaseModel::fromJson(QJsonObject{{"user_code", "U1"}, {"sumTotalTimePackage", 7200}});

    UserBaseModel::store(defaults, user);
    EXPECT_EQ(UserBaseModel::stored(defaults), user); // the empty resume survives the round trip

    user.resume = UserResumeInfo{"id", "简历.docx", "2024"};
    user.nick_name = "昵称";
    UserBaseModel::store(defaults, user);
    EXPECT_EQ(UserBaseModel::stored(defaults), user);

    // No resume differs from a resume of empty strings. It is written by leaving the key out,
    // which the raw JSON check below confirms, rather than by a null.
    user.resume.reset();
    UserBaseModel::store(defaults, user);
    const auto noResume = UserBaseModel::stored(defaults);
    ASSERT_TRUE(noResume);
    EXPECT_FALSE(noResume->resume);
    EXPECT_FALSE(JsonText::parse(*defaults.data("userInfo"))->toObject().contains("resume"));

    // Storing nothing removes the key itself, so a later read finds no stale user.
    UserBaseModel::store(defaults, std::nullopt);
    EXPECT_FALSE(defaults.contains("userInfo"));
    EXPECT_FALSE(UserBaseModel::stored(defaults));
}

TEST(UserBaseModel, AStoredRecordThatDoesNotDecodeReadsAsNothing)
{
    // Each altered row starts from this valid record and changes a single key, so a rejection can
    // have only that one cause.
    const QJsonObject complete = UserBaseModel::fromJson(QJsonObject{}).encode();
    auto without = [&](const QString& key) {
        QJsonObject o = complete;
        o.remove(key);
        return JsonText::render(o);
    };
    auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = complete;
        o.insert(key, value);
        return JsonText::render(o);
    };
    struct Case {
        const char* name;
        std::optional<QByteArray> data; // nothing: a string is stored instead of data
    };
    const Case cases[] = {
        {"no sumTotalTimePackage", without("sumTotalTimePackage")},
        {"no user_code", without("user_code")},
        {"number where a string belongs", with("point", 12)},
        {"string where a number belongs", with("duration", "12")},
        {"fraction", with("type", 1.5)},
        {"resume missing a key", with("resume", QJsonObject{{"resume_id", "a"}, {"resume_name", "b"}})},
        {"resume not an object", with("resume", "cv")},
        {"not JSON", QByteArray("{")},
        {"not an object", QByteArray("[]")},
        {"not data", std::nullopt},
    };
    for (const Case& c : cases) {
        // New settings for each case keep one row's value from reaching the next.
        qm::UserDefaults defaults{QString()};
        if (c.data)
            defaults.setData("userInfo", *c.data);
        else
            defaults.setString("userInfo", QString::fromUtf8(JsonText::render(complete)));
        EXPECT_FALSE(UserBaseModel::stored(defaults)) << c.name;
    }
    // The counterpart to the cases above: the unaltered record does decode, so their failures come
    // from the changes and not from the base record.
    qm::UserDefaults defaults{QString()};
    defaults.setData("userInfo", JsonText::render(complete));
    EXPECT_TRUE(UserBaseModel::stored(defaults));
}
