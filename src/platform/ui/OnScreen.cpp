/*
 * Delays work until a top-level window is exposed or a fallback timer runs out. When a window is
 * exposed already, or there is no GUI application, the work goes straight to the event loop's next
 * turn. Otherwise a shared Waiter queues it, watches the application's events, runs the queue once
 * in order and deletes itself.
 */
#include "platform/ui/OnScreen.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace qm {

namespace {

bool aWindowIsExposed()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](QWindow* w) { return w->isExposed(); });
}

// Holds what waits, watches the application's events for the first exposed window, and lets it
// all go at once, each on the turn after the expose (the window is painted during the expose).
class Waiter : public QObject {
public:
    static Waiter& instance()
    {
        static QPointer<Waiter> waiter;
        // A released waiter exists until its deferred deletion, and work added to it would never
        // run, so a new one is made.
        if (!waiter || waiter->released_) {
            auto* w = new Waiter();
            QCoreApplication::instance()->installEventFilter(w);
            QTimer::singleShot(OnScreen::kFallbackMs, w, [w] { w->release(); });
            waiter = w;
        }
        return *waiter;
    }

    void add(QObject* context, std::function<void()> fn) { waiting_.emplace_back(context, std::move(fn)); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Expose events also arrive when a window stops being exposed, hence the extra test.
        if (event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow*>(watched)->isExposed())
            QTimer::singleShot(0, this, [this] { release(); });
        return false;
    }

private:
    Waiter() = default;

    void release()
    {
        // Several expose events and the fallback timer can each call this; only the first gets
        // through.
        if (released_)
            return;
        released_ = true;
        QCoreApplication::instance()->removeEventFilter(this);
        // The queue is moved out before the loop, and each context is tested just before its turn
        // because an earlier function may have destroyed it.
        for (auto& [context, fn] : std::exchange(waiting_, {}))
            if (context)
                fn();
        deleteLater();
    }

    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> waiting_;
    bool released_ = false;
};

} // namespace

void OnScreen::whenAWindowIsShown(QObject* context, std::function<void()> fn)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) || aWindowIsExposed()) {
        QTimer::singleShot(0, context, std::move(fn));
        return;
    }
    Waiter::instance().add(context, std::move(fn));
}

} // namespace qm
