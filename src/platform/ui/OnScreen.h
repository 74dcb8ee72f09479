#pragma once

#include <functional>

class QObject;

namespace qm {

// Work that the first window need not wait for runs once a window of the application is on screen.
// A call posted to the event loop's next turn is not enough: it runs before the display has been
// told to map the window just shown, and the first network request alone (TLS and the
// network-information plug-ins loaded) holds the window back by tens of milliseconds.
class OnScreen {
public:
    // Runs `fn` on the main thread, unless `context` is gone by then, once some top-level window
    // has been exposed and painted: on the next turn when one already is; without a window on
    // screen within `kFallbackMs` (no display, nothing shown) it runs then. Main thread only.
    static void whenAWindowIsShown(QObject* context, std::function<void()> fn);

    static constexpr int kFallbackMs = 2000;
};

} // namespace qm
