#pragma once

#include "platform/speech/SPXRecognizer.h"
#include "platform/speech/SPXSpeechTranslationConfiguration.h"
#include "platform/speech/SPXTranslationRecognitionResult.h"

namespace qm {

// Continuous recognition with translation into the configuration's target languages. Events are
// raised on the recogniser's client thread.
class SPXTranslationRecognizer final : public SPXRecognizer {
public:
    using ResultHandler = std::function<void(const SPXTranslationRecognitionResult&)>;

    // Throws `SpeechError` when the configuration has no recognition language or no target language.
    SPXTranslationRecognizer(const SPXSpeechTranslationConfiguration& translationConfiguration,
                             const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration);
    ~SPXTranslationRecognizer() override;

    void addRecognizedEventHandler(ResultHandler handler);
    void addRecognizingEventHandler(ResultHandler handler);

    // One message of the service turned into this recogniser's events, raised on the calling
    // thread: during a recognition, the client thread, which alone calls it.
    void handleServiceMessage(const SpeechProtocol::ServiceMessage& message) override;

private:
    std::vector<ResultHandler> recognized_;
    std::vector<ResultHandler> recognizing_;
};

} // namespace qm
