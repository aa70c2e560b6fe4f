/*
 * Lets the user edit the list of files behind the user tool bar, one row per path, in tool bar
 * order. The constructor loads rows from the caller's list. Add, Change, Remove and the arrows
 * edit only the tree, and done() copies the rows back into that list and writes them to the
 * settings file on any close. The show check box is the one setting written at once. Each row
 * shows a file icon from DrawFileIcon, the file name, and the full path in column 2, which is the
 * data rows() returns.
 */
#include "TfrmUserButtons.h"

#include "Settings.h"
#include "TvTools.h"

#include <QCheckBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

bool DrawFileIcon(const QString &file, QPixmap *bitmap)
{
    const QFileInfo fi(file);
    if (file.isEmpty() || !fi.exists())
        return false;
    // The icon is tried from the theme by the type's own icon name, then by its generic name, and
    // last from Qt's file icon provider.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fi);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = QFileIconProvider().icon(fi);
    if (icon.isNull())
        return false;
    // The icon is painted over white, so its transparent parts come out white. `bitmap` is written
    // only on success, and a false return leaves the caller's pixmap as it was.
    QPixmap px(16, 16);
    px.fill(Qt::white);
    QPainter p(&px);
    icon.paint(&p, QRect(0, 0, 16, 16));
    p.end();
    *bitmap = px;
    return true;
}

namespace {
// Add returns only when the count is above 10: at 10 rows one more is added, giving 11, and at 11
// Add does nothing.
constexpr int MaxRowsBeforeAdd = 10; // "Add file" works while the list holds 10 rows or fewer
}

