#pragma once

#include "platform/defaults/SecretStore.h"

#include <functional>
#include <memory>

namespace qm {

// Secrets in the desktop's secret service (Secret Service over D-Bus). Values are read once and
// kept in memory: `read` answers what the service has confirmed. The service's jobs run one after
// another, in the order they were started, on one thread of their own while the application object
// lives, so a removal started after a write can never be overtaken by it. `startWrite` and
// `startRemove` return at once and hand the answer to the main thread (a locked keyring answers
// once its prompt is answered, a stalled one never); `write` and `remove` wait for it, at most
// `timeoutMs`, and are for other threads than the main one. Any thread may call it; a job still
// running when the store goes ends unobserved, and one still waiting when the application object
// goes is dropped.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service, int timeoutMs = 5000);
    ~KeychainSecretStore() override;

    // Asks the secret service for `key` without waiting for it: `done` runs on the jobs' thread
    // once the service has answered, with whether it serves secrets (false: no service, or it
    // refused). A service that never answers never calls it (a locked keyring answers once it is
    // unlocked).
    void probe(const QString& key, std::function<void(bool answered)> done);

    std::optional<QString> read(const QString& key) const override;
    bool write(const QString& key, const QString& value) override;
    bool remove(const QString& key) override;
    void startWrite(const QString& key, const QString& value, Answer answered) override;
    void startRemove(const QString& key, Answer answered) override;

private:
    enum class Kind { Read, Write, Remove };
    struct Outcome;
    struct Known;
    // Queues a job behind those started before; `done` runs on the jobs' thread when it finishes.
    void start(Kind kind, const QString& key, const QString& value, std::function<void(Outcome)> done);
    Outcome run(Kind kind, const QString& key, const QString& value, int timeoutMs);
    // Notes a confirmed change in what the service holds (on the jobs' thread, in the jobs' order).
    static bool note(Known& known, Kind kind, const QString& key, const QString& value, const Outcome& outcome);

    QString service_;
    int timeoutMs_;
    std::shared_ptr<Known> known_; // shared with the jobs still running
};

} // namespace qm
