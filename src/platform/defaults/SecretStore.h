#pragma once

#include <QString>
#include <memory>
#include <optional>

namespace qm {

class UserDefaults;

// Where credentials (the login token) are kept. Reads are cheap and synchronous; a missing key
// reads as nothing and a stored empty string reads as an empty string.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) const = 0;
    virtual void write(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;

    // The application's store: the desktop's secret service when one answers, else the
    // user-only defaults file (with one warning in the log).
    static SecretStore& shared();

    // Picks the store: the secret service named `service` when it answers within `probeTimeoutMs`,
    // else `fallback` (logging one warning). `probeKey` is read once to fill the cache.
    static std::unique_ptr<SecretStore> make(const QString& service, const QString& probeKey, int probeTimeoutMs,
                                             UserDefaults& fallback);
};

} // namespace qm
