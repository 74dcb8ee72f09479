#include "platform/defaults/KeychainSecretStore.h"

#include "platform/log/Log.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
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

namespace {

// The one thread on which every secret-service job of the process runs: the keychain library
// queues its jobs in an object of its own that lives on the thread of the first job, so all jobs
// must come from one thread object. Never released. The thread itself stops when the application
// object goes (a job still running then would meet the libraries' statics being torn down at
// exit) and starts again for the next job of a later application object.
struct JobThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* context = nullptr;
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
    jobs.thread->wait(QDeadlineTimer(2000));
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

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, int timeoutMs)
    : service_(std::move(service)), timeoutMs_(timeoutMs)
{
}

KeychainSecretStore::~KeychainSecretStore() = default;

void KeychainSecretStore::start(Kind kind, const QString& key, const QString& value, std::function<void(Outcome)> done)
{
    const QString service = service_;
    QMetaObject::invokeMethod(
        jobContext(),
        [done = std::move(done), kind, key, value, service] {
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
            QObject::connect(job, &QKeychain::Job::finished, [done, kind](QKeychain::Job* finished) {
                Outcome outcome;
                outcome.finished = true;
                outcome.error = finished->error();
                outcome.errorText = finished->errorString();
                if (kind == Kind::Read && outcome.error == QKeychain::NoError)
                    outcome.text = static_cast<QKeychain::ReadPasswordJob*>(finished)->textData();
                done(outcome);
            });
            job->start();
        },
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

void KeychainSecretStore::probe(const QString& key, std::function<void(bool answered)> done)
{
    start(Kind::Read, key, QString(), [this, key, done = std::move(done)](Outcome outcome) {
        if (outcome.error == QKeychain::NoError) {
            std::lock_guard lock(mutex_);
            values_.insert(key, outcome.text);
        }
        done(outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
    });
}

std::optional<QString> KeychainSecretStore::read(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

bool KeychainSecretStore::write(const QString& key, const QString& value)
{
    const Outcome outcome = run(Kind::Write, key, value, timeoutMs_);
    if (!outcome.finished || outcome.error != QKeychain::NoError) {
        Log::line(QStringLiteral("❌ 登录凭据保存失败: ")
                  + (outcome.finished ? outcome.errorText : QStringLiteral("系统密钥服务无响应")));
        return false;
    }
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
    return true;
}

bool KeychainSecretStore::remove(const QString& key)
{
    const Outcome outcome = run(Kind::Remove, key, QString(), timeoutMs_);
    const bool removed
        = outcome.finished && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound);
    if (!removed) {
        Log::line(QStringLiteral("❌ 登录凭据删除失败: ")
                  + (outcome.finished ? outcome.errorText : QStringLiteral("系统密钥服务无响应")));
        return false;
    }
    std::lock_guard lock(mutex_);
    values_.remove(key);
    return true;
}

} // namespace qm
