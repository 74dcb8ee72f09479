#pragma once

#include "platform/defaults/SecretStore.h"

#include <QHash>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace qm {

// Secrets in the desktop's secret service (Secret Service over D-Bus). Values are read once and
// kept in memory. The service's jobs run on one thread of their own while the application object
// lives, so a caller waits for a write or a removal (at most `timeoutMs`) without running an event
// loop of its own; a write that the service has not confirmed is not reported as done. Any thread
// may call it; a job still running when the store goes ends on that thread unobserved, and one
// still waiting when the application object goes is dropped.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service, int timeoutMs = 5000);
    ~KeychainSecretStore() override;

    // Asks the secret service for `key` without waiting for it: `done` runs on the jobs' thread
    // once the service has answered, with whether it serves secrets (false: no service, or it
    // refused). A service that never answers never calls it (a locked keyring answers once it is
    // unlocked). The store must live until then.
    void probe(const QString& key, std::function<void(bool answered)> done);

    std::optional<QString> read(const QString& key) const override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;

private:
    enum class Kind { Read, Write, Remove };
    struct Outcome;
    // Starts a job on the jobs' thread; `done` runs there when it finishes.
    void start(Kind kind, const QString& key, const QString& value, std::function<void(Outcome)> done);
    Outcome run(Kind kind, const QString& key, const QString& value, int timeoutMs);

    QString service_;
    int timeoutMs_;
    mutable std::mutex mutex_;
    QHash<QString, QString> values_;
};

} // namespace qm
