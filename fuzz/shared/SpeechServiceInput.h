#pragma once

// Parts of the speech service's messages made from a fuzzer's input, for the targets that play
// the service.

#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace qm::fuzz {

// The paths the client reads, in the spellings the service uses and others, and paths of the
// client's own messages.
inline const char* const kServicePaths[] = {"turn.start",         "speech.startDetected",   "speech.hypothesis",
                                            "speech.phrase",      "translation.hypothesis", "translation.phrase",
                                            "speech.endDetected", "turn.end",               "Speech.Phrase",
                                            "TRANSLATION.PHRASE", "speech.config",          "audio"};
inline const char* const kRecognitionStatuses[] = {"Success",       "NoMatch", "InitialSilenceTimeout",
                                                   "BabbleTimeout", "Error",   "EndOfDictation",
                                                   "success",       ""};

inline QString anyText(FuzzedDataProvider& in, size_t most = 64)
{
    return QString::fromUtf8(in.ConsumeRandomLengthString(most));
}

// An offset or a duration as the service writes it (a whole or nearly whole number of ticks), or
// any number, or no number at all.
inline QJsonValue anyTicks(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return static_cast<double>(in.ConsumeIntegral<int64_t>());
    case 1: return in.ConsumeFloatingPoint<double>();
    case 2: return static_cast<double>(in.ConsumeIntegralInRange<int64_t>(0, 600'000'000)) + 0.999999998;
    case 3: return anyText(in, 24);
    case 4: return QJsonValue::Null;
    default: return static_cast<double>(in.ConsumeIntegralInRange<int64_t>(0, 200'000'000));
    }
}

// A body with the members the client reads, each present or not, of any value.
inline QJsonObject serviceBody(FuzzedDataProvider& in)
{
    QJsonObject body;
    if (in.ConsumeBool())
        body.insert("RecognitionStatus",
                    in.ConsumeBool() ? QJsonValue(in.PickValueInArray(kRecognitionStatuses)) : anyTicks(in));
    if (in.ConsumeBool())
        body.insert("DisplayText", in.ConsumeBool() ? QJsonValue(anyText(in)) : anyTicks(in));
    if (in.ConsumeBool())
        body.insert("Text", anyText(in));
    if (in.ConsumeBool())
        body.insert("Offset", anyTicks(in));
    if (in.ConsumeBool())
        body.insert("Duration", anyTicks(in));
    if (in.ConsumeBool()) {
        QJsonObject translation;
        translation.insert("TranslationStatus", in.ConsumeBool() ? QStringLiteral("Success") : anyText(in, 16));
        QJsonArray translations;
        for (int n = in.ConsumeIntegralInRange(0, 3); n > 0; --n) {
            if (in.ConsumeBool())
                translations.append(QJsonObject{{"Language", anyText(in, 8)}, {"Text", anyText(in)}});
            else
                translations.append(anyTicks(in));
        }
        translation.insert("Translations", in.ConsumeBool() ? QJsonValue(translations) : anyTicks(in));
        if (in.ConsumeBool())
            translation.insert("FailureReason", anyText(in));
        body.insert("Translation", translation);
    }
    if (in.ConsumeBool())
        body.insert("context", QJsonObject{{"serviceTag", anyText(in, 16)}});
    return body;
}

} // namespace qm::fuzz
