#pragma once

#include <QDialog>
#include <QStringList>

class QTreeWidget;
class QTreeWidgetItem;

// "Exclude files from project": the C and assembler sources with a check box each. Every change
// is written to the project file at once.
class TfrmExcludeFiles : public QDialog
{
    Q_OBJECT
public:
    TfrmExcludeFiles(const QString &projectDir, const QStringList &sources, QStringList *excluded, QWidget *parent = nullptr);
    QTreeWidget *ListView1 = nullptr;

private:
    void rowChanged(QTreeWidgetItem *item, int column);
    QString m_projectDir;
    QStringList *m_excluded;
};
