#pragma once

#include "platform/coreaudio/CoreAudio.h"

#include <vector>

namespace qm {

// Failures a test asks the server to give instead of doing the next call of a kind: the next set
// of a property, the next aggregate creation, the next composition write. Each is used once.
//
// Owned by the `AudioServer`; used under the server's lock.
class ServerFaults {
public:
    // `objectID` 0: any object.
    void failNextSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus status);
    void failNextAggregateCreation(OSStatus status) { creations_.push_back(status); }
    void failNextCompositionWrite(OSStatus status) { compositions_.push_back(status); }

    // True (with the status) when a fault waits for this call; it is used up.
    bool takeSet(AudioObjectID objectID, AudioObjectPropertySelector selector, OSStatus& status);
    bool takeAggregateCreation(OSStatus& status) { return takeFirst(creations_, status); }
    bool takeCompositionWrite(OSStatus& status) { return takeFirst(compositions_, status); }

private:
    struct SetFault {
        AudioObjectID objectID;
        AudioObjectPropertySelector selector;
        OSStatus status;
    };
    static bool takeFirst(std::vector<OSStatus>& faults, OSStatus& status);

    std::vector<SetFault> sets_;
    std::vector<OSStatus> creations_;
    std::vector<OSStatus> compositions_;
};

} // namespace qm
