#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class UserDefaults;

// Where credentials (the login token) are kept. Reads are cheap and synchronous; a missing key
// reads as nothing and a stored empty string reads as an empty string. A write or a removal
// returns once it is done (for the secret service: once the service has confirmed it), with
// whether it succeeded.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) const = 0;
    // True once the value is kept.
    virtual bool write(const QString& key, const QString& value) = 0;
    // True once no value is kept under the key (also when there was none).
    virtual bool remove(const QString& key) = 0;

    // Whether a value of `key` may still arrive from a store that has not answered yet (a locked
    // keyring): `read` does not have it now, but may later.
    virtual bool awaiting(const QString& key) const
    {
        (void)key;
        return false;
    }
    // Runs `answered` on the main thread once every store behind this one has answered: at once
    // when they have, never when one never answers.
    virtual void whenAnswered(std::function<void()> answered) { answered(); }

    // The application's store: the desktop's secret service when one answers, else the
    // user-only defaults file (with one warning in the log). Kept for the life of the process.
    static SecretStore& shared();

    // The store over the secret service named `service` and the user-only `fallback` defaults,
    // which also note which of the two holds each key (see `FallbackSecretStore`). Returns at
    // once: the service is asked for `probeKey` in the background, and the store uses it from
    // its answer on (`whenAnswered`); when it does not serve secrets, one warning goes to the
    // log. Main thread, with the application object made.
    static std::unique_ptr<SecretStore> make(const QString& service, const QString& probeKey, UserDefaults& fallback);
};

} // namespace qm
