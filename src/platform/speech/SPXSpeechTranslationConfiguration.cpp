/*
 * Keeps the target languages in the order first added, comparing them exactly, under the mutex
 * inherited from the base configuration.
 */
#include "platform/speech/SPXSpeechTranslationConfiguration.h"

namespace qm {

void SPXSpeechTranslationConfiguration::addTargetLanguage(const QString& language)
{
    std::lock_guard lock(mutex_);
    if (!targets_.contains(language))
        targets_.append(language);
}

QStringList SPXSpeechTranslationConfiguration::targetLanguages() const
{
    std::lock_guard lock(mutex_);
    return targets_;
}

} // namespace qm
