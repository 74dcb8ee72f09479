#pragma once

#include <QCoreApplication>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The Qt application object that the client's and the service's threads need; made once per
// test program.
inline QCoreApplication& speechTestApp()
{
    static int argc = 1;
    static char name[] = "speech-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

// Runs the calling thread's events until `condition` holds or `timeoutMs` passes.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Something a test waits for from another thread: a value guarded by a mutex, with a wait.
template <typename T>
class Awaited {
public:
    template <typename F>
    void update(F&& change)
    {
        std::lock_guard lock(mutex_);
        change(value_);
        cv_.notify_all();
    }
    T get() const
    {
        std::lock_guard lock(mutex_);
        return value_;
    }
    bool waitUntil(const std::function<bool(const T&)>& condition, int timeoutMs = 5000) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(value_); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    T value_{};
};
