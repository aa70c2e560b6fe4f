#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The project folder as the explorer shows it: every entry but those whose name starts with
// ".", folders before files at every level, names compared without regard to case.
namespace ProjectTree {

// Icon indexes of the node kinds.
enum ImageIndex {
    Folder = 0, OtherFile = 1, CFile = 2, HFile = 3, HexFile = 4, BinFile = 5, Excluded = 8, AsmFile = 9, Marker = 11,
    Picture = 31,
};

struct Entry {
    QString name;
    QString relPath; // project-relative, backslash-separated, as the project file stores paths
    bool isDir = false;
    int imageIndex = OtherFile;
    QList<Entry> children;
};

int imageIndexFor(const QString &fileName);
bool isExcluded(const QString &relPath, const QStringList &excluded);

// Reads the folder recursively. Linked folders are shown but not walked (they may lead back up).
QList<Entry> scan(const QString &projectDir, const QStringList &excluded);

// The build's file lists, from the tree: sources (.c, .S), headers (.h), each with its
// modification time (-1 when it cannot be read), and the folders that directly hold a file
// (the project's own top-level Release folder and its sub-folders left out), sorted and
// without duplicates.
struct FileLists {
    QList<QPair<QString, qint64>> SourceFiles;
    QList<QPair<QString, qint64>> HeaderFiles;
    QStringList ProjectSubfolders; // each ends in a backslash
};
FileLists CollectProjectFiles(const QString &projectDir, const QList<Entry> &tree);

// "lib\drv\" for an entry at lib\drv\x.c: the folder part of a relative path, with its separator.
QString folderPart(const QString &relPath);

} // namespace ProjectTree
