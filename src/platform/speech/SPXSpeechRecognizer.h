#pragma once

#include "platform/speech/SPXRecognizer.h"
#include "platform/speech/SPXSpeechConfiguration.h"
#include "platform/speech/SPXSpeechRecognitionResult.h"

namespace qm {

// Continuous recognition in one language. Events are raised on the recogniser's client thread.
class SPXSpeechRecognizer final : public SPXRecognizer {
public:
    using ResultHandler = std::function<void(const SPXSpeechRecognitionResult&)>;

    // Throws `SpeechError` when the configuration has no recognition language.
    SPXSpeechRecognizer(const SPXSpeechConfiguration& speechConfiguration,
                        const std::shared_ptr<SPXAudioConfiguration>& audioConfiguration);
    ~SPXSpeechRecognizer() override;

    // Final results; a result the service could not recognise comes with reason NoMatch and no text.
    void addRecognizedEventHandler(ResultHandler handler);
    // Partial results.
    void addRecognizingEventHandler(ResultHandler handler);

    // One message of the service turned into this recogniser's events, raised on the calling
    // thread: during a recognition, the client thread, which alone calls it.
    void handleServiceMessage(const SpeechProtocol::ServiceMessage& message) override;

private:
    std::vector<ResultHandler> recognized_;
    std::vector<ResultHandler> recognizing_;
};

} // namespace qm
