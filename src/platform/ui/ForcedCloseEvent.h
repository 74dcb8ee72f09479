#pragma once

#include <QEvent>

namespace qm {

// Tells a top-level window that it is about to be closed by a forced logout (HTTP 401, a sign-out,
// an account deletion). Sent to every other window, hidden ones included, just before the close;
// that close cannot be refused: a window whose close event ignores it is hidden (and deleted when
// it deletes on close) all the same. A window that guards its close (the live interview asks
// before it ends) catches this event in `event()` to end what it runs and let the close through.
class ForcedCloseEvent final : public QEvent {
public:
    ForcedCloseEvent() : QEvent(type()) {}
    // The event's type, registered once for the process.
    static QEvent::Type type();
};

} // namespace qm
