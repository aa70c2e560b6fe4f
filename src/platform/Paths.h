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
// A folder of this user's own for scratch files that must outlive one call (the UPDI tools, the
// scratch project): <temporary folder>/torvane-<uid>/, made with mode 0700, and used only while it
// is a real folder (not a link) that this user owns and nobody else may enter. When another user
// took that name first, <cache folder>/torvane/ serves instead. Empty (with *why) when neither
// is usable. Ends in a separator.
QString privateTempPath(QString *why = nullptr);
// True when `folder` is a folder (not a link to one) owned by this user that no one else may
// read, write or enter; otherwise *why says which of those fails.
bool isPrivateFolder(const QString &folder, QString *why = nullptr);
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
