#include "app/Engine/TimerManager.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

#include <thread>

TimerManager& TimerManager::shared()
{
    static auto* clock = new TimerManager(qm::MainQueue::shared(), &qm::MainQueue::isMainThread);
    return *clock;
}

TimerManager::TimerManager(qm::Executor& executor, std::function<bool()> isOwnerThread)
    : executor_(executor), isOwnerThread_(std::move(isOwnerThread)), self_(std::make_shared<TimerManager*>(this))
{
    if (!isOwnerThread_) {
        const auto owner = std::this_thread::get_id();
        isOwnerThread_ = [owner] { return std::this_thread::get_id() == owner; };
    }
}

TimerManager::~TimerManager()
{
    cancelTimer();
}

void TimerManager::resetCounters()
{
    elapsedSeconds = 0;
    expiresTime = defaultExpiresTime;
    oldExpiresTime = 0;
}

void TimerManager::cancelTimer()
{
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

void TimerManager::startClock()
{
    cancelTimer();
    resetCounters();
    startedAt_ = executor_.now();
    arm(1);
}

void TimerManager::stopClock()
{
    if (!isOwnerThread_()) {
        // The counters and hooks are read by `tick` on the owner thread without a lock.
        std::weak_ptr<TimerManager*> weak = self_;
        executor_.async([weak] {
            if (auto self = weak.lock())
                (*self)->stopClock();
        });
        return;
    }
    cancelTimer();
    resetCounters();
}

// Re-arms before ticking, so that a hook that stops or restarts the clock cancels the right timer.
// Each tick is due at a whole second after the start, however late the one before it ran; a tick
// that is overdue by more than a second runs at once, so the count catches up with the time.
void TimerManager::arm(qint64 n)
{
    std::weak_ptr<TimerManager*> weak = self_;
    const double delay = startedAt_ + static_cast<double>(n) - executor_.now();
    timer_ = executor_.after(delay, [weak, n] {
        if (auto self = weak.lock()) {
            (*self)->arm(n + 1);
            (*self)->tick();
        }
    });
}

void TimerManager::tick()
{
    // Each hook is called through a copy: a hook may clear or replace itself while it runs.
    elapsedSeconds += 1;
    if (auto hook = onTick)
        hook(elapsedSeconds);

    if (elapsedSeconds % 10 == 0) {
        qm::Log::line(QStringLiteral("💰 执行计费刷新"));
        if (auto hook = onBillingUpdate)
            hook();
    }

    const qint64 sinceLastToken = elapsedSeconds - oldExpiresTime;
    // A lifetime of 0 cannot be divided by; the refresh waits until a usable lifetime arrives.
    if (sinceLastToken <= 0 || expiresTime == 0)
        return;
    if (sinceLastToken % expiresTime == 0) {
        qm::Log::line(QStringLiteral("🔄 刷新微软 token"));
        if (auto hook = onTokenRefresh)
            hook();
    }
}
