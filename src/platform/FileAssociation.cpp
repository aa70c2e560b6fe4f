/*
 * Builds an XDG file-type registration for one extension. FileAssociationLocations derives the
 * MIME type and three file paths from the lowercased extension. RegisterFileAssociation writes the
 * MIME package, the desktop entry and the mimeapps.list default, in that order. IsFileAssociated
 * reads those same files back and compares them with what would be written. Files are rewritten
 * only when their content differs, and each desktop database is refreshed only when a file it is
 * built from changed.
 */
#include "FileAssociation.h"
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

QString dataHome(bool currentUser)
{
    // Machine-wide registration uses fixed system folders; the per-user folders come from
    // QStandardPaths.
    if (!currentUser)
        return QStringLiteral("/usr/local/share");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString configHome(bool currentUser)
{
    if (!currentUser)
        return QStringLiteral("/etc/xdg");
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

// Writes the file unless it already holds `text`; *changed says whether it was written.
bool writeText(const QString &path, const QByteArray &text, bool *changed)
{
    *changed = false;
    QFile existing(path);
    // The size test lets a differing file skip the read. Only identical content returns early with
    // *changed false, and a file that cannot be opened falls through to a write.
    if (existing.open(QIODevice::ReadOnly) && existing.size() == text.size() && existing.readAll() == text)
        return true;
    existing.close();
    *changed = true;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file as it
    // was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(text);
    return f.commit();
}

QString xmlEscaped(const QString &s)
{
    // toHtmlEscaped turns &, <, > and double quotes into entities, which covers both the attribute
    // values and the element text of the package.
    return s.toHtmlEscaped();
}

void refreshDatabase(const QString &tool, const QString &folder)
{
    const QString exe = QStandardPaths::findExecutable(tool);
    // When the tool is not on the PATH nothing is refreshed. Otherwise the process is started
    // detached and its outcome is not looked at.
    if (!exe.isEmpty())
        QProcess::startDetached(exe, {folder});
}

} // namespace

FileAssociationPaths FileAssociationLocations(const QString &ext, bool currentUser)
{
    // Every name is built from the lowercased extension, so "TXT" and "txt" share the same files.
    const QString e = ext.toLower();
    FileAssociationPaths p;
    p.mimeType = QStringLiteral("application/x-torvane-") + e;
    p.mimePackage = dataHome(currentUser) + QStringLiteral("/mime/packages/torvane-") + e + QStringLiteral(".xml");
    p.desktopEntry = dataHome(currentUser) + QStringLiteral("/applications/torvane-") + e + QStringLiteral(".desktop");
    p.mimeApps = configHome(currentUser) + QStringLiteral("/mimeapps.list");
    return p;
}

QString DesktopExecLine(const QString &program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Inside a desktop entry a backslash is itself escaped once more.
    quoted.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    // A literal % is doubled so it is not read as a field code like the %f added after the closing
    // quote.
    quoted.replace(QLatin1String("%"), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QStringLiteral("\" %f");
}

bool IsFileAssociated(const QString &ext, const QString &program, bool currentUser)
{
    const FileAssociationPaths p = FileAssociationLocations(ext, currentUser);
    const QString entryName = QFileInfo(p.desktopEntry).fileName();
    // The default is compared by the desktop entry's file name, not its full path.
    if (IniReadStr(p.mimeApps, QStringLiteral("Default Applications"), p.mimeType, QString()) != entryName)
        return false;
    if (!QFileInfo::exists(p.mimePackage))
        return false;
    // Exec is compared with the line this program would write now, so a program at another path
    // reads as not associated.
    return IniReadStr(p.desktopEntry, QStringLiteral("Desktop Entry"), QStringLiteral("Exec"), QString())
           == DesktopExecLine(program);
}

bool RegisterFileAssociation(const QString &ext, const QString &description, const QString &icon,
                             bool currentUser, const QString &program)
{
    const FileAssociationPaths p = FileAssociationLocations(ext, currentUser);
    const QString mime = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"%1\">\n"
        "    <comment>%2</comment>\n"
        "    <glob pattern=\"*.%3\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n").arg(xmlEscaped(p.mimeType), xmlEscaped(description), xmlEscaped(ext.toLower()));
    bool mimeChanged = false;
    // A failure here returns before the entry or the default is touched.
    if (!writeText(p.mimePackage, mime.toUtf8(), &mimeChanged))
        return false;

    const QString entry = QStringLiteral(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=%1\n"
        "Exec=%2\n"
        "Icon=%3\n"
        "MimeType=%4;\n"
        "NoDisplay=true\n"
        "Terminal=false\n").arg(description, DesktopExecLine(program), icon, p.mimeType);
    bool entryChanged = false;
    if (!writeText(p.desktopEntry, entry.toUtf8(), &entryChanged))
        return false;

    if (!QDir().mkpath(QFileInfo(p.mimeApps).absolutePath()))
        return false;
    // mimeapps.list is written without a content check and never triggers a refresh.
    if (!IniWriteStr(p.mimeApps, QStringLiteral("Default Applications"), p.mimeType,
                     QFileInfo(p.desktopEntry).fileName()))
        return false;

    // The databases are read from these files: refreshing them for files that did not change
    // costs every start a pair of processes and changes nothing.
    const QString base = dataHome(currentUser);
    if (mimeChanged)
        refreshDatabase(QStringLiteral("update-mime-database"), base + QStringLiteral("/mime"));
    if (entryChanged)
        refreshDatabase(QStringLiteral("update-desktop-database"), base + QStringLiteral("/applications"));
    return true;
}
