// The project explorer: the tree, its context menu, deleting, dropped files and exclusion.
#include "ExplorerPane.h"

#include "ConsoleOutput.h"
#include "ExternalTools.h"
#include "Paths.h"
#include "ProjectSession.h"
#include "ProjectTree.h"
#include "ProjectTreeView.h"
#include "Prompt.h"
#include "TfrmExcludeFiles.h"
#include "TvTools.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMenu>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

namespace {
// Builds one tree item per entry, depth first, under the given parent, or at the top level when
// the parent is null. Each item keeps in its data roles the full path (the project folder joined
// with the entry's relative path), the relative path, the folder flag and the image index;
// NodePath, NodeRelFolder and the delete and open checks read them back later.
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

// The box holds the caption above the tree and belongs to the window. The project and console
// pointers are taken from parts and used later without null checks, so both must be set.
ExplorerPane::ExplorerPane(const Parts &parts, QWidget *window)
    : QObject(window), m_parts(parts), Project(parts.project), Console(parts.console), m_window(window)
{
    m_box = new QWidget(window);
    auto *layout = new QVBoxLayout(m_box);
    layout->setContentsMargins(0, 0, 0, 0);
    lbProjName = new QLabel(QStringLiteral("Project explorer"), m_box);
    lbProjName->setObjectName(QStringLiteral("lbProjName"));
    // Names and paths are shown as they are, never read as markup.
    lbProjName->setTextFormat(Qt::PlainText);
    TreeView1 = new ProjectTreeView(m_box);
    TreeView1->setObjectName(QStringLiteral("TreeView1"));
    layout->addWidget(lbProjName);
    layout->addWidget(TreeView1);
    createTreeMenu();
}

const QString &ExplorerPane::projectDir() const
{
    return Project->folder();
}

// The three New entries share NewItemClick and differ only in the kind their lambda passes. Every
// other entry goes to its own slot or to one of the window's actions.
void ExplorerPane::createTreeMenu()
{
    TreePopup = new QMenu(m_window);
    TreePopup->addAction(m_parts.newProject);
    mnuNewSource = TreePopup->addAction(tr("New Source File"), this, [this] { NewItemClick(NewSource); });
    mnuNewHeader = TreePopup->addAction(tr("New Header File"), this, [this] { NewItemClick(NewHeader); });
    mnuNewFolder = TreePopup->addAction(tr("New Folder"), this, [this] { NewItemClick(NewFolder); });
    TreePopup->addSeparator();
    mnuTreeOpen = TreePopup->addAction(tr("Open"), this, &ExplorerPane::openProjectAsked);
    TreePopup->addSeparator();
    mnuDeleteFile = TreePopup->addAction(tr("Delete File"), this, &ExplorerPane::DeleteFileClick);
    mnuDeleteFolder = TreePopup->addAction(tr("Delete Folder"), this, &ExplorerPane::DeleteFolderClick);
    TreePopup->addSeparator();
    TreePopup->addAction(m_parts.exclude);
    TreePopup->addSeparator();
    mnuOpenExt = TreePopup->addAction(tr("Open in external editor"));
    mnuOpenExt->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Ctrl+Q works while the tree has the focus, not only while its menu is open.
    mnuOpenExt->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    TreeView1->addAction(mnuOpenExt);
    connect(mnuOpenExt, &QAction::triggered, this, &ExplorerPane::Openinexternaleditor1Click);
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, &ExplorerPane::UpdateOpenExtEnabled);
    connect(m_parts.exclude, &QAction::triggered, this, &ExplorerPane::actExcludeExecute);
    // The enabled states are worked out just before each popup, so they match the node under the
    // cursor at that moment.
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        UpdateTreeMenu();
        TreePopup->popup(TreeView1->viewport()->mapToGlobal(pos));
    });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, &ExplorerPane::OpenTreeNode);
    connect(TreeView1, &ProjectTreeView::openRequested, this, &ExplorerPane::OpenTreeNode);
    // The tree follows the disk: files added or removed from outside show up a moment later.
    m_folderWatch = new QFileSystemWatcher(this);
    // Every change restarts the single-shot timer, so a burst gives one re-read: ten changes 100
    // ms apart lead to one ReadProjectFolder 300 ms after the last.
    connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] { m_treeRefresh.start(); });
    m_treeRefresh.setSingleShot(true);
    m_treeRefresh.setInterval(300);
    connect(&m_treeRefresh, &QTimer::timeout, this, &ExplorerPane::FolderChanged);
    // A node whose image index is 0 or less counts as a folder, the same test DeleteFileClick uses
    // to refuse a node.
    connect(TreeView1, &ProjectTreeView::deletePressed, this, [this] {
        if (TreeView1->currentItem()->data(0, ProjectTreeView::ImageRole).toInt() <= 0)
            DeleteFolderClick();
        else
            DeleteFileClick();
    });
    // The outcome of DropFiles goes back to the view through its callback.
    TreeView1->onFilesDropped = [this](const QStringList &paths, QTreeWidgetItem *target) { return DropFiles(paths, target); };
    // A project that opens shows its folder and name at once.
    connect(Project, &ProjectSession::opened, this, [this] {
        ReadProjectFolder();
        setCaption(Project->name());
    });
}

