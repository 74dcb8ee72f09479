#pragma once

#include "platform/defaults/SecretStore.h"

#include <QHash>
#include <QString>
#include <gtest/gtest.h>

#include <deque>
#include <optional>

namespace qm {

// A secret service behind a prompt: it takes changes at once and carries them out, in the order
// they were started, only when the test answers them (`answer`), or never. Its contents outlive
// each launch (they are kept in the caller's `kept`). Waiting on it (`write`, `remove`) is what a
// caller on the main thread must never do: it fails the test.
class SlowKeychain final : public SecretStore {
public:
    explicit SlowKeychain(QHash<QString, QString>& kept) : kept_(kept) {}

    std::optional<QString> read(const QString& key) const override
    {
        const auto it = kept_.constFind(key);
        return it == kept_.constEnd() ? std::nullopt : std::optional(*it);
    }
    bool write(const QString&, const QString&) override
    {
        ADD_FAILURE() << "waited on the secret service's write";
        return false;
    }
    bool remove(const QString&) override
    {
        ADD_FAILURE() << "waited on the secret service's removal";
        return false;
    }
    void startWrite(const QString& key, const QString& value, Answer answered) override
    {
        queue_.push_back({key, value, std::move(answered)});
    }
    void startRemove(const QString& key, Answer answered) override
    {
        queue_.push_back({key, std::nullopt, std::move(answered)});
    }

    // Changes started and not answered yet.
    int waiting() const { return int(queue_.size()); }
    // Carries out (or refuses) the oldest change and answers it. False when none is waiting.
    bool answer(bool done = true)
    {
        if (queue_.empty())
            return false;
        Change change = std::move(queue_.front());
        queue_.pop_front();
        if (done && change.value)
            kept_.insert(change.key, *change.value);
        else if (done)
            kept_.remove(change.key);
        if (change.answered)
            change.answered(done, done ? QString() : QStringLiteral("用户取消了操作"));
        return true;
    }

private:
    struct Change {
        QString key;
        std::optional<QString> value; // none: a removal
        Answer answered;
    };
    QHash<QString, QString>& kept_;
    std::deque<Change> queue_;
};

} // namespace qm
