#pragma once

#include "app/Store/SqliteDatabase.h"
#include "platform/dispatch/SerialQueue.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One SQLite connection that only one serial queue uses. Work is handed over as blocks that run
// one at a time in the order they were handed over, while the caller waits (or, for a write
// handed over to run later, without waiting). A write block runs
// inside a transaction that commits when the block succeeds and rolls back when it throws.
class DatabaseQueue {
public:
    using Block = std::function<void(SqliteDatabase&)>;

    DatabaseQueue(std::unique_ptr<SqliteDatabase> db, std::string queueName);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    // Each returns the failure's description, or nothing when the block succeeded.
    std::optional<QString> read(const Block& block);
    std::optional<QString> write(const Block& block);
    // Hands `block` over as a write and returns at once; `done` gets its outcome on the queue.
    // Work handed over later, waited for or not, runs after it.
    void writeLater(Block block, std::function<void(const std::optional<QString>& failure)> done);

private:
    std::optional<QString> run(const Block& block, bool transaction);
    std::optional<QString> execute(const Block& block, bool transaction);

    // Declared first so that it is closed only after the queue has stopped.
    std::unique_ptr<SqliteDatabase> db_;
    qm::SerialQueue queue_;
};
