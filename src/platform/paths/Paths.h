#pragma once

#include <QString>

namespace qm {

// Where the user's files go. The application uses `shared()`; tests build their own over a
// temporary folder.
class Paths {
public:
    // An empty folder means the user's Documents folder from the desktop's standard locations.
    explicit Paths(QString documentsFolder = {});

    static Paths& shared();

    // The Documents folder, created (for this user alone) when missing. Empty when it cannot be
    // created.
    QString documents() const;

private:
    QString documents_;
};

} // namespace qm
