#pragma once

#include <QString>

// Registration of a file type with the desktop, so that opening a file of that type starts the
// program with the file's path as its argument. On Linux this is XDG: a MIME type for "*.<ext>"
// in the user's data folder, a desktop entry that runs the program, and the default application
// of that type in mimeapps.list. With currentUser false the machine-wide folders are used.
struct FileAssociationPaths {
    QString mimePackage;  // .../mime/packages/torvane-<ext>.xml
    QString desktopEntry; // .../applications/torvane-<ext>.desktop
    QString mimeApps;     // .../mimeapps.list
    QString mimeType;     // application/x-torvane-<ext>
};
FileAssociationPaths FileAssociationLocations(const QString &ext, bool currentUser);

// True only when the type's default application is our entry and that entry runs `program`.
bool IsFileAssociated(const QString &ext, const QString &program, bool currentUser);
// Writes the type, the entry and the default, and asks a desktop database to refresh when its
// tool is installed and a file it is made from changed; stops at the first file that cannot be
// written.
bool RegisterFileAssociation(const QString &ext, const QString &description, const QString &icon,
                             bool currentUser, const QString &program);

// The Exec line of a desktop entry that runs `program` with the file, quoted as the desktop
// entry rules ask, so a path with spaces, quotes or "$" stays one argument.
QString DesktopExecLine(const QString &program);
