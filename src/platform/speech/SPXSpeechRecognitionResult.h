#pragma once

#include <QString>

namespace qm {

enum class SPXResultReason {
    NoMatch,              // the service heard no speech it could recognise; no text
    RecognizingSpeech,    // a partial result
    RecognizedSpeech,     // a final result
    TranslatingSpeech,    // a partial result with partial translations
    TranslatedSpeech,     // a final result with its translations
};

// One recognition result, partial or final. `text` is null when the service gave none.
struct SPXSpeechRecognitionResult {
    SPXResultReason reason = SPXResultReason::NoMatch;
    QString text;
};

} // namespace qm
