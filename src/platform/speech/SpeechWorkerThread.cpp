#include "platform/speech/SpeechWorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <condition_variable>
#include <sys/eventfd.h>
#include <vector>
#include <unistd.h>

namespace qm {

namespace {

// Workers stopped from one of their own tasks. Such a thread cannot join itself, and a detached
// one ends unseen, even by the program's exit tearing down the libraries it used (the TLS library
// among them). So they are kept here: those that have finished are joined when the next worker
// is made, the rest when the program ends. The list is made at the first such stop, after what
// its threads used was set up, so it goes before that is torn down.
class EndedWorkers {
public:
    static EndedWorkers& list()
    {
        static EndedWorkers workers;
        return workers;
    }

    ~EndedWorkers() { joinWhere([](const Ended&) { return true; }); }

    void add(std::thread thread, std::shared_ptr<const std::atomic<bool>> finished)
    {
        std::lock_guard lock(mutex_);
        ended_.push_back({std::move(thread), std::move(finished)});
    }

    static void joinFinished()
    {
        // Nothing to do before the first stop from within.
        if (made_.load())
            list().joinWhere([](const Ended& e) { return e.finished->load(); });
    }

private:
    struct Ended {
        std::thread thread;
        std::shared_ptr<const std::atomic<bool>> finished;
    };

    EndedWorkers() { made_ = true; }

    template <typename Pick>
    void joinWhere(Pick pick)
    {
        std::vector<std::thread> picked;
        {
            std::lock_guard lock(mutex_);
            for (auto it = ended_.begin(); it != ended_.end();) {
                // A thread never joins itself (a worker made by the task that stopped its own).
                if (it->thread.get_id() != std::this_thread::get_id() && pick(*it)) {
                    picked.push_back(std::move(it->thread));
                    it = ended_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (std::thread& thread : picked)
            thread.join();
    }

    static inline std::atomic<bool> made_{false};
    std::mutex mutex_;
    std::vector<Ended> ended_;
};

} // namespace

SpeechWorkerThread::Shared::~Shared()
{
    if (wakeFd >= 0)
        ::close(wakeFd);
}

void SpeechWorkerThread::Shared::wake()
{
    const quint64 one = 1;
    [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
}

bool SpeechWorkerThread::Shared::runTasks()
{
    {
        std::lock_guard lock(mutex);
        if (running)
            return false; // re-entered from a nested event loop of a task: the outer call goes on
        running = true;
    }
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex);
            if (tasks.empty()) {
                running = false;
                return stopping;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

SpeechWorkerThread::SpeechWorkerThread(const QString& name) : shared_(std::make_shared<Shared>())
{
    EndedWorkers::joinFinished();
    shared_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread(&SpeechWorkerThread::run, shared_, name);
    std::lock_guard lock(shared_->mutex);
    shared_->id = thread_.get_id();
}

SpeechWorkerThread::~SpeechWorkerThread()
{
    stop();
}

void SpeechWorkerThread::run(std::shared_ptr<Shared> shared, QString name)
{
    QThread::currentThread()->setObjectName(name);
    {
        QEventLoop loop;
        QSocketNotifier notifier(shared->wakeFd, QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            quint64 count = 0;
            [[maybe_unused]] const auto read = ::read(shared->wakeFd, &count, sizeof count);
            if (shared->runTasks())
                loop.quit();
        });
        if (!shared->runTasks())
            loop.exec();
    }
    // Objects whose deletion was deferred by the tasks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    shared->finished = true;
}

void SpeechWorkerThread::post(std::function<void()> task)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->tasks.push_back(std::move(task));
    }
    shared_->wake();
}

void SpeechWorkerThread::postAndWait(const std::function<void()>& task)
{
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    post([&] {
        task();
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_all();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SpeechWorkerThread::stop()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->wake();
    if (isCurrent())
        EndedWorkers::list().add(std::move(thread_),
                                 std::shared_ptr<const std::atomic<bool>>(shared_, &shared_->finished));
    else
        thread_.join();
}

bool SpeechWorkerThread::isCurrent() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->id == std::this_thread::get_id();
}

} // namespace qm
