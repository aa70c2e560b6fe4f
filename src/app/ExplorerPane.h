#pragma once

#include "ProjectTreeView.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ConsoleOutput;
class ProjectSession;
class QAction;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QTreeWidgetItem;
class QWidget;

// The project explorer: the caption and the tree of the open project, the tree's menu, new items,
// deleting, dropped files and exclusion. The tree follows the project session and the disk;
// opening a file, closing its tab or making a new item is asked of the window by signals.
class ExplorerPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        ConsoleOutput *console = nullptr;
        QAction *newProject = nullptr; // the window's actions the tree's menu offers too
        QAction *exclude = nullptr;    // routed to actExcludeExecute
        std::function<bool()> projectOpen;      // a project was opened since the start
        std::function<bool()> building;         // the tree waits for a running build's end
        std::function<QString()> externalEditor; // empty while none is chosen
        std::function<void()> writeProjectFile;  // after the excluded files changed
    };
    ExplorerPane(const Parts &parts, QWidget *window);

    // The caption above the tree and the tree, as the window lays them out.
    QWidget *explorerBox() const { return m_box; }

    // Reads the project folder again and shows it in the tree.
    void ReadProjectFolder();
    // No project: an empty tree, nothing watched, the caption's default.
    void ClearTree();
    void setCaption(const QString &text);
    // Opens the file of a tree node, as a double click or Enter does.
    void OpenTreeNode(QTreeWidgetItem *item);
    QString NodePath(QTreeWidgetItem *node) const;
    QString NodeRelFolder(QTreeWidgetItem *node) const;
    void UpdateTreeMenu();
    void UpdateOpenExtEnabled();
    void Openinexternaleditor1Click();
    void DeleteFileClick();
    void DeleteFolderClick();
    enum NewKind { NewSource, NewHeader, NewFolder };
    void NewItemClick(NewKind kind);
    // Copies files and folders dropped from outside into the project; every name already taken
    // there is asked about (replace, keep both, skip).
    ProjectTreeView::DropOutcome DropFiles(const QStringList &paths, QTreeWidgetItem *target);
    void actExcludeExecute();

    // The node of a path, found by the path each node keeps: two files of one name in
    // different folders are two nodes.
    void selectPath(const QString &path);
    // The node an editor tab shows: among the top-level nodes for a top-level file, else in
    // its top-level folder.
    void selectFileOf(const QString &path);
    void selectByText(const QString &text);
    QString currentText() const;
    void setFontSize(int size);
    void focusTree();

    QLabel *lbProjName = nullptr;
    ProjectTreeView *TreeView1 = nullptr;
    QMenu *TreePopup = nullptr;
    QAction *mnuNewSource = nullptr, *mnuNewHeader = nullptr, *mnuNewFolder = nullptr, *mnuTreeOpen = nullptr,
            *mnuDeleteFile = nullptr, *mnuDeleteFolder = nullptr, *mnuOpenExt = nullptr;

Q_SIGNALS:
    void openFileAsked(const QString &path);
    void openProjectAsked();
    // folderField: the new item's folder as the new-item dialogs take it ("\" + relative folder).
    void newItemAsked(ExplorerPane::NewKind kind, const QString &folderField);
    // A file is about to be deleted: its tab goes without a question.
    void fileDeleting(const QString &path);
    // What the path line above the editor shows while dropped items are copied.
    void pathShown(const QString &text);

private:
    void createTreeMenu();
    // One dropped item into its place; *skipped when the user kept the project's own.
    bool dropFileInto(const QString &source, const QString &dest, bool *skipped);
    bool dropFolderInto(const QString &source, const QString &dest, bool *skipped);
    void WatchProjectFolders();
    void FolderChanged();
    void unwatch();
    const QString &projectDir() const;

    Parts m_parts;
    ProjectSession *Project;
    ConsoleOutput *Console;
    QWidget *m_window;
    QWidget *m_box = nullptr;
    // The project folders on disk: the tree follows them, a moment after they change.
    QFileSystemWatcher *m_folderWatch = nullptr;
    QTimer m_treeRefresh;
};
