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
    connect(TreeView1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        UpdateTreeMenu();
        TreePopup->popup(TreeView1->viewport()->mapToGlobal(pos));
    });
    connect(TreeView1, &QTreeWidget::itemDoubleClicked, this, &ExplorerPane::OpenTreeNode);
    connect(TreeView1, &ProjectTreeView::openRequested, this, &ExplorerPane::OpenTreeNode);
    // The tree follows the disk: files added or removed from outside show up a moment later.
    m_folderWatch = new QFileSystemWatcher(this);
    connect(m_folderWatch, &QFileSystemWatcher::directoryChanged, this, [this] { m_treeRefresh.start(); });
    m_treeRefresh.setSingleShot(true);
    m_treeRefresh.setInterval(300);
    connect(&m_treeRefresh, &QTimer::timeout, this, &ExplorerPane::FolderChanged);
    connect(TreeView1, &ProjectTreeView::deletePressed, this, [this] {
        if (TreeView1->currentItem()->data(0, ProjectTreeView::ImageRole).toInt() <= 0)
            DeleteFolderClick();
        else
            DeleteFileClick();
    });
    connect(TreeView1, &ProjectTreeView::filesDropped, this, &ExplorerPane::DropFiles);
}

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
    return node ? node->data(0, ProjectTreeView::PathRole).toString() : projectDir();
}

QString ExplorerPane::NodeRelFolder(QTreeWidgetItem *node) const
{
    if (!node)
        return QString();
    QString rel = node->data(0, ProjectTreeView::RelPathRole).toString();
    return rel.isEmpty() ? rel : rel + QLatin1Char('\\');
}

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
    WatchProjectFolders();
    EnsureOnScreen(m_window);
}

void ExplorerPane::UpdateTreeMenu()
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
        m_parts.exclude->setEnabled(false);
}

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

void ExplorerPane::DropFiles(const QStringList &paths, QTreeWidgetItem *target)
{
    if (!m_parts.projectOpen || !m_parts.projectOpen()) {
        ShowMessageBox(QStringLiteral("You have Open existing or Create new project first.\r\nIf you want Drag & Drop here!"),
                       QStringLiteral("Error"), Prompt::Error);
        return;
    }
    QString folder;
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
        Q_EMIT pathShown(folder + QStringLiteral(" --> ") + item);
        const QFileInfo fi(item);
        bool copied = true;
        if (fi.isFile()) {
            const QString dest = folder + fi.fileName();
            if (QFileInfo(dest).absoluteFilePath() == fi.absoluteFilePath())
                continue;
            copied = replaceByCopy(item, dest);
        } else if (fi.isDir()) {
            copied = ShellCopy(item, folder);
        }
        if (!copied)
            Console->note(tr("Cannot copy %1 into %2").arg(QDir::toNativeSeparators(item), QDir::toNativeSeparators(folder)));
    }
    ReadProjectFolder();
}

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
    const QStringList watched = m_folderWatch->directories();
    if (!watched.isEmpty())
        m_folderWatch->removePaths(watched);
}

void ExplorerPane::ClearTree()
{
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
    SelectTreeNodeByText(TreeView1, text, true, true);
}

QString ExplorerPane::currentText() const
{
    return TreeView1->currentItem() ? TreeView1->currentItem()->text(0) : QString();
}

void ExplorerPane::setFontSize(int size)
{
    QFont font = TreeView1->font();
    font.setPointSize(size);
    TreeView1->setFont(font);
}

void ExplorerPane::focusTree()
{
    TreeView1->setFocus();
}
