#include "platform/defaults/FallbackSecretStore.h"

#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/log/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace qm {

namespace {
const QString kKeychain = QStringLiteral("keychain");
const QString kDefaults = QStringLiteral("defaults");
const QString kNone = QStringLiteral("none");
const QString kNoAnswer = QStringLiteral("系统密钥服务无响应");
} // namespace

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> keychain, std::unique_ptr<SecretStore> fallback,
                                         UserDefaults& marks, Executor* executor)
    : keychain_(std::move(keychain))
    , fallback_(std::move(fallback))
    , marks_(marks)
    , executor_(executor ? *executor : MainQueue::shared())
{
}

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> fallback, UserDefaults& marks, Executor* executor)
    : fallback_(std::move(fallback)), marks_(marks), executor_(executor ? *executor : MainQueue::shared()), pending_(true)
{
}

FallbackSecretStore::~FallbackSecretStore()
{
    for (const Change& change : std::as_const(changes_)) {
        if (change.bound)
            change.bound->cancel();
    }
}

QString FallbackSecretStore::markKey(const QString& key)
{
    return key + QStringLiteral(".store");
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

void FallbackSecretStore::startInKeychain(const QString& key, const std::optional<QString>& value) const
{
    const quint64 serial = ++serial_;
    Change& change = changes_[key];
    if (change.bound)
        change.bound->cancel(); // the newer change has a bound of its own
    change = Change{value, serial, false, nullptr};
    const std::weak_ptr<const void> alive = alive_;
    change.bound = executor_.after(answerBoundSeconds, [this, alive, key, serial] {
        if (alive.lock())
            boundPassed(key, serial);
    });
    Answer answer = [this, alive, key, serial](bool done, const QString& why) {
        if (alive.lock())
            answered(key, serial, done, why);
    };
    // A service that answers at once runs `answer` before this returns: nothing of `change` is
    // used after this point.
    if (value)
        keychain_->startWrite(key, *value, std::move(answer));
    else
        keychain_->startRemove(key, std::move(answer));
}

void FallbackSecretStore::boundPassed(const QString& key, quint64 serial) const
{
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(key);
    if (it == changes_.end() || it->serial != serial || it->inFile)
        return;
    it->inFile = true;
    if (it->value) {
        fallback_->write(key, *it->value);
        mark(key, kDefaults);
        Log::line(QStringLiteral("❌ 登录凭据保存失败: ") + kNoAnswer);
    } else {
        // The file's copy went at the removal; the service's is removed when it answers, or the
        // next time it is seen.
        Log::line(QStringLiteral("❌ 登录凭据删除失败: ") + kNoAnswer);
    }
}

void FallbackSecretStore::answered(const QString& key, quint64 serial, bool done, const QString& why) const
{
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(key);
    if (it == changes_.end() || it->serial != serial)
        return; // a later change of the key decides what is kept
    const Change change = *it;
    changes_.erase(it);
    if (change.bound)
        change.bound->cancel();
    const QString reason = why.isEmpty() ? QStringLiteral("系统密钥服务未接受") : why;

    if (!change.value) {
        if (!done && !change.inFile)
            Log::line(QStringLiteral("❌ 登录凭据删除失败: ") + reason);
        return;
    }
    if (done) {
        // One copy is kept: the file's (an older one, or the one kept while the service was
        // silent) goes.
        mark(key, kKeychain);
        if (fallback_->read(key))
            fallback_->remove(key);
        return;
    }
    moveFailed_.insert(key);
    if (!change.inFile) {
        fallback_->write(key, *change.value);
        mark(key, kDefaults);
        Log::line(QStringLiteral("❌ 登录凭据保存失败: ") + reason);
    }
    // An older copy in the service must not come back as the login.
    if (keychain_->read(key))
        keychain_->startRemove(key, {});
}

void FallbackSecretStore::keepUnconfirmed()
{
    std::lock_guard lock(mutex_);
    bool kept = false;
    for (auto it = changes_.begin(); it != changes_.end(); ++it) {
        if (!it->value || it->inFile)
            continue;
        it->inFile = true;
        fallback_->write(it.key(), *it->value);
        mark(it.key(), kDefaults);
        kept = true;
    }
    if (kept)
        Log::line(QStringLiteral("⚠️ 系统密钥服务尚未确认，登录令牌暂存于仅本用户可读的设置文件"));
}

std::optional<QString> FallbackSecretStore::read(const QString& key) const
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    // The newest change, while the service has not answered it.
    if (const auto it = changes_.constFind(key); it != changes_.constEnd())
        return it->value;

    const std::optional<QString> noted = marks_.string(markKey(key));
    if (noted == kNone) {
        // Removed while a store was out of reach: a copy seen now is stale.
        if (!swept_.contains(key)) {
            swept_.insert(key);
            if (fallback_->read(key))
                fallback_->remove(key);
            if (keychain_ && keychain_->read(key))
                startInKeychain(key, std::nullopt);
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
        if (store == target)
            mark(key, nameOf(target));
        else if (target == keychain_.get() && !moveFailed_.contains(key))
            startInKeychain(key, value); // the file's copy goes once the service has it
        return value;
    }
    return std::nullopt;
}

bool FallbackSecretStore::write(const QString& key, const QString& value)
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    swept_.remove(key);
    if (keychain_) {
        startInKeychain(key, value);
        return true;
    }
    fallback_->write(key, value);
    mark(key, kDefaults);
    return true;
}

bool FallbackSecretStore::remove(const QString& key)
{
    std::lock_guard lock(mutex_);
    if (pending_)
        used_.insert(key);
    fallback_->remove(key);
    mark(key, kNone);
    if (!keychain_) {
        swept_.remove(key); // a copy in the service is looked for once it answers
        return true;
    }
    swept_.insert(key);
    // Also behind a change still on its way there, which would otherwise be the last word.
    if (changes_.contains(key) || keychain_->read(key))
        startInKeychain(key, std::nullopt);
    return true;
}

} // namespace qm
