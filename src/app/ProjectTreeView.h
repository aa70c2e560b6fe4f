#pragma once

#include <QTreeWidget>

#include <functional>

// The project explorer's tree: files dropped from the desktop are handed to the window; a node
// dragged onto another becomes its last child (only the tree changes, no file moves).
class ProjectTreeView : public QTreeWidget
{
    Q_OBJECT
public:
    explicit ProjectTreeView(QWidget *parent = nullptr);

    enum Role { PathRole = Qt::UserRole, RelPathRole, IsDirRole, ImageRole };

    // What became of the items dropped from outside.
    enum class DropOutcome { NothingCopied, PartlyCopied, AllCopied };
    // Paths dropped from outside, and the node under the drop point (null over empty space).
    // The drop tells its source it was taken only as this reports.
    std::function<DropOutcome(const QStringList &paths, QTreeWidgetItem *target)> onFilesDropped;

Q_SIGNALS:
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
