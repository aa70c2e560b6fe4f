// The project explorer: the tree, its context menu, deleting, dropped files and exclusion.
#include "TForm1.h"

#include "ConsolePane.h"

#include "EditorTab.h"
#include "ProjectFile.h"
#include "ProjectTreeView.h"
#include "TfrmExcludeFiles.h"
#include "TvTools.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QFileSystemWatcher>
#include <QSet>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QUrl>

namespace {
// Turns each project entry into a tree item, recursing through the entry's children so the tree's
// depth matches the entry tree. With parent null the item goes to the top level of tree. An empty
// list adds nothing. Each item stores its absolute path, relative path, folder flag and image
// index in roles, and the rest of the explorer reads those roles instead of the text.
void addNodes(QTreeWidgetItem *parent, QTreeWidget *tree, const QList<ProjectTree::Entry> &entries, const QString &projectDir)
{
    for (const ProjectTree::Entry &e : entries) {
        auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
        item->setText(0, e.name);
        item->setIcon(0, TreeIcons::icon(e.imageIndex));
        item->setData(0, ProjectTreeView::PathRole, JoinProjectPath(projectDir, e.relPath));
        item->setData(0, ProjectTreeView::RelPathRole, e.relPath);
        item->setData(0, ProjectTreeView::IsDirRole, e.isDir);
        item->setData(0, ProjectTreeView::ImageRole, e.imageIndex);
        addNodes(item, tree, e.children, projectDir);
    }
}
} // namespace

// Builds the tree's context menu and wires the tree, the folder watcher and the refresh timer.
// TreeView1, actNewProject and actExclude must exist before this runs.
void TForm1::createTreeMenu()
{
    TreePopup = new QMenu(this);
    TreePopup->addAction(actNewProject);
    mnuNewSource = TreePopup->addAction(tr("New Source File"), this, [this] { NewItemClick(NewSource); });
    mnuNewHeader = TreePopup->addAction(tr("New Header File"), this, [this] { NewItemClick(NewHeader); });
    mnuNewFolder = TreePopup->addAction(tr("New Folder"), this, [this] { NewItemClick(NewFolder); });
    TreePopup->addSeparator();
    mnuTreeOpen = TreePopup->addAction(tr("Open"), this, &TForm1::OpenProjectExecute);
    TreePopup->addSeparator();
    mnuDeleteFile = TreePopup->addAction(tr("Delete File"), this, &TForm1::DeleteFileClick);
    mnuDeleteFolder = TreePopup->addAction(tr("Delete Folder"), this, &TForm1::DeleteFolderClick);
    TreePopup->addSeparator();
    TreePopup->addAction(actExclude);
    TreePopup->addSeparator();
    mnuOpenExt = TreePopup->addAction(tr("Open in external editor"));
    mnuOpenExt->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+Q works while the tree has the focus, not only while its menu is open.
    mnuOpenExt->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // The action is added to the tree itself, so its shortcut works without the menu being open.
    TreeView1->addAction(mnuOpenExt);
    connect(mnuOpenExt, &QAction::triggered, this, &TForm1::Openinexternaleditor1Click);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, &TForm1::UpdateOpenExtEnabled);
    connect(actExclude, &QAction::triggered, this, &TForm1::actExcludeExecute);
    // The enabled states are set just before each popup so they match the current selection. The
    // click position is in viewport coordinates and has to be mapped to global coordinates.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        UpdateTreeMenu();
        TreePopup->popup(TreeView1->viewport()->mapToGlobal(pos));
    });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, &TForm1::OpenTreeNode);
    connect(TreeView1, &ProjectTreeView::openRequested, this, &TForm1::OpenTreeNode);
    // The tree follows the disk: files added or removed from outside show up a moment later.
    m_folderWatch = new QFileSystemWatcher(this);
    // Each change restarts the 300 ms single-shot timer. A burst of changes therefore gives one
    // re-read, 300 ms after the last one.
    connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] { m_treeRefresh.start(); });
    m_treeRefresh.setSingleShot(true);
    m_treeRefresh.setInterval(300);
    connect(&m_treeRefresh, &QTimer::timeout, this, &TForm1::FolderChanged);
    connect(TreeView1, &ProjectTreeView::deletePressed, this, [this] {
        // This branch treats an image index of zero or below as a folder.
        if (TreeView1->currentItem()->data(0, ProjectTreeView::ImageRole).toInt() <= 0)
            DeleteFolderClick();
        else
            DeleteFileClick();
    });
    connect(TreeView1, &ProjectTreeView::filesDropped, this, &TForm1::DropFiles);
}

