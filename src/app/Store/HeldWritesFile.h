#pragma once

#include <QJsonArray>
#include <QString>
#include <optional>

// The transcript lines and answers that the history could not take before the application quit,
// kept in a file of the user's alone (0600) beside the database until the next start writes them.
// The file is replaced whole or not at all: a crash while it is written leaves the previous one.
// Plain file-system calls, from any thread.
class HeldWritesFile {
public:
    explicit HeldWritesFile(QString path);

    const QString& path() const { return path_; }
    // Replaces the file with `entries`; an empty list removes it. The reason when it could not.
    std::optional<QString> save(const QJsonArray& entries) const;
    // The entries the file holds; none when there is no file. A file that is not such a list
    // yields an empty one (and `failure` says why).
    std::optional<QJsonArray> load(QString* failure = nullptr) const;
    void remove() const;

private:
    QString path_;
};
