#pragma once

#include "app/Store/SqliteDatabase.h"
#include "platform/dispatch/SerialQueue.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// One SQLite connection that only one serial queue uses. Work is handed over as blocks that run
// one at a time in the order they were handed over, while the caller waits. A write block runs
// inside a transaction that commits when the block succeeds and rolls back when it throws; it
// takes the write lock as it begins, so that waiting for another connection's lock happens there.
class DatabaseQueue {
public:
    using Block = std::function<void(SqliteDatabase&)>;

    DatabaseQueue(std::unique_ptr<SqliteDatabase> db, std::string queueName);
    ~DatabaseQueue();
    DatabaseQueue(const DatabaseQueue&) = delete;
    DatabaseQueue& operator=(const DatabaseQueue&) = delete;

    // Each returns the failure's description, or nothing when the block succeeded; `code` gets
    // SQLite's primary result code of the failure (0 when it was none of SQLite's). Called on the
    // queue itself (from work given to `perform` or `async`), they run at once.
    std::optional<QString> read(const Block& block, int* code = nullptr);
    std::optional<QString> write(const Block& block, int* code = nullptr);

    // Runs `fn` on the queue and waits for it; `async` queues it without waiting.
    void perform(const std::function<void()>& fn);
    void async(std::function<void()> fn);

private:
    std::optional<QString> run(const Block& block, bool transaction, int* code);

    // Declared first so that it is closed only after the queue has stopped.
    std::unique_ptr<SqliteDatabase> db_;
    qm::SerialQueue queue_;
};
