#pragma once

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QLineEdit;
class EditorTab;

// Find, or Find && Replace, in the active editor. Not modal: the editor stays usable.
class FindDialog : public QDialog
{
    Q_OBJECT
public:
    FindDialog(bool replace, QWidget *parent = nullptr);
    void attach(EditorTab *editor);
    QLineEdit *findText = nullptr;
    QLineEdit *replaceText = nullptr;
    bool findNext();
    void replaceOne();
    int replaceAll();

private:
    QPointer<EditorTab> m_editor;
    QCheckBox *m_case = nullptr;
    QCheckBox *m_word = nullptr;
    bool m_replace;
};