// Does nothing for a null item, a folder node or a project with no name. PDFs open in the system
// viewer and all other files open in the editor.
void TForm1::OpenTreeNode(QTreeWidgetItem *item)
{
    if (!item || ProjectName().isEmpty() || item->data(0, ProjectTreeView::IsDirRole).toBool())
        return;
    const QString path = NodePath(item);
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    else
        OpenFileInEditor(path);
}

// Every node keeps the path it was read from; a node dragged elsewhere in the tree still names
// its own file.
QString TForm1::NodePath(QTreeWidgetItem *node) const
{
    // A null node stands for the project folder itself.
    return node ? node->data(0, ProjectTreeView::PathRole).toString() : ProjectDir();
}

// Returns the node's relative folder with a trailing backslash, so "src" gives "src\". A null
// node, or one with an empty relative path, gives an empty string.
QString TForm1::NodeRelFolder(QTreeWidgetItem *node) const
{
    if (!node)
        return QString();
    QString rel = node->data(0, ProjectTreeView::RelPathRole).toString();
    return rel.isEmpty() ? rel : rel + QLatin1Char('\\');
}

// Drops every watched folder and then watches the project folder plus each folder node. Because it
// runs after each re-read, new folders get watched and removed ones are dropped. With no project
// open, nothing stays watched.
void TForm1::WatchProjectFolders()
{
    if (!m_folderWatch)
        return;
    const QStringList watched = m_folderWatch->directories();
    if (!watched.isEmpty())
        m_folderWatch->removePaths(watched);
    if (ProjectDir().isEmpty())
        return;
    QStringList folders{ProjectDir()};
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->data(0, ProjectTreeView::IsDirRole).toBool())
            folders << (*it)->data(0, ProjectTreeView::PathRole).toString();
    }
    m_folderWatch->addPaths(folders);
}

void TForm1::FolderChanged()
{
    if (ProjectDir().isEmpty())
        return;
    // Not under a running build (it re-reads the tree at its end), an open menu or a question.
    if (m_building || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        // Restarting the timer retries 300 ms later, again and again until the build, menu or
        // question has gone.
        m_treeRefresh.start();
        return;
    }
    ReadProjectFolder();
}

// Rebuilds the tree from a fresh scan of the project. The old items are destroyed, so the expanded
// state and the selection are saved and restored by relative path. If a folder is renamed on disk,
// its new path is not in the saved set, so it comes back collapsed.
void TForm1::ReadProjectFolder()
{
    // The wait cursor and the disabled updates cover the rebuild. Both are undone further down on
    // the only path out of this method.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    TreeView1->setUpdatesEnabled(false);
    // A re-read keeps what the user opened and selected in the tree.
    QSet<QString> expanded;
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->isExpanded())
            expanded.insert((*it)->data(0, ProjectTreeView::RelPathRole).toString());
    }
    const QString selected = TreeView1->currentItem() ? TreeView1->currentItem()->data(0, ProjectTreeView::RelPathRole).toString()
                                                      : QString();
    TreeView1->clear();
    Project->rescan();
    addNodes(nullptr, TreeView1, Project->entries(), ProjectDir());
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        const QString rel = (*it)->data(0, ProjectTreeView::RelPathRole).toString();
        if (expanded.contains(rel))
            (*it)->setExpanded(true);
        if (!selected.isEmpty() && rel == selected)
            TreeView1->setCurrentItem(*it);
    }
    TreeView1->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    // The folder set may have changed with this re-read, so the watch list is rebuilt.
    WatchProjectFolders();
    EnsureOnScreen(this);
}

