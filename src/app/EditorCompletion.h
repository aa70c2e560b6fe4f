#pragma once

#include "CompletionWords.h"

#include <QObject>
#include <QStringList>

class EditorTab;
class ProjectSession;
class QKeyEvent;
class QTabWidget;
class QWidget;
class TfrmCodeComplete;
struct ToolchainState;

// Code completion in the editor tabs: the word list kept current with the project, the keys
// that ask for it (Ctrl+Space, Shift+Tab), the popup that offers several matches, the closing
// brace after Enter and the project's function names coloured in every tab.
class EditorCompletion : public QObject
{
    Q_OBJECT
public:
    // tabs: the editor area's tabs, restyled when the project's function names change.
    EditorCompletion(ProjectSession *project, const ToolchainState *toolchain, QTabWidget *tabs, QWidget *window);

    Completion::CompletionWords CompletionWords;
    QStringList OwnFunctionNames; // the project's functions, coloured in every tab
    TfrmCodeComplete *frmCodeComplete = nullptr;
    int ListX = 0, ListY = 0;   // the caret in the editor when completion was asked
    QString autoCompleteBufstr; // the word completed

    void LoadBaseCompletionWords();
    void RefreshCompletionWords();
    // A new tab: its keys come here first, its styler colours the project's functions.
    void AttachCompletion(EditorTab *tab, int fontSize);
    void setListFontSize(int size);
    bool EditorKeyDown(EditorTab *e, QKeyEvent *k);
    bool AskCompletion(EditorTab *e, bool snippets);
    void InsertCompletion(EditorTab *e, const Completion::Entry &entry, bool snippets);
    void CodeListKeyPress(const QString &typed);
    void CodeListBackspace();
    void CodeListChoose();
    void RefillCodeList(EditorTab *e);
    void InsertClosingBrace(EditorTab *e);
    QString CompletionIncludeFolder();

private:
    ProjectSession *Project;
    const ToolchainState &Toolchain;
    QTabWidget *PageControl1;
    QString m_completionInclude, m_completionIncludeFor;
};
