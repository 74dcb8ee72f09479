/*
 * Schedules calls on an executor and keeps a list of those still pending, keyed by target.
 * `perform` adds an entry, and the entry leaves either when its call runs or when `cancelAll` or
 * the destructor cancels it. The list sits in a shared `State` that the scheduled closures hold
 * only weakly, so a closure may outlive this object.
 */
#include "platform/ui/DelayedCalls.h"

#include "platform/dispatch/MainQueue.h"

#include <QObject>
#include <QPointer>
#include <algorithm>
#include <mutex>
#include <vector>

namespace qm {

struct DelayedCalls::State {
    struct Pending {
        // Only compared as an address; whether the target still lives is decided by the `QPointer`
        // in the closure.
        const QObject* target;
        WorkItemPtr item;
    };
    std::mutex mutex;
    std::vector<Pending> pending;

    void drop(const WorkItem* item)
    {
        std::lock_guard lock(mutex);
        std::erase_if(pending, [&](const Pending& p) { return p.item.get() == item; });
    }
};

DelayedCalls::DelayedCalls(Executor& executor)
    : executor_(executor), state_(std::make_shared<State>())
{
}

DelayedCalls::~DelayedCalls()
{
    std::lock_guard lock(state_->mutex);
    for (auto& p : state_->pending)
        p.item->cancel();
    state_->pending.clear();
}

DelayedCalls& DelayedCalls::shared()
{
    static DelayedCalls calls(MainQueue::shared());
    return calls;
}

void DelayedCalls::perform(QObject* target, double seconds, std::function<void()> fn)
{
    if (!target || !fn)
        return;
    // The call finds its own item through a weak link: a strong one would keep it alive forever.
    auto slot = std::make_shared<std::weak_ptr<WorkItem>>();
    std::weak_ptr<State> weak = state_;
    QPointer<QObject> guard(target);
    WorkItemPtr item = executor_.after(seconds, [weak, slot, guard, fn = std::move(fn)] {
        // The entry goes before `fn` runs and the lock is released again, so `fn` may call
        // `perform` or `cancelAll` itself, and `pendingCount` no longer counts this call.
        if (auto state = weak.lock())
            if (auto self = slot->lock())
                state->drop(self.get());
        if (!guard.isNull())
            fn();
    });
    *slot = item;
    std::lock_guard lock(state_->mutex);
    state_->pending.push_back(State::Pending{target, item});
}

void DelayedCalls::cancelAll(QObject* target)
{
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->pending, [&](const State::Pending& p) {
        if (p.target != target)
            return false;
        p.item->cancel();
        return true;
    });
}

int DelayedCalls::pendingCount(QObject* target) const
{
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count_if(state_->pending.begin(), state_->pending.end(),
                                          [&](const State::Pending& p) { return p.target == target; }));
}

} // namespace qm
