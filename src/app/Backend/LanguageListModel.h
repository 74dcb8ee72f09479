#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qm {
class UserDefaults;
}

// One language as the backend lists it, with its speech-recognition locale and translation code.
struct LanguageListModel {
    qint64 ID = 0;
    QString name;            // display name
    QString original_key;    // recognition locale, e.g. "zh-CN"
    QString translation_key; // translation code, e.g. "zh-Hans"
    QString first_letters;

    // The settings keys that hold one language each.
    inline static const QString leftKey = QStringLiteral("aiLangLeftModel");   // source of a translated interview
    inline static const QString rightKey = QStringLiteral("aiLangRightModel"); // target of a translated interview
    inline static const QString chinaKey = QStringLiteral("aiLangChinaModel"); // recognition-only interviews

    // Loose readings; a missing string is empty and a missing "ID" 0.
    static LanguageListModel fromJson(const QJsonValue& value);
    // The language used under `key` while none is stored: Chinese (simplified) for the source and
    // recognition keys, English (US) for the target key.
    static LanguageListModel defaultFor(const QString& key);

    // Coded keys: every field written, every key required.
    QJsonObject encode() const;
    static std::optional<LanguageListModel> decode(const QJsonObject& object);

    static std::optional<LanguageListModel> stored(const qm::UserDefaults& defaults, const QString& key);
    static void store(qm::UserDefaults& defaults, const QString& key, const std::optional<LanguageListModel>& record);

    bool operator==(const LanguageListModel&) const = default;
};
