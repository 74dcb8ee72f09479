#pragma once

#include "platform/speech/SPXSpeechRecognitionResult.h"

#include <QHash>

namespace qm {

// A recognition result with its translations, by target language code. The map is empty when the
// service could not translate.
struct SPXTranslationRecognitionResult : SPXSpeechRecognitionResult {
    QHash<QString, QString> translations;
};

} // namespace qm
