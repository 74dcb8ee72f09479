/*
 * Runs blocks on one SQLite connection through a serial queue and turns their exceptions into
 * returned texts. read and write both go through run and differ only in whether it wraps the block
 * in a transaction, while perform and async put plain work on the same queue.
 */
#include "app/Store/DatabaseQueue.h"

#include "app/Store/SqliteError.h"

DatabaseQueue::DatabaseQueue(std::unique_ptr<SqliteDatabase> db, std::string queueName)
    : db_(std::move(db))
    , queue_(std::move(queueName))
{
}

DatabaseQueue::~DatabaseQueue() = default;

std::optional<QString> DatabaseQueue::read(const Block& block, int* code)
{
    return run(block, false, code);
}

std::optional<QString> DatabaseQueue::write(const Block& block, int* code)
{
    return run(block, true, code);
}

void DatabaseQueue::perform(const std::function<void()>& fn)
{
    queue_.sync(fn);
}

void DatabaseQueue::async(std::function<void()> fn)
{
    queue_.async(std::move(fn));
}

std::optional<QString> DatabaseQueue::run(const Block& block, bool transaction, int* code)
{
    std::optional<QString> failure;
    int failureCode = 0;
    queue_.sync([&] {
        SqliteDatabase& db = *db_;
        try {
            // BEGIN sits inside the try, so a lock that can't be had is reported like a failure of
            // the block, which then doesn't run.
            if (transaction)
                db.prepare("BEGIN IMMEDIATE").run();
            block(db);
            if (transaction)
                db.prepare("COMMIT").run();
        } catch (const SqliteError& e) {
            failure = e.description();
            failureCode = e.code();
        } catch (const std::exception& e) {
            // The code stays 0 here, as this isn't an SQLite failure.
            failure = QString::fromUtf8(e.what());
        }
        if (failure && transaction) {
            // Rolling back a transaction that SQLite already ended (or never began) fails harmlessly.
            try {
                db.execute("ROLLBACK");
            } catch (const SqliteError&) {
            }
        }
    });
    if (code)
        *code = failureCode;
    return failure;
}
