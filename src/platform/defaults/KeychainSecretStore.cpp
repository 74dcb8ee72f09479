#include "platform/defaults/KeychainSecretStore.h"

#include "platform/dispatch/SequentialJobs.h"
#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <QHash>
#include <chrono>
#include <future>
#include <mutex>
#include <qt6keychain/keychain.h>

namespace qm {

struct KeychainSecretStore::Outcome {
    bool finished = false; // false: the service did not answer in time
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text; // what a read found
};

struct KeychainSecretStore::Known {
    std::mutex mutex;
    QHash<QString, QString> values;
};

namespace {

// The one thread on which every secret-service job of the process runs: the keychain library
// queues its jobs in an object of its own that lives on the thread of the first job, so all jobs
// must come from one thread object. Jobs start one at a time, each once the one before it has
// finished, so that they take effect in the order they were started whatever the library does.
// Never released. The thread itself stops when the application object goes (a job still running
// then would meet the libraries' statics being torn down at exit) and starts again for the next
// job of a later application object; what was still queued then is dropped.
struct JobThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr;
    SequentialJobs queue; // on the jobs' thread only (or while it is stopped)
};

JobThread& jobThread()
{
    static JobThread* const jobs = new JobThread;
    return *jobs;
}

void stopJobThread()
{
    JobThread& jobs = jobThread();
    std::lock_guard lock(jobs.mutex);
    jobs.thread->quit();
    // A job waits for its answer without blocking the thread, so the thread ends at once.
    if (jobs.thread->wait(QDeadlineTimer(2000)))
        jobs.queue.clear();
}

QObject* jobContext()
{
    JobThread& jobs = jobThread();
    std::lock_guard lock(jobs.mutex);
    if (!jobs.thread) {
        jobs.thread = new QThread;
        jobs.thread->setObjectName(QStringLiteral("keychain"));
        jobs.context = new QObject;
        jobs.context->moveToThread(jobs.thread);
    }
    if (!jobs.thread->isRunning() && QCoreApplication::instance()) {
        jobs.thread->start();
        qAddPostRoutine(stopJobThread);
    }
    return jobs.context;
}

// Runs `fn` on the main thread, if the application object still lives.
void onMainThread(std::function<void()> fn)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs), known_(std::make_shared<Known>())
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::start(Kind kind, const QString& key, const QString& value, std::function<void(Outcome)> done)
{
    const QString service = service_;
    auto launch = [done = std::move(done), kind, key, value, service](std::function<void()> finished) {
        QKeychain::Job* job = nullptr;
        switch (kind) {
        case Kind::Read: job = new QKeychain::ReadPasswordJob(service); break;
        case Kind::Write: {
            auto* write = new QKeychain::WritePasswordJob(service);
            write->setTextData(value);
            job = write;
            break;
        }
        case Kind::Remove: job = new QKeychain::DeletePasswordJob(service); break;
        }
        job->setKey(key);
        job->setAutoDelete(true);
        QObject::connect(job, &QKeychain::Job::finished, [done, kind, finished](QKeychain::Job* ended) {
            Outcome outcome;
            outcome.finished = true;
            outcome.error = ended->error();
            outcome.errorText = ended->errorString();
            if (kind == Kind::Read && outcome.error == QKeychain::NoError)
                outcome.text = static_cast<QKeychain::ReadPasswordJob*>(ended)->textData();
            done(outcome);
            finished();
        });
        job->start();
    };
    QMetaObject::invokeMethod(
        jobContext(),
        [launch = std::move(launch)]() mutable { jobThread().queue.add(std::move(launch)); },
        Qt::QueuedConnection);
}

KeychainSecretStore::Outcome KeychainSecretStore::run(Kind kind, const QString& key, const QString& value, int timeoutMs)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    start(kind, key, value, [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return Outcome{}; // the job finishes on its own; nobody waits for it any more
    return future.get();
}

bool KeychainSecretStore::note(Known& known, Kind kind, const QString& key, const QString& value, const Outcome& outcome)
{
    const bool done = outcome.finished
                      && (outcome.error == QKeychain::NoError
                          || (kind == Kind::Remove && outcome.error == QKeychain::EntryNotFound));
    if (!done)
        return false;
    std::lock_guard lock(known.mutex);
    if (kind == Kind::Write)
        known.values.insert(key, value);
    else if (kind == Kind::Remove)
        known.values.remove(key);
    return true;
}

void KeychainSecretStore::probe(const QString& key, std::function<void(bool answered)> done)
{
    start(Kind::Read, key, QString(), [known = known_, key, done = std::move(done)](Outcome outcome) {
        if (outcome.error == QKeychain::NoError) {
            std::lock_guard lock(known->mutex);
            known->values.insert(key, outcome.text);
        }
        done(outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
    });
}

std::optional<QString> KeychainSecretStore::read(const QString& key) const
{
    std::lock_guard lock(known_->mutex);
    const auto it = known_->values.constFind(key);
    if (it == known_->values.constEnd())
        return std::nullopt;
    return *it;
}

bool KeychainSecretStore::write(const QString& key, const QString& value)
{
    const Outcome outcome = run(Kind::Write, key, value, timeoutMs_);
    if (!note(*known_, Kind::Write, key, value, outcome)) {
        Log::line(QStringLiteral("❌ 登录凭据保存失败: ")
                  + (outcome.finished ? outcome.errorText : QStringLiteral("系统密钥服务无响应")));
        return false;
    }
    return true;
}

bool KeychainSecretStore::remove(const QString& key)
{
    const Outcome outcome = run(Kind::Remove, key, QString(), timeoutMs_);
    if (!note(*known_, Kind::Remove, key, QString(), outcome)) {
        Log::line(QStringLiteral("❌ 登录凭据删除失败: ")
                  + (outcome.finished ? outcome.errorText : QStringLiteral("系统密钥服务无响应")));
        return false;
    }
    return true;
}

void KeychainSecretStore::startWrite(const QString& key, const QString& value, Answer answered)
{
    start(Kind::Write, key, value, [known = known_, key, value, answered = std::move(answered)](Outcome outcome) {
        const bool done = note(*known, Kind::Write, key, value, outcome);
        if (answered)
            onMainThread([answered, done, why = outcome.errorText] { answered(done, why); });
    });
}

void KeychainSecretStore::startRemove(const QString& key, Answer answered)
{
    start(Kind::Remove, key, QString(), [known = known_, key, answered = std::move(answered)](Outcome outcome) {
        const bool done = note(*known, Kind::Remove, key, QString(), outcome);
        if (answered)
            onMainThread([answered, done, why = outcome.errorText] { answered(done, why); });
    });
}

} // namespace qm
