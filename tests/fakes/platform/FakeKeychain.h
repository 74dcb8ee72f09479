#pragma once

#include "platform/defaults/SecretStore.h"

#include <QHash>
#include <QString>

namespace qm {

// A secret service whose contents outlive each launch (they are kept in the caller's `kept`); it
// may refuse writes.
class FakeKeychain final : public SecretStore {
public:
    explicit FakeKeychain(QHash<QString, QString>& kept, bool refuseWrites = false)
        : kept_(kept), refuseWrites_(refuseWrites)
    {
    }
    std::optional<QString> read(const QString& key) const override
    {
        const auto it = kept_.constFind(key);
        return it == kept_.constEnd() ? std::nullopt : std::optional(*it);
    }
    bool write(const QString& key, const QString& value) override
    {
        if (refuseWrites_)
            return false;
        kept_.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        kept_.remove(key);
        return true;
    }

private:
    QHash<QString, QString>& kept_;
    bool refuseWrites_;
};

} // namespace qm
