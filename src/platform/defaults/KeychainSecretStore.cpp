#include "platform/defaults/KeychainSecretStore.h"

#include "platform/log/Log.h"

#include <QEventLoop>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace qm {

KeychainSecretStore::KeychainSecretStore(QString service) : service_(std::move(service)) {}

bool KeychainSecretStore::probe(const QString& key, int timeoutMs)
{
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setAutoDelete(false);
    job->setKey(key);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    bool ok = false;
    if (finished) {
        if (job->error() == QKeychain::NoError) {
            std::lock_guard lock(mutex_);
            values_.insert(key, job->textData());
            ok = true;
        } else {
            ok = job->error() == QKeychain::EntryNotFound;
        }
    }
    job->deleteLater();
    return ok;
}

std::optional<QString> KeychainSecretStore::read(const QString& key) const
{
    std::lock_guard lock(mutex_);
    const auto it = values_.constFind(key);
    if (it == values_.constEnd())
        return std::nullopt;
    return *it;
}

void KeychainSecretStore::write(const QString& key, const QString& value)
{
    {
        std::lock_guard lock(mutex_);
        values_.insert(key, value);
    }
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, [job] {
        if (job->error() != QKeychain::NoError)
            Log::line(QStringLiteral("❌ 登录凭据保存失败: ") + job->errorString());
    });
    job->start();
}

void KeychainSecretStore::remove(const QString& key)
{
    {
        std::lock_guard lock(mutex_);
        values_.remove(key);
    }
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    job->start();
}

} // namespace qm
