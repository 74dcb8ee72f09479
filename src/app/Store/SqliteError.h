#pragma once

#include <QString>
#include <stdexcept>

// A failure reported by SQLite (or by reading a row), carrying the description the store logs and
// SQLite's result code (0 for a failure of reading a row).
class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const QString& description, int code = 0)
        : std::runtime_error(description.toStdString())
        , description_(description)
        , code_(code)
    {
    }

    const QString& description() const { return description_; }
    // SQLite's primary result code (SQLITE_BUSY, SQLITE_READONLY, ...), or 0.
    int code() const { return code_ & 0xff; }

private:
    QString description_;
    int code_;
};
