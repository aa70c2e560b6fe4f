/*
 * Finds the program's folders and copies, deletes and joins files and paths. dataDirFor puts a
 * fixed subfolder under the Documents folder that SpecialFolderPath reports. privateTempPath first
 * tries a per-user folder in the shared temporary folder, then one in the cache location. Each
 * candidate is made by makePrivate and taken only when isPrivateFolder accepts it. Folder paths
 * these functions return end in "/".
 */
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Paths {

QString dataDirFor(const QString &documentsDir)
{
    // cleanPath drops a trailing slash, so one is put back before the subfolder is added:
    // "/home/u/Documents/" gives "/home/u/Documents/Torvane/".
    QString d = QDir::cleanPath(documentsDir);
    if (!d.endsWith(QLatin1Char('/')))
        d += QLatin1Char('/');
    return d + QStringLiteral("Torvane/");
}

QString dataDir()
{
    return dataDirFor(SpecialFolderPath(SpecialFolder::Documents));
}

QString tempPath()
{
    QString t = QDir::tempPath();
    if (!t.endsWith(QLatin1Char('/')))
        t += QLatin1Char('/');
    return t;
}

bool isPrivateFolder(const QString &folder, QString *why)
{
    // Every branch writes `reason`, which is the caller's string or a throwaway one when why is
    // null.
    QString local;
    QString &reason = why ? *why : local;
#ifndef Q_OS_WIN
    struct stat st;
    const QByteArray path = QFile::encodeName(folder);
    // lstat: a link planted under the name is refused, never followed.
    if (::lstat(path.constData(), &st) != 0) {
        reason = QStringLiteral("%1 does not exist").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        reason = QStringLiteral("%1 is a symbolic link, not a folder").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // The owner must be the effective user, the one whose files this process makes.
    if (st.st_uid != ::geteuid()) {
        reason = QStringLiteral("%1 belongs to another user").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Any group or other bit refuses the folder: mode 0750 leaves 050 and is reported as "mode
    // 750", while 0700 passes.
    if ((st.st_mode & 077) != 0) {
        reason = QStringLiteral("%1 is open to other users (mode %2)")
                     .arg(QDir::toNativeSeparators(folder))
                     .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
        return false;
    }
    return true;
#else
    // The user's own temporary folder is private on Windows already.
    if (!QFileInfo(folder).isDir()) {
        reason = QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    return true;
#endif
}

namespace {

// Makes `folder` (mode 0700) unless it exists, then checks that it is private.
bool makePrivate(const QString &folder, QString *why)
{
#ifndef Q_OS_WIN
    // mkdir makes it atomically with its mode; an existing one is judged as it is, not repaired.
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
#else
    QDir().mkpath(folder);
#endif
    return isPrivateFolder(folder, why);
}

} // namespace

QString privateTempPath(QString *why)
{
#ifndef Q_OS_WIN
    // The effective uid in the name keeps users apart in the shared folder: uid 1000 gives
    // "torvane-1000".
    const QString name = QStringLiteral("torvane-%1").arg(::geteuid());
#else
    const QString name = QStringLiteral("torvane");
#endif
    QString first;
    const QString inTemp = QDir(QDir::tempPath()).filePath(name);
    // The first reason is kept so that a failure of both places can report both.
    if (makePrivate(inTemp, &first))
        return inTemp + QLatin1Char('/');
    // Someone else took the name in the shared folder: the user's cache folder is out of reach.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    QString second;
    if (!cache.isEmpty()) {
        // makePrivate's mkdir does not make parents, so the cache folder itself is made first.
        QDir().mkpath(cache);
        const QString inCache = QDir(cache).filePath(QStringLiteral("torvane"));
        if (makePrivate(inCache, &second))
            return inCache + QLatin1Char('/');
    }
    // Both reasons are joined with "; ", or only the first when no cache folder was tried.
    if (why)
        *why = second.isEmpty() ? first : first + QStringLiteral("; ") + second;
    return QString();
}

QString programPath()
{
    return QCoreApplication::applicationFilePath();
}

QString programBaseName()
{
    return QFileInfo(programPath()).completeBaseName();
}

QString exeName(const QString &base)
{
#ifdef Q_OS_WIN
    return base + QStringLiteral(".exe");
#else
    return base;
#endif
}

Qt::CaseSensitivity fileNameCase()
{
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

// Empty paths never match. Both paths are made absolute and cleaned, not resolved through links,
// then compared with the platform's case rule.
bool samePath(const QString &a, const QString &b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()).compare(QDir::cleanPath(QFileInfo(b).absoluteFilePath()), fileNameCase()) == 0;
}

} // namespace Paths

QString SpecialFolderPath(SpecialFolder which)
{
    switch (which) {
    case SpecialFolder::Documents: {
        QString d = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // A desktop without a Documents folder in its user-dirs still gets one in the home folder.
        return d.isEmpty() ? QDir::homePath() + QStringLiteral("/Documents") : d;
    }
    case SpecialFolder::Desktop:
        return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case SpecialFolder::AppData:
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    case SpecialFolder::Temp:
        return QDir::tempPath();
    }
    return QString();
}

QString TempPath()
{
    return Paths::tempPath();
}

// Gives the literal text "error" for a path that does not exist, and keeps a trailing "/" the
// caller gave.
QString ShortPathOf(const QString &path)
{
    QFileInfo fi(path);
    if (!fi.exists())
        return QStringLiteral("error");
    QString abs = fi.absoluteFilePath();
    if (path.endsWith(QLatin1Char('/')) && !abs.endsWith(QLatin1Char('/')))
        abs += QLatin1Char('/');
    return abs;
}

// Follows one level of link only; any other path comes back unchanged.
QString ResolveShortcut(const QString &path)
{
    QFileInfo fi(path);
    if (fi.isSymLink()) {
        const QString target = fi.symLinkTarget();
        if (!target.isEmpty())
            return target;
    }
    return path;
}

// Links are copied as links, never followed: a folder that links to itself (or to a parent)
// would otherwise be copied into itself without end.
static bool copyRecursively(const QString &source, const QString &target)
{
    // A dangling link does not "exist", so isSymLink is checked too before the old target is
    // removed; QFile::link does not replace what is there.
    QFileInfo si(source);
    if (si.isSymLink()) {
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            QFile::remove(target);
        return QFile::link(si.symLinkTarget(), target);
    }
    if (si.isDir()) {
        if (!QDir().mkpath(target))
            return false;
        QDir sd(source);
        const auto entries = sd.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        bool ok = true;
        // Entries are copied one by one into the target folder, each under its own name.
        for (const QFileInfo &e : entries) {
            // One file that cannot be copied does not stop the others.
            if (!copyRecursively(e.filePath(), target + QLatin1Char('/') + e.fileName()))
                ok = false;
        }
        return ok;
    }
    // QFile::copy does not overwrite an existing file, so any old one is removed first.
    if (QFileInfo::exists(target))
        QFile::remove(target);
    return QFile::copy(source, target);
}

bool ShellCopy(const QString &source, const QString &targetFolder)
{
    QFileInfo si(source);
    if (!si.exists())
        return false;
    const QString target = QDir(targetFolder).filePath(si.fileName());
    // Copying a path onto itself is refused. In the next check, the trailing "/" on both sides
    // keeps "/a/bc" from counting as inside "/a/b", while a target folder "/a/b/c" is refused.
    if (QFileInfo(target).absoluteFilePath() == si.absoluteFilePath())
        return false;
    // A folder copied into itself would never end.
    if (si.isDir() && (QDir::cleanPath(QFileInfo(targetFolder).absoluteFilePath()) + QLatin1Char('/'))
                          .startsWith(si.absoluteFilePath() + QLatin1Char('/')))
        return false;
    return copyRecursively(si.absoluteFilePath(), target);
}

bool ShellDelete(const QString &path)
{
    // A real folder is removed with all its contents; a link, even one to a folder, is removed as
    // the link alone.
    QFileInfo fi(path);
    if (fi.isDir() && !fi.isSymLink())
        return QDir(path).removeRecursively();
    // A dangling link reports not existing but can still be removed.
    if (!fi.exists() && !fi.isSymLink())
        return false;
    return QFile::remove(path);
}

// Drops whitespace everywhere in the text, not only at its ends: "a b\tc" gives "abc".
QString StripWhiteSpace(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c == QChar(0x85) || c == QChar(0xA0) || c == QChar(0x2028) || c == QChar(0x2029))
            continue;
        out += c;
    }
    return out;
}

QString JoinProjectPath(const QString &folder, const QString &relative)
{
    // Backslashes become "/" and leading slashes go, so filePath joins the part under the folder:
    // folder "/p" with "\src\a.c" gives "/p/src/a.c".
    QString rel = relative;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (rel.startsWith(QLatin1Char('/')))
        rel.remove(0, 1);
    return QDir(folder).filePath(rel);
}
