#include "platform/paths/Paths.h"

#include "platform/paths/PrivateFiles.h"

#include <QDir>
#include <QStandardPaths>

namespace qm {

Paths::Paths(QString documentsFolder) : documents_(std::move(documentsFolder)) {}

Paths& Paths::shared()
{
    static Paths paths;
    return paths;
}

QString Paths::documents() const
{
    QString folder = documents_;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Documents");
    // Recordings lie here: a folder made for them is the user's alone.
    if (!PrivateFiles::makeFolder(folder))
        return {};
    return folder;
}

} // namespace qm
