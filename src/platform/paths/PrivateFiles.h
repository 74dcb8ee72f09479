#pragma once

#include <QString>

namespace qm {

// What the user keeps (the history, the recordings) is theirs alone, whatever the umask and
// however open the home folder is: folders are made 0700 and files 0600, and ones made open by
// an earlier version are closed to other users. Only this user's own files are changed; links
// are never followed.
//
// Plain file-system calls: callable from any thread. Those that close many files belong off the
// main thread.
class PrivateFiles {
public:
    // Makes `folder` (0700; its parents as usual) when it is missing. True when it is a folder
    // afterwards. An existing folder is left as it is.
    static bool makeFolder(const QString& folder);
    // Makes an empty file `path` (0600) when nothing is there yet.
    static void makeFile(const QString& path);
    // Takes every access of the group and of others from `path`, a file or folder of this user's.
    // A missing path, a link, or another user's file is left alone.
    static void closeToOthers(const QString& path);
};

} // namespace qm
