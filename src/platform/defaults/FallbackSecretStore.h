#pragma once

#include "platform/defaults/SecretStore.h"
#include "platform/dispatch/WorkItem.h"

#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qm {

class Executor;
class UserDefaults;

// The application's secrets over two stores: the desktop's secret service when it answered at
// this launch, else the user-only defaults file. Which one answers may change from one launch to
// the next, so the store notes in the defaults, per key, which of the two holds the value ("<key>
// .store": "keychain", "defaults", or "none" once removed) and:
// - reads the noted store first and, on a miss, the other; a value found outside the store in use
//   at this launch is moved into it;
// - writes into the store in use (into the defaults file when the secret service refuses), then
//   drops any copy in the other;
// - removes from both; a copy it could not reach (the secret service was away) is removed the
//   next time it is seen.
//
// The secret service may take long to answer a change, or never answer it (a keyring that must
// first be created or unlocked shows a prompt that nobody may answer), so nothing here waits for
// it: a write or a removal is started in the service and returns at once, and until the service
// has answered, reads see the newest value asked for. A write the service has not confirmed within
// `answerBoundSeconds`, or that it refused, is kept in the defaults file instead (one log line);
// when it confirms later, the file's copy is dropped, so one copy is kept. The service carries out
// changes in the order they were started, so a late write never brings back a value removed after
// it. What the service has still not confirmed when the process ends goes into the file
// (`keepUnconfirmed`).
//
// The secret service may also still be asked when the store is made (a locked keyring answers
// once the user unlocks it, a stalled one never): until it answers (`settle`), reads and writes
// use the defaults file alone, and a value noted as kept in the secret service is `awaiting`.
// When it answers, what changed meanwhile is carried into it, so that one token is kept: a login
// made in the meantime replaces the service's older copy, a logout removes it.
//
// Thread-safe: one operation at a time; the service's answers and the bound's expiry arrive on
// `executor`'s thread (the main thread in the application). Owned by whoever made it
// (`SecretStore::make`); answers that arrive after it has gone are dropped.
class FallbackSecretStore final : public SecretStore {
public:
    static constexpr double answerBoundSeconds = 5;

    // `keychain` is null when no secret service answered at this launch. `executor` times the
    // bound on the service's answers (the main queue when null).
    FallbackSecretStore(std::unique_ptr<SecretStore> keychain, std::unique_ptr<SecretStore> fallback,
                        UserDefaults& marks, Executor* executor = nullptr);
    // The secret service has not answered yet: see `settle`.
    FallbackSecretStore(std::unique_ptr<SecretStore> fallback, UserDefaults& marks, Executor* executor = nullptr);
    ~FallbackSecretStore() override;

    // The secret service's answer, on the main thread: `keychain` is null when it does not serve
    // secrets. Brings the keys used so far into it and runs the `whenAnswered` callbacks. Once only.
    void settle(std::unique_ptr<SecretStore> keychain);
    // While this store lives, `lock()` on it succeeds (for an answer that arrives from elsewhere).
    std::weak_ptr<const void> lifetime() const { return alive_; }
    // Keeps in the defaults file every value whose write the secret service has not confirmed
    // yet, so that a login is not lost when the process ends before the service answers.
    void keepUnconfirmed();

    std::optional<QString> read(const QString& key) const override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    bool awaiting(const QString& key) const override;
    void whenAnswered(std::function<void()> answered) override;

    // The defaults key that notes where `key` is kept.
    static QString markKey(const QString& key);

private:
    // A change started in the secret service and not answered yet: the newest one of its key.
    struct Change {
        std::optional<QString> value; // none: a removal
        quint64 serial = 0;
        bool inFile = false;          // handled in the file already (not confirmed in time)
        WorkItemPtr bound;
    };
    SecretStore* active() const;
    SecretStore* named(const QString& name) const;
    QString nameOf(const SecretStore* store) const;
    void mark(const QString& key, const QString& name) const;
    // Starts writing `value` (a removal when none) into the secret service.
    void startInKeychain(const QString& key, const std::optional<QString>& value) const;
    void answered(const QString& key, quint64 serial, bool done, const QString& why) const;
    void boundPassed(const QString& key, quint64 serial) const;

    std::unique_ptr<SecretStore> keychain_;
    std::unique_ptr<SecretStore> fallback_;
    UserDefaults& marks_;
    Executor& executor_;
    mutable std::recursive_mutex mutex_;
    mutable QSet<QString> swept_; // keys noted as removed whose stale copies were looked for
    bool pending_ = false;        // the secret service has not answered yet
    mutable QSet<QString> used_;  // keys read, written or removed while it had not
    mutable QHash<QString, Change> changes_;
    mutable quint64 serial_ = 0;
    mutable QSet<QString> moveFailed_; // keys the service would not take at this launch
    std::vector<std::function<void()>> waiters_;
    std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

} // namespace qm
