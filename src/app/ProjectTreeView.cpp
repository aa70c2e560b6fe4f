#include "ProjectTreeView.h"

#include <QDragEnterEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

ProjectTreeView::ProjectTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setMouseTracking(true); // the node under the mouse is highlighted
    setContextMenuPolicy(Qt::CustomContextMenu);
    setUniformRowHeights(true);
    setIconSize(QSize(16, 16));
}

namespace {
// Files from outside are copied in, and the source hears of a move only when the user chose one
// (Shift, or a source that can do nothing else) and every item has arrived whole. Any other drop
// is a copy, so a file manager that offers a move by default keeps its original.
bool userMoves(const QDropEvent *event)
{
    const Qt::DropActions possible = event->possibleActions();
    return (possible & Qt::MoveAction) && (!(possible & Qt::CopyAction) || (event->modifiers() & Qt::ShiftModifier));
}

bool acceptDrag(QDropEvent *event)
{
    if (userMoves(event))
        event->setDropAction(Qt::MoveAction);
    else if (event->possibleActions() & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else
        return false;
    event->accept();
    return true;
}
} // namespace

void ProjectTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->source() != this && event->mimeData()->hasUrls()) {
        if (!acceptDrag(event))
            event->ignore();
        return;
    }
    QTreeWidget::dragEnterEvent(event);
}

void ProjectTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->source() != this && event->mimeData()->hasUrls()) {
        if (!acceptDrag(event))
            event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ProjectTreeView::dropEvent(QDropEvent *event)
{
    QTreeWidgetItem *target = itemAt(event->position().toPoint());
    if (event->source() != this && event->mimeData()->hasUrls()) {
        QStringList paths;
        for (const QUrl &u : event->mimeData()->urls()) {
            if (u.isLocalFile())
                paths << u.toLocalFile();
        }
        // The source hears of the drop only when this returns, so it is answered after the
        // user's questions and the copy: nothing taken is reported as nothing done.
        const DropOutcome outcome = onFilesDropped ? onFilesDropped(paths, target) : DropOutcome::NothingCopied;
        Qt::DropAction done = Qt::IgnoreAction;
        if (userMoves(event))
            done = outcome == DropOutcome::AllCopied ? Qt::MoveAction : Qt::IgnoreAction;
        else if (outcome != DropOutcome::NothingCopied && (event->possibleActions() & Qt::CopyAction))
            done = Qt::CopyAction;
        event->setDropAction(done);
        if (done == Qt::IgnoreAction)
            event->ignore();
        else
            event->accept();
        return;
    }
    // Inside the tree: the dragged node becomes the last child of the target.
    QTreeWidgetItem *moved = currentItem();
    if (!moved || !target || target == moved)
        return;
    for (QTreeWidgetItem *p = target; p; p = p->parent()) {
        if (p == moved)
            return; // not into itself
    }
    QTreeWidgetItem *parent = moved->parent();
    QTreeWidgetItem *taken = parent ? parent->takeChild(parent->indexOfChild(moved))
                                    : takeTopLevelItem(indexOfTopLevelItem(moved));
    target->addChild(taken);
    target->setExpanded(true);
    setCurrentItem(target);
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void ProjectTreeView::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Delete && currentItem()) {
        Q_EMIT deletePressed();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentItem()) {
        Q_EMIT openRequested(currentItem());
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ProjectTreeView::mousePressEvent(QMouseEvent *event)
{
    // A right click selects the node under it; on empty space it clears the selection.
    if (event->button() == Qt::RightButton) {
        QTreeWidgetItem *item = itemAt(event->pos());
        if (item) {
            setCurrentItem(item);
        } else {
            clearSelection();
            setCurrentItem(nullptr);
        }
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

namespace TreeIcons {

static QPixmap draw(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (index == 0) { // folder
        p.setPen(QColor(0xB0, 0x80, 0x20));
        p.setBrush(QColor(0xF5, 0xC8, 0x50));
        p.drawRect(1, 4, 14, 10);
        p.drawRect(1, 2, 6, 3);
        return pm;
    }
    // A page with a coloured band and a letter.
    struct Kind {
        QColor colour;
        const char *text;
    };
    static const QHash<int, Kind> kinds = {
        {1, {QColor(0x90, 0x90, 0x90), ""}},     {2, {QColor(0x20, 0x60, 0xD0), "C"}},
        {3, {QColor(0x20, 0xA0, 0x40), "H"}},    {4, {QColor(0xC0, 0x40, 0x20), "X"}},
        {5, {QColor(0x60, 0x30, 0x90), "B"}},    {8, {QColor(0xD0, 0x10, 0x10), ""}},
        {9, {QColor(0x00, 0x80, 0x80), "S"}},    {11, {QColor(0xE0, 0x80, 0x00), "T"}},
        {31, {QColor(0x20, 0x90, 0xC0), ""}},
    };
    const Kind k = kinds.value(index, kinds.value(1));
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.setBrush(Qt::white);
    p.drawRect(2, 1, 11, 14);
    p.fillRect(3, 2, 10, 4, k.colour);
    if (index == 8) { // excluded: a red cross over the page
        p.setPen(QPen(k.colour, 2));
        p.drawLine(4, 7, 11, 14);
        p.drawLine(11, 7, 4, 14);
    } else if (index == 31) { // picture: a small landscape
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x30, 0xA0, 0x30));
        p.drawPolygon(QPolygon({QPoint(3, 14), QPoint(7, 8), QPoint(12, 14)}));
    } else if (*k.text) {
        QFont f = p.font();
        f.setPixelSize(9);
        f.setBold(true);
        p.setFont(f);
        p.setPen(k.colour);
        p.drawText(QRect(2, 6, 12, 9), Qt::AlignCenter, QString::fromLatin1(k.text));
    }
    return pm;
}

QIcon icon(int imageIndex)
{
    static QHash<int, QIcon> cache;
    auto it = cache.find(imageIndex);
    if (it == cache.end())
        it = cache.insert(imageIndex, QIcon(draw(imageIndex)));
    return *it;
}

} // namespace TreeIcons
