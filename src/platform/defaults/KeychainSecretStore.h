#pragma once

#include "platform/defaults/SecretStore.h"

#include <QHash>
#include <QSet>
#include <mutex>

namespace qm {

// Secrets in the desktop's secret service (Secret Service over D-Bus). Values are read once,
// kept in memory, and written through in the background so that no caller waits on D-Bus.
class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(QString service);

    // Asks the secret service for `key` and waits up to `timeoutMs`. False when no service answers.
    bool probe(const QString& key, int timeoutMs);

    std::optional<QString> read(const QString& key) const override;
    void write(const QString& key, const QString& value) override;
    void remove(const QString& key) override;

private:
    QString service_;
    mutable std::mutex mutex_;
    QHash<QString, QString> values_;
};

} // namespace qm