// Nothing opens while the project has no name, or for folder nodes. The suffix is compared in
// lower case, so "Manual.PDF" also goes to the desktop's viewer, and every other file is asked of
// the window.
void ExplorerPane::OpenTreeNode(QTreeWidgetItem *item)
{
    if (!item || Project->name().isEmpty() || item->data(0, ProjectTreeView::IsDirRole).toBool())
        return;
    const QString path = NodePath(item);
    if (QFileInfo(path).suffix().toLower() == QLatin1String("pdf"))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    else
        Q_EMIT openFileAsked(path);
}

// Every node keeps the path it was read from; a node dragged elsewhere in the tree still names
// its own file.
QString ExplorerPane::NodePath(QTreeWidgetItem *node) const
{
    // Without a node, the project folder itself is the answer.
    return node ? node->data(0, ProjectTreeView::PathRole).toString() : projectDir();
}

// The relative folder with a closing backslash, for example "src\drv" becomes "src\drv\". A null
// node or an empty relative path gives an empty string, which stands for the project's top level.
QString ExplorerPane::NodeRelFolder(QTreeWidgetItem *node) const
{
    if (!node)
        return QString();
    QString rel = node->data(0, ProjectTreeView::RelPathRole).toString();
    return rel.isEmpty() ? rel : rel + QLatin1Char('\\');
}

// The old watches are dropped first. Then the project folder and every folder node are watched, so
// a folder that appeared since the last re-read is watched from now on.
void ExplorerPane::WatchProjectFolders()
{
    unwatch();
    if (projectDir().isEmpty())
        return;
    QStringList folders{projectDir()};
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if ((*it)->data(0, ProjectTreeView::IsDirRole).toBool())
            folders << (*it)->data(0, ProjectTreeView::PathRole).toString();
    }
    m_folderWatch->addPaths(folders);
}

// While a build, a popup or a modal dialog is active, the timer is restarted, which postpones the
// re-read in 300 ms steps until none of them remains.
void ExplorerPane::FolderChanged()
{
    if (projectDir().isEmpty())
        return;
    // Not under a running build (it re-reads the tree at its end), an open menu or a question.
    if ((m_parts.building && m_parts.building()) || QApplication::activePopupWidget() || QApplication::activeModalWidget()) {
        m_treeRefresh.start();
        return;
    }
    ReadProjectFolder();
}

// The expanded nodes and the current node are recorded by relative path before clear() deletes the
// items. Afterwards they are matched again among the new items, so nodes that are gone are simply
// not restored. Updates stay off meanwhile, so the tree is not repainted once per node.
void ExplorerPane::ReadProjectFolder()
{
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
    // The session scans the disk again before its entries are read.
    Project->rescan();
    addNodes(nullptr, TreeView1, Project->entries(), projectDir());
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        const QString rel = (*it)->data(0, ProjectTreeView::RelPathRole).toString();
        if (expanded.contains(rel))
            (*it)->setExpanded(true);
        if (!selected.isEmpty() && rel == selected)
            TreeView1->setCurrentItem(*it);
    }
    TreeView1->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    // Watches are renewed after each rebuild, because the set of folder nodes may have changed.
    WatchProjectFolders();
    EnsureOnScreen(m_window);
}

