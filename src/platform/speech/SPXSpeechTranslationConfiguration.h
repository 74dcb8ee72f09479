#pragma once

#include "platform/speech/SPXSpeechConfiguration.h"

#include <QStringList>

namespace qm {

// A speech configuration plus the languages the recognised text is translated into.
class SPXSpeechTranslationConfiguration : public SPXSpeechConfiguration {
public:
    using SPXSpeechConfiguration::SPXSpeechConfiguration;

    // Adds one target language (a translation language code such as "en"); duplicates are kept once.
    void addTargetLanguage(const QString& language);
    QStringList targetLanguages() const;

private:
    QStringList targets_;
};

} // namespace qm
