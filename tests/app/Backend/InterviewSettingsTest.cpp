// The interview settings and the chosen languages, as records and in the settings.
#include "app/Backend/AIInterviewModel.h"
#include "app/Backend/JsonText.h"
#include "app/Backend/LanguageListModel.h"
#include "platform/defaults/UserDefaults.h"

#include <gtest/gtest.h>

TEST(AIInterviewModel, DefaultsAndTheJsonConstructor)
{
    const AIInterviewModel d = AIInterviewModel::defaultSettings();
    EXPECT_EQ(d.positioname, "");
    EXPECT_EQ(d.answerFontSize, 14);
    EXPECT_EQ(d.modelType + d.antoAnswerType + d.generateAnswerType + d.deviceType + d.sequenceType, 0);

    // An empty object yields the defaults except for the font size, 0 instead of 14: a missing key
    // reads as zero or empty text and is no failure.
    AIInterviewModel expected = d;
    expected.answerFontSize = 0; // only the default object names the font size
    EXPECT_EQ(AIInterviewModel::fromJson(QJsonObject{}), expected);

    // fromJson converts where it can: the number 123 becomes text, "1" becomes 1, and "x" falls
    // back to 0. Records read back from the settings are held to stricter rules below.
    const AIInterviewModel loose = AIInterviewModel::fromJson(
        QJsonObject{{"positioname", 123}, {"modelType", "1"}, {"answerFontSize", 18.0}, {"deviceType", "x"}});
    EXPECT_EQ(loose.positioname, "123");
    EXPECT_EQ(loose.modelType, 1);
    EXPECT_EQ(loose.answerFontSize, 18);
    EXPECT_EQ(loose.deviceType, 0);
}

TEST(LanguageListModel, DefaultsAndTheJsonConstructor)
{
    struct Case {
        QString key;
        qint64 id;
        QString name, original, translation, letters;
    };
    const Case cases[] = {
        {LanguageListModel::leftKey, 128, "中文（简体）", "zh-CN", "zh-Hans", "Z"},
        {LanguageListModel::chinaKey, 128, "中文（简体）", "zh-CN", "zh-Hans", "Z"},
        {LanguageListModel::rightKey, 135, "英语（美国）", "en-US", "en", "Y"},
    };
    for (const Case& c : cases) {
        const LanguageListModel l = LanguageListModel::defaultFor(c.key);
        // The extra parentheses keep the commas of the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(l, (LanguageListModel{c.id, c.name, c.original, c.translation, c.letters})) << c.key.toStdString();
    }
    // The key texts are fixed because records are saved under them: with a changed key, a record
    // stored earlier would no longer be found.
    EXPECT_EQ(LanguageListModel::leftKey, "aiLangLeftModel");
    EXPECT_EQ(LanguageListModel::rightKey, "aiLangRightModel");
    EXPECT_EQ(LanguageListModel::chinaKey, "aiLangChinaModel");

    // ID comes as text and is converted, the unknown key is ignored, and the absent
    // translation_key reads as empty.
    const LanguageListModel row = LanguageListModel::fromJson(
        QJsonObject{{"ID", "135"}, {"name", "英语（美国）"}, {"original_key", "en-US"}, {"extra", 1}});
    EXPECT_EQ(row.ID, 135);
    EXPECT_EQ(row.original_key, "en-US");
    EXPECT_EQ(row.translation_key, "");
}

TEST(InterviewSettings, RoundTripThroughTheSettings)
{
    qm::UserDefaults defaults{QString()};
    EXPECT_FALSE(AIInterviewModel::stored(defaults));
    EXPECT_FALSE(LanguageListModel::stored(defaults, LanguageListModel::leftKey));

    AIInterviewModel settings = AIInterviewModel::defaultSettings();
    // Quotes, plus signs and Chinese characters show that the text survives the encoding. The
    // fields set here differ from the defaults, so a read that fell back on the defaults would not
    // compare equal.
    settings.positioname = "高级 C++ 工程师 \"后端\"";
    settings.modelType = 1;
    settings.answerFontSize = 24;
    settings.sequenceType = 1;
    AIInterviewModel::store(defaults, settings);
    EXPECT_EQ(AIInterviewModel::stored(defaults), settings);
    EXPECT_EQ(AIInterviewModel::decode(settings.encode()), settings);

    for (const QString& key : {LanguageListModel::leftKey, LanguageListModel::rightKey, LanguageListModel::chinaKey}) {
        const LanguageListModel language = LanguageListModel::defaultFor(key);
        LanguageListModel::store(defaults, key, language);
        EXPECT_EQ(LanguageListModel::stored(defaults, key), language);
    }
    // Left holds ID 128 and right 135, both still there after all three writes: neither key
    // overwrites the other.
    EXPECT_NE(LanguageListModel::stored(defaults, LanguageListModel::leftKey),
              LanguageListModel::stored(defaults, LanguageListModel::rightKey));

    // Storing nullopt removes the key itself and leaves no empty record behind.
    AIInterviewModel::store(defaults, std::nullopt);
    EXPECT_FALSE(defaults.contains(AIInterviewModel::settingsKey));
    LanguageListModel::store(defaults, LanguageListModel::rightKey, std::nullopt);
    EXPECT_FALSE(defaults.contains(LanguageListModel::rightKey));
}

TEST(InterviewSettings, StoredRecordsMissingAKeyOrWithAWrongTypeReadAsNothing)
{
    // Takes the object by value, so each case starts from an untouched valid record and differs in
    // one place: a value replaces the key's entry, nullopt removes it.
    auto edited = [](QJsonObject o, const QString& key, const std::optional<QJsonValue>& value) {
        if (value)
            o.insert(key, *value);
        else
            o.remove(key);
        return JsonText::render(o);
    };
    const QJsonObject settings = AIInterviewModel::defaultSettings().encode();
    const QJsonObject language = LanguageListModel::defaultFor(LanguageListModel::leftKey).encode();
    struct Case {
        const char* name;
        QString key;
        QByteArray data;
    };
    // The strict counterpart of fromJson: the text "14" is refused as a font size here, though
    // fromJson reads "1" as 1. One missing key discards the whole record.
    const Case cases[] = {
        {"settings without sequenceType", AIInterviewModel::settingsKey, edited(settings, "sequenceType", std::nullopt)},
        {"settings without positioname", AIInterviewModel::settingsKey, edited(settings, "positioname", std::nullopt)},
        {"font size as a string", AIInterviewModel::settingsKey, edited(settings, "answerFontSize", QJsonValue("14"))},
        {"position as a number", AIInterviewModel::settingsKey, edited(settings, "positioname", QJsonValue(1))},
        {"language without first_letters", LanguageListModel::leftKey, edited(language, "first_letters", std::nullopt)},
        {"language ID as a string", LanguageListModel::leftKey, edited(language, "ID", QJsonValue("128"))},
        {"not JSON", LanguageListModel::leftKey, "garbage"},
    };
    for (const Case& c : cases) {
        // New settings for each case, filled with raw bytes past the typed store(), which takes
        // only whole records.
        qm::UserDefaults defaults{QString()};
        defaults.setData(c.key, c.data);
        if (c.key == AIInterviewModel::settingsKey)
            EXPECT_FALSE(AIInterviewModel::stored(defaults)) << c.name;
        else
            EXPECT_FALSE(LanguageListModel::stored(defaults, c.key)) << c.name;
    }
}