TfrmUserButtons::TfrmUserButtons(Settings *settings, const QString &settingsFile, QStringList *list, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_settingsFile(settingsFile), m_list(list)
{
    setObjectName(QStringLiteral("frmUserButtons"));
    setWindowTitle(QStringLiteral("User buttons"));
    setFixedSize(698, 310);

    cbxShow = new QCheckBox(QStringLiteral("Show user buttons toolbar"), this);
    lv1 = new QTreeWidget(this);
    lv1->setObjectName(QStringLiteral("lv1"));
    lv1->setColumnCount(3);
    lv1->setHeaderHidden(true);
    lv1->setRootIsDecorated(false);
    // Several rows can be selected for Remove; Change and the arrows act only on the current row,
    // and only while it is selected.
    lv1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lv1->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Paths cannot be edited in place; Change file is the only way to replace one.
    lv1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv1->setIconSize(QSize(16, 16));
    lv1->setColumnWidth(0, 25);
    lv1->setColumnWidth(1, 150);
    lv1->header()->setStretchLastSection(true);
    lv1->setStyleSheet(QStringLiteral("QTreeView::item { border-bottom: 1px solid #d0d0d0; }"));

    btnAdd = new QPushButton(QStringLiteral("Add file"), this);
    btnChange = new QPushButton(QStringLiteral("Change file"), this);
    btnRemove = new QPushButton(QStringLiteral("Remove file"), this);
    btnUp = new QToolButton(this);
    btnUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    btnUp->setToolTip(QStringLiteral("Move up"));
    btnDown = new QToolButton(this);
    btnDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    btnDown->setToolTip(QStringLiteral("Move down"));
    btnClose = new QPushButton(QStringLiteral("Close"), this);

    auto *side = new QVBoxLayout;
    side->addWidget(btnAdd);
    side->addWidget(btnChange);
    side->addWidget(btnRemove);
    auto *moves = new QHBoxLayout;
    moves->addWidget(btnUp);
    moves->addWidget(btnDown);
    side->addLayout(moves);
    side->addStretch(1);
    side->addWidget(btnClose);
    auto *body = new QHBoxLayout;
    body->addWidget(lv1, 1);
    body->addLayout(side);
    auto *top = new QVBoxLayout(this);
    top->addWidget(cbxShow);
    top->addLayout(body);

    // The toggle is saved as soon as it is clicked, apart from the list written by done().
    SetCheckedSilently(cbxShow, m_settings->boolValue(Setting::ShowUserButtons));
    // std::as_const keeps the range-for from detaching the caller's shared list.
    for (const QString &path : std::as_const(*m_list))
        addRow(path);

    connect(cbxShow, &QCheckBox::clicked, this, [this](bool on) { m_settings->setValue(Setting::ShowUserButtons, on); });
    connect(btnAdd, &QPushButton::clicked, this, [this] {
        if (lv1->topLevelItemCount() > MaxRowsBeforeAdd)
            return;
        // A cancelled file dialog returns an empty name, and nothing is added.
        const QString file = OpenFileDialog(QStringLiteral("Add file"), QString(), QStringLiteral("All files (*)"));
        if (!file.isEmpty())
            addRow(file);
    });
    connect(btnChange, &QPushButton::clicked, this, [this] {
        QTreeWidgetItem *row = lv1->currentItem();
        if (!row || !row->isSelected() || lv1->topLevelItemCount() > MaxRowsBeforeAdd)
            return;
        const QString file = OpenFileDialog(QStringLiteral("Change file"), QFileInfo(row->text(2)).absolutePath(),
                                            QStringLiteral("All files (*)"));
        if (!file.isEmpty())
            setRow(lv1->indexOfTopLevelItem(row), file);
    });
    // Deleting a tree item also takes it out of the tree, so every selected row goes.
    connect(btnRemove, &QPushButton::clicked, this, [this] { qDeleteAll(lv1->selectedItems()); });
    connect(btnUp, &QToolButton::clicked, this, [this] { moveSelected(-1); });
    connect(btnDown, &QToolButton::clicked, this, [this] { moveSelected(+1); });
    // done() also runs when the dialog is closed by Escape or from the window frame, so every way
    // out saves the list.
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmUserButtons::addRow(const QString &path, int at)
{
    auto *item = new QTreeWidgetItem;
    if (at < 0)
        lv1->addTopLevelItem(item);
    else
        lv1->insertTopLevelItem(at, item);
    setRow(lv1->indexOfTopLevelItem(item), path);
}

void TfrmUserButtons::setRow(int row, const QString &path)
{
    QTreeWidgetItem *item = lv1->topLevelItem(row);
    QPixmap px;
    // A missing file gets an empty icon, while its name and path are still shown.
    item->setIcon(0, DrawFileIcon(path, &px) ? QIcon(px) : QIcon());
    item->setText(1, QFileInfo(path).fileName());
    item->setText(2, path);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
}

// The rows move themselves, so a file added or changed in this opening of the dialog moves
// with the others instead of being dropped by the move.
void TfrmUserButtons::moveSelected(int by)
{
    QTreeWidgetItem *item = lv1->currentItem();
    if (!item || !item->isSelected())
        return;
    const int row = lv1->indexOfTopLevelItem(item);
    const int last = lv1->topLevelItemCount() - 1;
    // Row 0 is the terminal program: it does not move, and nothing moves above it.
    if ((by < 0 && row <= 1) || (by > 0 && (row <= 0 || row >= last)))
        return;
    // After the take the later rows shift up by one, so inserting at row + by puts the item
    // exactly one step away in either direction; row 2 moved down goes to row 3.
    lv1->takeTopLevelItem(row);
    lv1->insertTopLevelItem(row + by, item);
    // The item is selected again so the next arrow click moves it further.
    lv1->clearSelection();
    lv1->setCurrentItem(item);
    item->setSelected(true);
}

QStringList TfrmUserButtons::rows() const
{
    QStringList out;
    for (int i = 0; i < lv1->topLevelItemCount(); ++i)
        out << lv1->topLevelItem(i)->text(2);
    return out;
}

void TfrmUserButtons::done(int r)
{
    // An emptied list is written too (as the empty list), so the buttons the user removed stay
    // removed at the next start.
    *m_list = rows();
    // *m_list is already updated before the write, so when the write fails the list in memory and
    // the file differ, and the dialog still closes.
    if (!IniWriteList(m_settingsFile, QStringLiteral("user_buttons"), QStringLiteral("bt"), *m_list))
        Q_EMIT writeFailed(m_settingsFile);
    QDialog::done(r);
}
