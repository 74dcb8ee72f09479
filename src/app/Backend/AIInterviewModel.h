#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qm {
class UserDefaults;
}

// What the user chose for the next interview, kept in the settings under "aiInterviewSetModel".
struct AIInterviewModel {
    QString positioname;           // position and role, free text
    qint64 modelType = 0;          // 0 recognise and translate, 1 recognise only
    qint64 antoAnswerType = 0;     // 0 answer every final utterance, 1 answer on request
    qint64 generateAnswerType = 0; // answer style 0..2
    qint64 deviceType = 0;         // 0 microphone, 1 system sound
    qint64 answerFontSize = 0;     // 14..24, step 2
    qint64 sequenceType = 0;       // 0 answers below the transcript, 1 above

    inline static const QString settingsKey = QStringLiteral("aiInterviewSetModel");

    // Loose readings; a missing string is empty and a missing integer 0 (the font size too).
    static AIInterviewModel fromJson(const QJsonValue& value);
    // The settings used while none are stored (font size 14).
    static AIInterviewModel defaultSettings();

    // Coded keys: every field written, every key required.
    QJsonObject encode() const;
    static std::optional<AIInterviewModel> decode(const QJsonObject& object);

    static std::optional<AIInterviewModel> stored(const qm::UserDefaults& defaults);
    static void store(qm::UserDefaults& defaults, const std::optional<AIInterviewModel>& record);

    bool operator==(const AIInterviewModel&) const = default;
};
