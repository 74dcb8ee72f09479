#pragma once

#include "platform/defaults/SecretStore.h"

#include <QSet>
#include <memory>
#include <mutex>

namespace qm {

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
// Thread-safe: one operation at a time. Owned by whoever made it (`SecretStore::make`).
class FallbackSecretStore final : public SecretStore {
public:
    // `keychain` is null when no secret service answered at this launch.
    FallbackSecretStore(std::unique_ptr<SecretStore> keychain, std::unique_ptr<SecretStore> fallback,
                        UserDefaults& marks);

    std::optional<QString> read(const QString& key) const override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

    // The defaults key that notes where `key` is kept.
    static QString markKey(const QString& key);

private:
    SecretStore* active() const;
    SecretStore* named(const QString& name) const;
    QString nameOf(const SecretStore* store) const;
    void mark(const QString& key, const QString& name) const;

    std::unique_ptr<SecretStore> keychain_;
    std::unique_ptr<SecretStore> fallback_;
    UserDefaults& marks_;
    mutable std::recursive_mutex mutex_;
    mutable QSet<QString> swept_; // keys noted as removed whose stale copies were looked for
};

} // namespace qm
