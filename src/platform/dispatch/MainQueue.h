#pragma once

#include "platform/dispatch/Executor.h"

namespace qm {

// The application's main queue: Qt's event loop on the thread that owns the QCoreApplication.
// Safe to call from any thread.
class MainQueue final : public Executor {
public:
    static MainQueue& shared();
    static bool isMainThread();

    void async(std::function<void()> fn) override;
    WorkItemPtr after(double seconds, std::function<void()> fn) override;
};

} // namespace qm
