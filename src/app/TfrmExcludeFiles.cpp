/*
 * Lists each source path with a check box that marks it excluded. The dialog edits the caller's
 * exclusion list in place and writes the whole list to the project file's "excluded"/"files" entry
 * after every toggle, so the list pointer must be non-null and outlive the dialog.
 */
#include "TfrmExcludeFiles.h"

#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectTree.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

TfrmExcludeFiles::TfrmExcludeFiles(const QString &projectDir, const QStringList &sources, QStringList *excluded, QWidget *parent)
    : QDialog(parent), m_projectDir(projectDir), m_excluded(excluded)
{
    setObjectName(QStringLiteral("frmExcludeFiles"));
    setWindowTitle(QStringLiteral("Exclude files from project"));
    resize(462, 293);
    auto *layout = new QVBoxLayout(this);
    ListView1 = new QTreeWidget(this);
    ListView1->setColumnCount(3);
    ListView1->setHeaderHidden(true);
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    QFont f(QStringLiteral("Courier New"), 10);
    f.setStyleHint(QFont::TypeWriter);
    ListView1->setFont(f);
    // Column 0 holds the full path as the row's key and stays hidden; the check box sits in column
    // 1 beside the folder part.
    ListView1->setColumnHidden(0, true);
    ListView1->setColumnWidth(1, 150);
    for (const QString &path : sources) {
        auto *row = new QTreeWidgetItem(ListView1, {path, ProjectTree::folderPart(path), path});
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(1, ProjectTree::isExcluded(path, *excluded) ? Qt::Checked : Qt::Unchecked);
    }
    // Connected only after the rows exist, so setting their initial check states neither edits the
    // list nor writes the file.
    connect(ListView1, &QTreeWidget::itemChanged, this, &TfrmExcludeFiles::rowChanged);
    layout->addWidget(ListView1);
}

void TfrmExcludeFiles::rowChanged(QTreeWidgetItem *item, int column)
{
    if (column != 1)
        return;
    const QString path = item->text(0);
    if (item->checkState(1) == Qt::Checked) {
        if (!ProjectTree::isExcluded(path, *m_excluded))
            m_excluded->append(path);
    } else {
        // Walking backwards lets removeAt drop every entry that on its own excludes the path
        // without skipping the entry after it.
        for (int i = m_excluded->size() - 1; i >= 0; --i) {
            if (ProjectTree::isExcluded(path, {m_excluded->at(i)}))
                m_excluded->removeAt(i);
        }
    }
    IniWriteList(ProjectFile::path(m_projectDir), QStringLiteral("excluded"), QStringLiteral("files"), *m_excluded);
}
