#include "app/Store/DatabaseQueue.h"

#include "app/Store/SqliteError.h"

DatabaseQueue::DatabaseQueue(std::unique_ptr<SqliteDatabase> db, std::string queueName)
    : db_(std::move(db))
    , queue_(std::move(queueName))
{
}

DatabaseQueue::~DatabaseQueue() = default;

std::optional<QString> DatabaseQueue::read(const Block& block)
{
    return run(block, false);
}

std::optional<QString> DatabaseQueue::write(const Block& block)
{
    return run(block, true);
}

void DatabaseQueue::writeLater(Block block, std::function<void(const std::optional<QString>& failure)> done)
{
    queue_.async([this, block = std::move(block), done = std::move(done)] {
        const auto failure = execute(block, true);
        if (done)
            done(failure);
    });
}

std::optional<QString> DatabaseQueue::run(const Block& block, bool transaction)
{
    std::optional<QString> failure;
    queue_.sync([&] { failure = execute(block, transaction); });
    return failure;
}

std::optional<QString> DatabaseQueue::execute(const Block& block, bool transaction)
{
    std::optional<QString> failure;
    SqliteDatabase& db = *db_;
    try {
        if (transaction)
            db.prepare("BEGIN").run();
        block(db);
        if (transaction)
            db.prepare("COMMIT").run();
    } catch (const SqliteError& e) {
        failure = e.description();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (failure && transaction) {
        // Rolling back a transaction that SQLite already ended (or never began) fails harmlessly.
        try {
            db.execute("ROLLBACK");
        } catch (const SqliteError&) {
        }
    }
    return failure;
}