// A current item that is not selected counts as no node, as after DropFiles clears the selection.
// The exclude action is only ever disabled here; it is not enabled again in this method.
void ExplorerPane::UpdateTreeMenu()
{
    const bool empty = TreeView1->topLevelItemCount() == 0;
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (node && !node->isSelected())
        node = nullptr;
    for (QAction *a : {mnuNewSource, mnuNewHeader, mnuNewFolder})
        a->setEnabled(!empty);
    // With no node, the empty path is neither a file nor a folder, so both delete entries stay
    // off.
    const QFileInfo fi(node ? NodePath(node) : QString());
    mnuDeleteFile->setEnabled(!empty && node && fi.isFile());
    mnuDeleteFolder->setEnabled(!empty && node && fi.isDir());
    UpdateOpenExtEnabled();
    if (empty)
        m_parts.exclude->setEnabled(false);
}

// Only file nodes are deleted here. fileDeleting is emitted before the removal so the file's tab
// can go first, and the tree is re-read whether or not the removal worked.
void ExplorerPane::DeleteFileClick()
{
    QTreeWidgetItem *node = TreeView1->currentItem();
    if (!node || node->data(0, ProjectTreeView::ImageRole).toInt() <= 0)
        return;
    const QString path = NodePath(node);
    if (ShowMessageBox(QStringLiteral("Are you sure to delete file:  [ ") + node->text(0) + QStringLiteral(" ] ?"),
                       QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    Q_EMIT fileDeleting(path);
    if (!QFile::remove(path))
        Console->note(tr("Cannot delete %1").arg(QDir::toNativeSeparators(path)));
    ReadProjectFolder();
}

// Unlike DeleteFileClick, this does not check the node's kind. Deletion goes through ShellDelete,
// and a failure is only noted in the console.
void ExplorerPane::DeleteFolderClick()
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

// A selected file node gives its parent folder, and a top-level file gives a null parent and
// therefore the project's top level. The folder field is "\" followed by the relative folder: node
// "src\drv" gives "\src\drv\", the top level gives "\".
void ExplorerPane::NewItemClick(NewKind kind)
{
    if (projectDir().isEmpty())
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
    Q_EMIT newItemAsked(kind, QLatin1Char('\\') + rel);
}

namespace {
// Copies beside the destination first and puts the copy in its place only when the copy is whole:
// a source that cannot be read must not cost the project the file it already has.
bool replaceByCopy(const QString &source, const QString &dest)
{
    // QSaveFile writes to a temporary file and renames it over dest only on commit. Every early
    // return, and cancelWriting, leaves dest as it was. Permissions are copied only after the
    // commit.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        // A negative read is a read error, and a short write is a write error. Zero bytes means
        // the end of the source.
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

// Copies into a name nobody holds: the file is created here, so a link or file that appears under
// that name is never written through or over.
bool copyNew(const QString &source, const QString &dest)
{
    // NewOnly makes the open fail when the name already exists. On a read, write or final flush
    // error, the half-written file is removed, so no partial copy stays in the project.
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QFile out(dest);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    char buffer[65536];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0 || (n > 0 && out.write(buffer, n) != n) || (n == 0 && !out.flush())) {
            out.close();
            out.remove();
            return false;
        }
        if (n == 0)
            break;
    }
    out.close();
    QFile::setPermissions(dest, in.permissions());
    return true;
}

bool occupied(const QString &path)
{
    // A dangling link reports exists() false but isSymLink() true, so it still counts as taken and
    // is never written through.
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

// "main.c" -> "main (2).c", the first number whose name is free in the folder.
QString freeNameBeside(const QString &path)
{
    // Only the last suffix is kept apart: "archive.tar.gz" becomes "archive.tar (2).gz", and
    // "Makefile" becomes "Makefile (2)". The loop has no upper bound; it counts on until a name is
    // free.
    const QFileInfo fi(path);
    const QString base = fi.suffix().isEmpty() ? fi.fileName() : fi.completeBaseName();
    const QString ext = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    for (int n = 2;; ++n) {
        const QString candidate = fi.dir().filePath(QStringLiteral("%1 (%2)%3").arg(base, QString::number(n), ext));
        if (!occupied(candidate))
            return candidate;
    }
}

// What to do with a dropped item whose name is taken in the project.
enum class ClashAnswer { Replace, KeepBoth, Skip };

ClashAnswer askAboutClash(const QString &dest, bool canReplace)
{
    const QFileInfo fi(dest);
    const QString keptAs = QFileInfo(freeNameBeside(dest)).fileName();
    QString text = QStringLiteral("File  [ ") + fi.fileName() + QStringLiteral(" ]  already exists in [ ")
                   + QDir::toNativeSeparators(fi.absolutePath()) + QStringLiteral(" ].\r\n\r\n");
    // Without canReplace the Yes button is not offered, and Yes still maps to Skip in that case
    // below.
    int buttons = Prompt::No | Prompt::Cancel;
    if (canReplace) {
        text += QStringLiteral("Replace it with the dropped one, keep both (the dropped one as \"") + keptAs
                + QStringLiteral("\") or skip it ?");
        buttons |= Prompt::Yes;
    } else {
        text += QStringLiteral("It is not a file of the same kind: keep both (the dropped one as \"") + keptAs
                + QStringLiteral("\") or skip it ?");
    }
    // Escape, the close box and an unanswered question skip: nothing in the project is touched.
    switch (ShowMessageBox(text, QStringLiteral("Question"), Prompt::Question, buttons,
                           {{Prompt::Yes, QStringLiteral("Replace")}, {Prompt::No, QStringLiteral("Keep both")}, {Prompt::Cancel, QStringLiteral("Skip")}})) {
    case Prompt::Yes:
        return canReplace ? ClashAnswer::Replace : ClashAnswer::Skip;
    case Prompt::No:
        return ClashAnswer::KeepBoth;
    default:
        return ClashAnswer::Skip;
    }
}
} // namespace

bool ExplorerPane::dropFileInto(const QString &source, const QString &dest, bool *skipped)
{
    // A free name is copied at once, without asking. skipped is set only on the Skip path, and
    // true is returned there, so a skip is not counted as a failure. When dest is a folder, no
    // replace is offered: keep both puts the copy beside it.
    if (!occupied(dest))
        return copyNew(source, dest);
    const QFileInfo there(dest);
    const bool sameKind = there.isSymLink() || there.isFile();
    switch (askAboutClash(dest, sameKind)) {
    case ClashAnswer::Replace:
        // A link in the project is replaced itself: whatever it points to stays as it is.
        if (there.isSymLink())
            return QFile::remove(dest) && copyNew(source, dest);
        return replaceByCopy(source, dest);
    case ClashAnswer::KeepBoth:
        return copyNew(source, freeNameBeside(dest));
    case ClashAnswer::Skip:
        break;
    }
    *skipped = true;
    return true;
}

// A dropped folder merges into one of its name; every file it would replace is asked about.
bool ExplorerPane::dropFolderInto(const QString &source, const QString &dest, bool *skipped)
{
    const QFileInfo si(source);
    // Links are handled first because isDir() follows a link; a link to a folder would otherwise
    // be entered and its contents copied.
    if (si.isSymLink()) {
        // Kept as a link, as the folder has it.
        const QString target = si.symLinkTarget();
        if (!occupied(dest))
            return QFile::link(target, dest);
        const QFileInfo there(dest);
        switch (askAboutClash(dest, there.isSymLink() || there.isFile())) {
        case ClashAnswer::Replace:
            return QFile::remove(dest) && QFile::link(target, dest);
        case ClashAnswer::KeepBoth:
            return QFile::link(target, freeNameBeside(dest));
        case ClashAnswer::Skip:
            break;
        }
        *skipped = true;
        return true;
    }
    // Anything that is neither a link nor a folder, such as each file met during the recursion,
    // goes to dropFileInto.
    if (!si.isDir())
        return dropFileInto(source, dest, skipped);
    QString into = dest;
    const QFileInfo there(dest);
    // An existing folder is merged into. A file or link of that name can only be kept beside, for
    // example as "inc (2)"; every other answer skips the whole folder.
    if (there.isSymLink() || (there.exists() && !there.isDir())) {
        // Not a folder of the project to merge into (a file, or a link that may lead anywhere).
        switch (askAboutClash(dest, false)) {
        case ClashAnswer::KeepBoth:
            into = freeNameBeside(dest);
            break;
        default:
            *skipped = true;
            return true;
        }
    }
    // mkpath also succeeds when the folder already exists, which is the merge case.
    if (!QDir().mkpath(into))
        return false;
    bool ok = true;
    // Hidden and system entries are included, so dot files come along too. The recursion handles
    // nested folders and links, and any skip anywhere below sets the shared skipped flag.
    const auto entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &e : entries) {
        // One item that cannot be copied does not stop the others.
        if (!dropFolderInto(e.filePath(), into + QLatin1Char('/') + e.fileName(), skipped))
            ok = false;
    }
    return ok;
}

ProjectTreeView::DropOutcome ExplorerPane::DropFiles(const QStringList &paths, QTreeWidgetItem *target)
{
    using Outcome = ProjectTreeView::DropOutcome;
    // Dropping is refused until a project has been opened or created.
    if (!m_parts.projectOpen || !m_parts.projectOpen()) {
        ShowMessageBox(QStringLiteral("You have Open existing or Create new project first.\r\nIf you want Drag & Drop here!"),
                       QStringLiteral("Error"), Prompt::Error);
        return Outcome::NothingCopied;
    }
    QString folder;
    // The target's relative folder, with its backslashes turned into slashes, is appended to the
    // project folder: "src\drv\" gives projectDir + "/src/drv/". For a file node the relative path
    // names the file itself, which the check below moves to that file's folder.
    if (target) {
        TreeView1->setCurrentItem(target);
        folder = projectDir() + QLatin1Char('/');
        for (const QString &part : NodeRelFolder(target).split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            folder += part + QLatin1Char('/');
    } else {
        TreeView1->clearSelection();
        folder = projectDir() + QLatin1Char('/');
    }
    QStringList items;
    // Each dropped path goes through ResolveShortcut, and the resolved items are what the question
    // lists and what is copied.
    for (const QString &p : paths)
        items << ResolveShortcut(p);
    if (ShowMessageBox(QStringLiteral("Are you sure to copy these elements into this project [ ") + folder + QStringLiteral(" ] ?\r\n\r\n")
                           + items.join(QStringLiteral("\r\n")),
                       QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return Outcome::NothingCopied;
    // A node that is a file is no folder to copy into: its own folder takes the items.
    if (QFileInfo(folder).isFile() || (!folder.isEmpty() && QFileInfo(folder.chopped(1)).isFile()))
        folder = QFileInfo(folder.chopped(1)).absolutePath() + QLatin1Char('/');
    // whole starts false for an empty drop, so that case can never count as all copied. arrived
    // counts the items that at least partly reached the project.
    int arrived = 0;
    bool whole = !items.isEmpty();
    for (const QString &item : items) {
        Q_EMIT pathShown(folder + QStringLiteral(" --> ") + item);
        const QFileInfo fi(item);
        const QString dest = folder + fi.fileName();
        bool copied = false;
        bool skipped = false;
        // A source that no longer exists counts as a failure and is noted below.
        if (!fi.exists()) {
            copied = false;
        } else if (QFileInfo(dest).absoluteFilePath() == fi.absoluteFilePath()) {
            // Already where it was dropped: nothing to copy, and nothing the source may delete.
            whole = false;
            continue;
        } else if (fi.isDir()) {
            // A folder copied into itself would never end.
            if ((QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/')).startsWith(fi.absoluteFilePath() + QLatin1Char('/')))
                copied = false;
            else
                copied = dropFolderInto(fi.absoluteFilePath(), dest, &skipped);
        } else {
            copied = dropFileInto(item, dest, &skipped);
        }
        // Each failure is noted in the console, and it or any skip makes the drop only partial.
        if (!copied) {
            Console->note(tr("Cannot copy %1 into %2").arg(QDir::toNativeSeparators(item), QDir::toNativeSeparators(folder)));
            whole = false;
        } else if (skipped) {
            whole = false;
        }
        // A folder whose every file was skipped still counts: its other entries may have arrived.
        if (copied && !(skipped && fi.isFile()))
            ++arrived;
    }
    // The tree is re-read once, after every item has been handled.
    ReadProjectFolder();
    // Three dropped items with one file skipped give arrived 2 and whole false, so the result is
    // PartlyCopied.
    if (arrived == 0)
        return Outcome::NothingCopied;
    return whole ? Outcome::AllCopied : Outcome::PartlyCopied;
}



// The dialog edits the excluded list in place. Whatever it leaves there is stored in the session,
// then written to the project file when a writer was given, and then the tree is re-read.
void ExplorerPane::actExcludeExecute()
{
    if (projectDir().isEmpty())
        return;
    QStringList sources;
    for (const auto &s : std::as_const(Project->files().SourceFiles))
        sources << s.first;
    QStringList excluded = Project->excludedFiles();
    TfrmExcludeFiles dlg(projectDir(), sources, &excluded, m_window);
    ShowDialog(&dlg);
    Project->setExcludedFiles(excluded);
    if (m_parts.writeProjectFile)
        m_parts.writeProjectFile();
    ReadProjectFolder();
}

void ExplorerPane::unwatch()
{
    // removePaths is called only with a non-empty list of watched folders.
    const QStringList watched = m_folderWatch->directories();
    if (!watched.isEmpty())
        m_folderWatch->removePaths(watched);
}

void ExplorerPane::ClearTree()
{
    // The watches go together with the tree, so no change on disk re-reads a project that is
    // closed.
    TreeView1->clear();
    unwatch();
    lbProjName->setText(QStringLiteral("Project explorer"));
}

void ExplorerPane::setCaption(const QString &text)
{
    lbProjName->setText(text);
}

void ExplorerPane::UpdateOpenExtEnabled()
{
    // Enabled only for a file node whose file still exists on disk, and only while the external
    // editor setting is not blank.
    QTreeWidgetItem *node = TreeView1->currentItem();
    const bool file = node && node->data(0, ProjectTreeView::ImageRole).toInt() > 0 && QFileInfo(NodePath(node)).isFile();
    mnuOpenExt->setEnabled(file && !m_parts.externalEditor().trimmed().isEmpty());
}

void ExplorerPane::Openinexternaleditor1Click()
{
    QTreeWidgetItem *node = TreeView1->currentItem();
    const QString editor = m_parts.externalEditor();
    if (!node || node->data(0, ProjectTreeView::ImageRole).toInt() <= 0 || editor.trimmed().isEmpty())
        return;
    // The node's own path, handed over as one argument: no shell reads it, so spaces, quotes,
    // "$" or ";" in a name open that file and run nothing else.
    const QString path = NodePath(node);
    if (!QFileInfo(path).isFile())
        return;
    QString error;
    if (!ExternalTools::OpenWith(editor, path, &error))
        Console->note(tr("Cannot open %1 in the external editor: %2").arg(QDir::toNativeSeparators(path), error));
}

// Both sides are cleaned, so "a//b/./c" matches "a/b/c". The comparison is exact and
// case-sensitive, and the first node that matches is taken.
void ExplorerPane::selectPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    for (QTreeWidgetItemIterator it(TreeView1); *it; ++it) {
        if (QDir::cleanPath((*it)->data(0, ProjectTreeView::PathRole).toString()) == clean) {
            TreeView1->setCurrentItem(*it);
            TreeView1->scrollToItem(*it);
            return;
        }
    }
}

void ExplorerPane::selectFileOf(const QString &path)
{
    if (path.isEmpty() || projectDir().isEmpty())
        return;
    // relativeFilePath uses slashes: with project "/p", "/p/src/drv/x.c" gives "src/drv/x.c". Its
    // top folder "src" is found among the top-level nodes, and "x.c" is then looked for by name
    // below it. A path outside the project starts with "..", which matches no node, so nothing is
    // selected.
    const QString rel = QDir(projectDir()).relativeFilePath(path);
    const int slash = rel.indexOf(QLatin1Char('/'));
    if (slash < 0) {
        // A top-level file: among the top-level nodes, not a file of the same name deeper down.
        for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
            QTreeWidgetItem *node = TreeView1->topLevelItem(i);
            if (node->text(0).compare(rel, Qt::CaseInsensitive) == 0) {
                TreeView1->setCurrentItem(node);
                TreeView1->scrollToItem(node);
                break;
            }
        }
    } else {
        const QString top = rel.left(slash);
        for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
            QTreeWidgetItem *node = TreeView1->topLevelItem(i);
            if (node->text(0).compare(top, Qt::CaseInsensitive) == 0) {
                SelectChildNodeByText(TreeView1, node, QFileInfo(path).fileName(), false, true);
                break;
            }
        }
    }
}

void ExplorerPane::selectByText(const QString &text)
{
    // Matches the node's text, not its path, so with two files of one name the helper decides
    // which is taken.
    SelectTreeNodeByText(TreeView1, text, true, true);
}

QString ExplorerPane::currentText() const
{
    // The shown name of the current node, or an empty string when there is none.
    return TreeView1->currentItem() ? TreeView1->currentItem()->text(0) : QString();
}

void ExplorerPane::setFontSize(int size)
{
    // Only the point size changes; the tree keeps its family and style.
    QFont font = TreeView1->font();
    font.setPointSize(size);
    TreeView1->setFont(font);
}

void ExplorerPane::focusTree()
{
    TreeView1->setFocus();
}
