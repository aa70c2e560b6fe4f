#pragma once

#include <QString>

// Folders and file names as the rest of the program needs them. Every folder path returned here
// ends in a separator, so callers append file names directly.
namespace Paths {

// Documents + "Torvane/"; not created here.
QString dataDirFor(const QString &documentsDir);
QString dataDir();
// The user's temporary folder, ending in a separator.
QString tempPath();
// The program's own path and its file name without extension (the form position store's key).
QString programPath();
QString programBaseName();
// "avr-gcc" + the platform's executable suffix.
QString exeName(const QString &base);
// How this platform's file system compares file names.
Qt::CaseSensitivity fileNameCase();
// Whether two paths name the same place, compared as clean absolute paths: unlike QFileInfo's
// comparison (canonical paths, empty for a missing file) it holds for files that are gone.
bool samePath(const QString &a, const QString &b);

} // namespace Paths

// Shell special folders the program asks for.
enum class SpecialFolder { Documents, Desktop, AppData, Temp };
QString SpecialFolderPath(SpecialFolder which);
QString TempPath();

// The short form of a path. There is no 8.3 form here: an existing path is its own short form,
// and a missing one gives "error", as the Windows routine does.
QString ShortPathOf(const QString &path);
// Shortcuts are symbolic links here; any other path passes unchanged.
QString ResolveShortcut(const QString &path);
// Copies a file or folder (recursively) into the target folder; true on success.
bool ShellCopy(const QString &source, const QString &targetFolder);
// Deletes a file or a folder with everything in it, without asking; true on success.
bool ShellDelete(const QString &path);
// The text without any white-space character (Unicode separators included).
QString StripWhiteSpace(const QString &text);
// Joins a project-relative path stored with backslashes (as the Windows build writes them) to a
// folder, reading either separator.
QString JoinProjectPath(const QString &folder, const QString &relative);
