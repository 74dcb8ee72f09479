#pragma once

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {

// A thread with a Qt event loop of its own, fed through a mutex-guarded task queue and woken
// through an eventfd. Nothing that Qt allocates crosses threads, so ThreadSanitizer sees every
// hand-over. Qt objects made by a task live on this thread and must be deleted by a task.
class SpeechWorkerThread {
public:
    explicit SpeechWorkerThread(const QString& name);
    // Runs what is already queued, ends the loop and joins the thread (see `stop`).
    ~SpeechWorkerThread();
    SpeechWorkerThread(const SpeechWorkerThread&) = delete;
    SpeechWorkerThread& operator=(const SpeechWorkerThread&) = delete;

    // Runs `task` on the thread after the tasks posted before it. From any thread.
    void post(std::function<void()> task);
    // Posts `task` and waits until it has run. Never from the thread itself.
    void postAndWait(const std::function<void()>& task);
    // Runs what is already queued, then ends. Called from the thread itself (a task releasing its
    // own worker), it cannot wait: the thread ends on its own once the current task returns.
    void stop();
    bool isCurrent() const;

private:
    struct Shared {
        std::mutex mutex;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
        bool running = false;
        // Set as the thread's last step, so that it is joined only once it has nothing left to do.
        std::atomic<bool> finished{false};
        int wakeFd = -1;
        std::thread::id id;
        ~Shared();
        void wake();
        // Runs queued tasks; returns true once the thread should end.
        bool runTasks();
    };
    static void run(std::shared_ptr<Shared> shared, QString name);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace qm
