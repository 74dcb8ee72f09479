/*
 * Registers the event type on the first call and returns that same value afterwards.
 */
#include "platform/ui/ForcedCloseEvent.h"

namespace qm {

QEvent::Type ForcedCloseEvent::type()
{
    static const auto registered = static_cast<QEvent::Type>(QEvent::registerEventType());
    return registered;
}

} // namespace qm
