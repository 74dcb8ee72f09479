#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace qm {

class UserDefaults;

// Where credentials (the login token) are kept. Reads are cheap and synchronous; a missing key
// reads as nothing and a stored empty string reads as an empty string. `write` and `remove` return
// once the change is done, with whether it succeeded; `startWrite` and `startRemove` return at once
// and report later, for a store that may take long to answer (the secret service behind a prompt).
class SecretStore {
public:
    // How a started change ended: whether it is done, and why not when it is not (for the log).
    using Answer = std::function<void(bool done, const QString& why)>;

    virtual ~SecretStore() = default;
    virtual std::optional<QString> read(const QString& key) const = 0;
    // True once the value is kept.
    virtual bool write(const QString& key, const QString& value) = 0;
    // True once no value is kept under the key (also when there was none).
    virtual bool remove(const QString& key) = 0;

    // Start a write or a removal without waiting for it. `answered` runs on the main thread once
    // the store has answered, never when it does not answer; a store that answers at once runs it
    // before returning. Changes take effect in the order they were started.
    virtual void startWrite(const QString& key, const QString& value, Answer answered)
    {
        const bool done = write(key, value);
        if (answered)
            answered(done, QString());
    }
    virtual void startRemove(const QString& key, Answer answered)
    {
        const bool done = remove(key);
        if (answered)
            answered(done, QString());
    }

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
    // log. No operation of the store waits for the service. Main thread, with the application
    // object made.
    static std::unique_ptr<SecretStore> make(const QString& service, const QString& probeKey, UserDefaults& fallback);
};

} // namespace qm
