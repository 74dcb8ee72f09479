#pragma once

#include <QString>
#include <stdexcept>

// A failure reported by SQLite (or by reading a row), carrying the description the store logs.
class SqliteError : public std::runtime_error {
public:
    explicit SqliteError(const QString& description)
        : std::runtime_error(description.toStdString())
        , description_(description)
    {
    }

    const QString& description() const { return description_; }

private:
    QString description_;
};
