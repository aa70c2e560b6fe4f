/*
 * Turns a project folder into a sorted tree of entries for the explorer, then walks that tree to
 * get the build's file lists. scan() recurses through addFolder(), which gives each file an icon
 * index from its extension, or the excluded icon, and sorts every level. CollectProjectFiles()
 * walks the finished tree through collect() to gather source and header files with their
 * modification times, and the folders that hold them. Relative paths use backslashes throughout,
 * and exclusion entries are compared after the same normalisation.
 */
#include "ProjectTree.h"

#include "Paths.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ProjectTree {

int imageIndexFor(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // The extension is taken from the last dot and upper-cased, so "x.s" and "x.S" both get
    // AsmFile, and a name with no dot gets OtherFile.
    const QString ext = dot < 0 ? QString() : fileName.mid(dot).toUpper();
    if (ext == QLatin1String(".C")) return CFile;
    if (ext == QLatin1String(".H")) return HFile;
    if (ext == QLatin1String(".HEX")) return HexFile;
    if (ext == QLatin1String(".BIN")) return BinFile;
    if (ext == QLatin1String(".S")) return AsmFile;
    if (ext == QLatin1String(".TVC")) return Marker;
    if (ext == QLatin1String(".JPG") || ext == QLatin1String(".PNG") || ext == QLatin1String(".BMP")) return Picture;
    return OtherFile;
}

static QString normalised(QString p)
{
    // Forward slashes become backslashes, so an excluded "lib/x.c" matches the tree's "lib\x.c".
    return p.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

bool isExcluded(const QString &relPath, const QStringList &excluded)
{
    const QString p = normalised(relPath);
    for (const QString &e : excluded) {
        if (normalised(e).compare(p, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

static void addFolder(const QString &folder, const QString &relFolder, const QStringList &excluded, QList<Entry> &out,
                      const QCollator &collator)
{
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fi : infos) {
        // Dot-named entries are skipped explicitly, because QDir::Hidden also brings them in; the
        // flag is kept for entries hidden by attribute.
        if (fi.fileName().startsWith(QLatin1Char('.')))
            continue;
        Entry e;
        e.name = fi.fileName();
        e.relPath = relFolder + e.name;
        e.isDir = fi.isDir();
        if (e.isDir) {
            e.imageIndex = Folder;
            // A linked folder is listed but its children stay empty.
            if (!fi.isSymLink())
                addFolder(fi.absoluteFilePath(), e.relPath + QLatin1Char('\\'), excluded, e.children, collator);
        } else {
            // Exclusion is checked only for files; an excluded folder keeps the folder icon.
            e.imageIndex = isExcluded(e.relPath, excluded) ? int(Excluded) : imageIndexFor(e.name);
        }
        out.append(e);
    }
    std::sort(out.begin(), out.end(), [&collator](const Entry &a, const Entry &b) {
        if (a.isDir != b.isDir)
            return a.isDir;
        const int c = collator.compare(a.name, b.name);
        // Names equal apart from case ("Main.c", "main.c") are ordered by their UTF-16 code units,
        // so the order does not change between scans.
        return c != 0 ? c < 0 : a.name < b.name;
    });
}

QList<Entry> scan(const QString &projectDir, const QStringList &excluded)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<Entry> out;
    // An empty folder path gives an empty tree, since QDir("") would otherwise list the current
    // directory.
    if (!projectDir.isEmpty())
        addFolder(projectDir, QString(), excluded, out, collator);
    return out;
}

QString folderPart(const QString &relPath)
{
    const int cut = relPath.lastIndexOf(QLatin1Char('\\'));
    // For example, "lib\drv\x.c" gives "lib\drv\", and "main.c" gives an empty string.
    return cut < 0 ? QString() : relPath.left(cut + 1);
}

// The build's own output folder is the top-level Release alone: "prerelease\" or
// "lib\Release\" hold sources whose objects need their folders below Release.
static bool isOutputFolder(const QString &folder)
{
    // Only the first path component is checked: "Release\obj\" is the output folder, while
    // "lib\Release\" and "prerelease\" are not.
    return folder.section(QLatin1Char('\\'), 0, 0).compare(QLatin1String("Release"), Paths::fileNameCase()) == 0;
}

static void collect(const QString &projectDir, const QList<Entry> &entries, FileLists &lists)
{
    for (const Entry &e : entries) {
        if (e.isDir) {
            collect(projectDir, e.children, lists);
            continue;
        }
        const QString folder = folderPart(e.relPath);
        // A folder is recorded only when it directly holds a file, so a folder holding only
        // subfolders is not listed. The Release check affects only this list, not the source and
        // header lists.
        if (!folder.isEmpty() && !isOutputFolder(folder) && !lists.ProjectSubfolders.contains(folder))
            lists.ProjectSubfolders.append(folder);
        const QString ext = e.name.mid(e.name.lastIndexOf(QLatin1Char('.')) + 1).toUpper();
        // The folder is recorded before this check, so a file without an extension still puts its
        // folder in the list.
        if (e.name.lastIndexOf(QLatin1Char('.')) < 0)
            continue;
        const QFileInfo fi(JoinProjectPath(projectDir, e.relPath));
        const qint64 time = fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : -1;
        if (ext == QLatin1String("C") || ext == QLatin1String("S"))
            lists.SourceFiles.append({e.relPath, time});
        else if (ext == QLatin1String("H"))
            lists.HeaderFiles.append({e.relPath, time});
    }
}

FileLists CollectProjectFiles(const QString &projectDir, const QList<Entry> &tree)
{
    FileLists lists;
    collect(projectDir, tree, lists);
    // The contains() check already keeps duplicates out; the sort is case-sensitive and orders
    // parents before their children.
    lists.ProjectSubfolders.sort();
    lists.ProjectSubfolders.removeDuplicates();
    return lists;
}

} // namespace ProjectTree
