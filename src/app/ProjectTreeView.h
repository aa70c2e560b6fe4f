#pragma once

#include <QTreeWidget>

// The project explorer's tree: files dropped from the desktop are handed to the window; a node
// dragged onto another becomes its last child (only the tree changes, no file moves).
class ProjectTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit ProjectTreeView(QWidget *parent = nullptr);

    enum Role { PathRole = Qt::UserRole, RelPathRole, IsDirRole, ImageRole };

Q_SIGNALS:
    // Paths dropped from outside, and the node under the drop point (null over empty space).
    void filesDropped(const QStringList &paths, QTreeWidgetItem *target);
    void deletePressed();
    // Enter on a node: open it, as a double click does.
    void openRequested(QTreeWidgetItem *item);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
};

// Pictures of the node kinds, drawn here.
namespace TreeIcons {
QIcon icon(int imageIndex);
}
