#pragma once

#include <functional>
#include <mutex>

template <typename Signature>
class GuardedCallback;

// An optional callback that one thread may set while another calls it. The call runs outside the
// lock, so a callback may replace or clear itself.
template <typename R, typename... Args>
class GuardedCallback<R(Args...)> {
public:
    using Function = std::function<R(Args...)>;

    GuardedCallback() = default;
    GuardedCallback(const GuardedCallback&) = delete;
    GuardedCallback& operator=(const GuardedCallback&) = delete;

    GuardedCallback& operator=(Function fn)
    {
        std::lock_guard lock(mutex_);
        fn_ = std::move(fn);
        return *this;
    }

    Function get() const
    {
        std::lock_guard lock(mutex_);
        return fn_;
    }

    explicit operator bool() const { return static_cast<bool>(get()); }

    // Calls the callback when one is set; an absent callback is skipped.
    void operator()(Args... args) const
    {
        if (const Function fn = get())
            fn(args...);
    }

private:
    mutable std::mutex mutex_;
    Function fn_;
};
