#pragma once

#include <QJsonArray>
#include <QString>
#include <optional>

// The transcript lines and answers that the history could not take before the application quit,
// kept in a file of the user's alone (0600) beside the database until the next start writes them.
// The file is replaced whole or not at all: a crash while it is written leaves the previous one.
// Plain file-system calls, from any thread.
//
// It is read only when it is what the application writes: a regular file of the user's that no one
// else may write, of a size one quit can have made (far below `sizeLimit`), opened without
// following a link and without waiting on a pipe. Anything else, and a file that is not such a
// list, is left unread for `moveAside`.
class HeldWritesFile {
public:
    // Far above what the writes held at one quit take.
    static constexpr qint64 sizeLimit = 64 * 1024 * 1024;

    explicit HeldWritesFile(QString path);

    const QString& path() const { return path_; }
    // Replaces the file with `entries`; an empty list removes it. The reason when it could not.
    std::optional<QString> save(const QJsonArray& entries) const;
    // The entries the file holds; none when there is no file. A file that is not read (see above)
    // or is not such a list yields an empty one, and `failure` says why.
    std::optional<QJsonArray> load(QString* failure = nullptr) const;
    // Moves whatever is at the path (a link itself, not what it points to) to a new name in the
    // same folder, never over another file, and makes a file moved there the user's alone. The new
    // path, or nothing when it could not be moved (`failure` says why).
    std::optional<QString> moveAside(QString* failure = nullptr) const;
    void remove() const;

private:
    QString path_;
};
