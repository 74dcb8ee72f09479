#include "platform/speech/SpeechWorkerThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <condition_variable>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qm {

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
        thread_.detach();
    else
        thread_.join();
}

bool SpeechWorkerThread::isCurrent() const
{
    std::lock_guard lock(shared_->mutex);
    return shared_->id == std::this_thread::get_id();
}

} // namespace qm