// The current item counts only while it is selected. The New items need a non-empty tree. Delete
// File and Delete Folder follow what the path is on disk, not the node's roles. Exclude is only
// ever disabled here; this method never enables it.
void TForm1::UpdateTreeMenu()
{
    const bool empty = TreeView1->topLevelItemCount() == 0;
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (node && !node->isSelected())
        node = nullptr;
    for (QAction *a : {mnuNewSource, mnuNewHeader, mnuNewFolder})
        a->setEnabled(!empty);
    const QFileInfo fi(node ? NodePath(node) : QString());
    mnuDeleteFile->setEnabled(!empty && node && fi.isFile());
    mnuDeleteFolder->setEnabled(!empty && node && fi.isDir());
    UpdateOpenExtEnabled();
    if (empty)
        actExclude->setEnabled(false);
}

// Ignores folder nodes, meaning an image index of zero or below. After a Yes, closes a tab that
// shows the file, deletes the file from disk and reports any failure on the console. It then
// re-reads the tree and puts the path of the now-active tab into the caption box.
void TForm1::DeleteFileClick()
{
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (!node || node->data(0, ProjectTreeView::ImageRole).toInt() <= 0)
        return;
    const QString path = NodePath(node);
    if (ShowMessageBox(QStringLiteral("Are you sure to delete file:  [ ") + node->text(0) + QStringLiteral(" ] ?"),
                       QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    for (int i = 0; i < PageControl1->count(); ++i) {
        QWidget *w = PageControl1->widget(i);
        auto *e = qobject_cast<EditorTab *>(w);
        auto *p = qobject_cast<PictureTab *>(w);
        const QString tabPath = e ? e->filePath() : p ? p->filePath() : QString();
        if (tabPath != path)
            continue;
        OpenFiles.removeAll(path);
        if (e)
            e->changeState = 0;
        // Cleared so that CurrentEditor does not point at a widget that is about to be destroyed.
        if (CurrentEditor == w)
            CurrentEditor = nullptr;
        PageControl1->removeTab(i);
        // deleteLater is used because the widget is still in use inside this call stack; it is
        // destroyed when control returns to the event loop.
        w->deleteLater();
        // Only the first tab showing the path is closed.
        break;
    }
    UpdateSaveAllEnabled();
    if (!QFile::remove(path))
        Console->note(tr("Cannot delete %1").arg(QDir::toNativeSeparators(path)));
    ReadProjectFolder();
    QWidget *active = PageControl1->currentWidget();
    auto *e = qobject_cast<EditorTab *>(active);
    auto *p = qobject_cast<PictureTab *>(active);
    // If no tab remains, the box shows "...".
    edProjName->setText(e ? e->filePath() : p ? p->filePath() : QStringLiteral("..."));
}

// Works for whatever node is current, without checking its kind. ShellDelete removes the path, and
// a failure is reported on the console.
void TForm1::DeleteFolderClick()
{
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (!node)
        return;
    const QString path = NodePath(node);
    if (ShowMessageBox(QStringLiteral("Are you sure to delete folder:  [ ") + node->text(0) + QStringLiteral(" ] ?\r\n\r\n")
                           + QStringLiteral("Can't be undone ! "),
                       QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    if (!ShellDelete(path))
        Console->note(tr("Cannot delete %1").arg(QDir::toNativeSeparators(path)));
    ReadProjectFolder();
}

// An unselected current item is treated as no node, which means the project root. A file node is
// replaced by its parent, and a top-level file has no parent, so it also maps to the root. For
// example, relative folder "src\lib\" becomes the folder field "\src\lib\", and the root gives
// "\".
void TForm1::NewItemClick(NewKind kind)
{
    if (ProjectDir().isEmpty())
        return;
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (node && !node->isSelected())
        node = nullptr;
    // A file node offers its own folder.
    if (node && !node->data(0, ProjectTreeView::IsDirRole).toBool())
        node = node->parent();
    QString rel = NodeRelFolder(node);
    // Every build deletes Release with all that is in it, at any depth: nothing is made there.
    if (rel.startsWith(QLatin1String("release\\"), Qt::CaseInsensitive)) {
        ShowMessageBox(QStringLiteral("\"Release\" is only working folder, you can't create here any other files and folders! "),
                       QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    const QString folderField = QLatin1Char('\\') + rel;
    if (kind == NewSource)
        NewSourceFileExecute(folderField);
    else if (kind == NewHeader)
        NewHeaderFileExecute(folderField);
    else
        NewFolderExecute(folderField);
}

namespace {
// Copies beside the destination first and puts the copy in its place only when the copy is whole:
// a source that cannot be read must not cost the project the file it already has.
bool replaceByCopy(const QString &source, const QString &dest)
{
    // Copies in 64 KiB chunks. A read error or a short write cancels the save file, so dest keeps
    // its old contents. A read of zero ends the loop. commit puts the copy in place, and only
    // after that are the source's permissions applied to dest.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && out.write(buffer, n) != n)) {
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
    }
    if (!out.commit())
        return false;
    QFile::setPermissions(dest, in.permissions());
    return true;
}
} // namespace

// Refuses to act unless a project is open. The target folder is the node's relative folder
// rewritten with forward slashes: "src\lib\" becomes "<project>/src/lib/", and no target means the
// project root. Dropped shortcuts are resolved before the user is asked to confirm the list.
void TForm1::DropFiles(const QStringList &paths, QTreeWidgetItem *target)
{
    if (!ProjectOpen) {
        ShowMessageBox(QStringLiteral("You have Open existing or Create new project first.\r\nIf you want Drag & Drop here!"),
                       QStringLiteral("Error"), Prompt::Error);
        return;
    }
    QString folder;
    if (target) {
        TreeView1->setCurrentItem(target);
        folder = ProjectDir() + QLatin1Char('/');
        for (const QString &part : NodeRelFolder(target).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            folder += part + QLatin1Char('/');
    } else {
        TreeView1->clearSelection();
        folder = ProjectDir() + QLatin1Char('/');
    }
    QStringList items;
    for (const QString &p : paths)
        items << ResolveShortcut(p);
    if (ShowMessageBox(QStringLiteral("Are you sure to copy these elements into this project [ ") + folder + QStringLiteral(" ] ?\r\n\r\n")
                           + items.join(QStringLiteral("\r\n")),
                       QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    // A node that is a file is no folder to copy into: its own folder takes the items.
    if (QFileInfo(folder).isFile() || (!folder.isEmpty() && QFileInfo(folder.chopped(1)).isFile()))
        folder = QFileInfo(folder.chopped(1)).absolutePath() + QLatin1Char('/');
    for (const QString &item : items) {
        edProjName->setText(folder + QStringLiteral(" --> ") + item);
        const QFileInfo fi(item);
        bool copied = true;
        if (fi.isFile()) {
            const QString dest = folder + fi.fileName();
            // Dropping a file onto itself is skipped.
            if (QFileInfo(dest).absoluteFilePath() == fi.absoluteFilePath())
                continue;
            copied = replaceByCopy(item, dest);
        } else if (fi.isDir()) {
            // Folders are copied whole into the target folder. An item that is neither a file nor
            // a folder leaves copied true, so it is passed over without a note.
            copied = ShellCopy(item, folder);
        }
        if (!copied)
            Console->note(tr("Cannot copy %1 into %2").arg(QDir::toNativeSeparators(item), QDir::toNativeSeparators(folder)));
    }
    // The tree is re-read once, after every item has been handled.
    ReadProjectFolder();
}

// The dialog edits a copy of the excluded list through the pointer it is given. After the dialog
// closes, that copy is stored in the project and written to the project file, and the tree is
// re-read.
void TForm1::actExcludeExecute()
{
    if (ProjectDir().isEmpty())
        return;
    QStringList sources;
    for (const auto &s : std::as_const(SourceFiles()))
        sources << s.first;
    QStringList excluded = ExcludedFiles();
    TfrmExcludeFiles dlg(ProjectDir(), sources, &excluded, this);
    ShowDialog(&dlg);
    Project->setExcludedFiles(excluded);
    Project->writeProjectFile(settingsFile(), UserButtonList);
    ReadProjectFolder();
}
