#include "platform/defaults/FallbackSecretStore.h"

#include "platform/defaults/UserDefaults.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qm {

namespace {
const QString kKeychain = QStringLiteral("keychain");
const QString kDefaults = QStringLiteral("defaults");
const QString kNone = QStringLiteral("none");
} // namespace

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> keychain, std::unique_ptr<SecretStore> fallback,
                                         UserDefaults& marks)
    : keychain_(std::move(keychain)), fallback_(std::move(fallback)), marks_(marks)
{
}

QString FallbackSecretStore::markKey(const QString& key)
{
    return key + QStringLiteral(".store");
}

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> fallback, UserDefaults& marks)
    : fallback_(std::move(fallback)), marks_(marks), pending_(true)
{
}

void FallbackSecretStore::settle(std::unique_ptr<SecretStore> keychain)
{
    std::vector<std::function<void()>> waiters;
    {
        std::lock_guard lock(mutex_);
        if (!pending_)
            return;
        pending_ = false;
        keychain_ = std::move(keychain);
        swept_.clear(); // the sweeps so far could not reach the secret service
        const QSet<QString> used = std::exchange(used_, {});
        if (keychain_) {
            // A read moves a value kept in the file meanwhile into the service (over its older
            // copy) and sweeps a copy of a value removed meanwhile.
            for (const QString& key : used)
                read(key);
        }
        waiters.swap(waiters_);
    }
    for (const std::function<void()>& answered : waiters)
        answered();
}

bool FallbackSecretStore::awaiting(const QString& key) const
{
    std::lock_guard lock(mutex_);
    if (!pending_)
        return false;
    const std::optional<QString> noted = marks_.string(markKey(key));
    return noted != kNone && noted != kDefaults;
}

void FallbackSecretStore::whenAnswered(std::function<void()> answered)
{
    {
        std::lock_guard lock(mutex_);
        if (pending_) {
            waiters_.push_back(std::move(answered));
            return;
        }
    }
    answered();
}

SecretStore* FallbackSecretStore::active() const
{
    return keychain_ ? keychain_.get() : fallback_.get();
}

SecretStore* FallbackSecretStore::named(const QString& name) const
{
    if (name == kKeychain)
        return keychain_.get();
    if (name == kDefaults)
        return fallback_.get();
    return nullptr;
}

QString FallbackSecretStore::nameOf(const SecretStore* store) const
{
    return store == keychain_.get() ? kKeychain : kDefaults;
}

void FallbackSecretStore::mark(const QString& key, const QString& name) const
{
    if (marks_.string(markKey(key)) != name)
        marks_.setString(markKey(key), name);
}

std::optional<QString> FallbackSecretStore::read(const QString& key) const
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    const std::optional<QString> noted = marks_.string(markKey(key));
    if (noted == kNone) {
        // Removed while a store was out of reach: a copy seen now is stale.
        if (!swept_.contains(key)) {
            bool clean = true;
            for (SecretStore* store : {keychain_.get(), fallback_.get()}) {
                if (store && store->read(key))
                    clean = store->remove(key) && clean;
            }
            if (clean)
                swept_.insert(key);
        }
        return std::nullopt;
    }

    std::vector<SecretStore*> order;
    if (SecretStore* first = noted ? named(*noted) : nullptr)
        order.push_back(first);
    for (SecretStore* store : {active(), keychain_.get(), fallback_.get()}) {
        if (store && std::find(order.begin(), order.end(), store) == order.end())
            order.push_back(store);
    }
    for (SecretStore* store : order) {
        const std::optional<QString> value = store->read(key);
        if (!value)
            continue;
        SecretStore* target = active();
        if (store != target && target->write(key, *value)) {
            store->remove(key);
            mark(key, nameOf(target));
        } else if (store != target) {
            target->remove(key); // an older copy there must not come back as the login
        } else if (store == target) {
            mark(key, nameOf(target));
        }
        return value;
    }
    return std::nullopt;
}

bool FallbackSecretStore::write(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    std::vector<SecretStore*> targets{active()};
    if (active() != fallback_.get())
        targets.push_back(fallback_.get()); // the secret service refused: keep the login all the same
    for (SecretStore* target : targets) {
        if (!target->write(key, value))
            continue;
        mark(key, nameOf(target));
        swept_.remove(key);
        for (SecretStore* other : {keychain_.get(), fallback_.get()}) {
            if (other && other != target && other->read(key))
                other->remove(key);
        }
        return true;
    }
    return false;
}

bool FallbackSecretStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    bool removed = true;
    for (SecretStore* store : {keychain_.get(), fallback_.get()}) {
        if (store)
            removed = store->remove(key) && removed;
    }
    mark(key, kNone);
    if (removed && keychain_)
        swept_.insert(key);
    else
        swept_.remove(key);
    return removed;
}

} // namespace qm
