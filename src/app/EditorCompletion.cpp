#include "EditorCompletion.h"

#include "CMemoStyler.h"
#include "CompletionPopup.h"
#include "EditorTab.h"
#include "ProjectSession.h"
#include "Toolchain.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPointer>
#include <QTabWidget>

EditorCompletion::EditorCompletion(ProjectSession *project, const ToolchainState *toolchain, QTabWidget *tabs, QWidget *window)
    : QObject(window), Project(project), Toolchain(*toolchain), PageControl1(tabs)
{
    frmCodeComplete = new TfrmCodeComplete(window);
    connect(frmCodeComplete, &TfrmCodeComplete::characterTyped, this, &EditorCompletion::CodeListKeyPress);
    connect(frmCodeComplete, &TfrmCodeComplete::backspacePressed, this, &EditorCompletion::CodeListBackspace);
    connect(frmCodeComplete, &TfrmCodeComplete::entryChosen, this, &EditorCompletion::CodeListChoose);
    connect(frmCodeComplete, &TfrmCodeComplete::escapePressed, this, [this] {
        frmCodeComplete->closePopup();
        if (EditorTab *e = frmCodeComplete->tactAdv)
            e->setFocus();
    });
    // The word list follows the project: every re-read of its tree (the open included) and its
    // close; the window adds the start, once the toolchain that holds the library headers is known.
    connect(Project, &ProjectSession::filesChanged, this, &EditorCompletion::RefreshCompletionWords);
    connect(Project, &ProjectSession::closed, this, &EditorCompletion::RefreshCompletionWords);
    LoadBaseCompletionWords();
}

QString EditorCompletion::CompletionIncludeFolder()
{
    if (Toolchain.AvrGccBinDir == m_completionIncludeFor)
        return m_completionInclude;
    m_completionIncludeFor = Toolchain.AvrGccBinDir;
    m_completionInclude.clear();
    if (Toolchain.AvrGccBinDir.isEmpty())
        return m_completionInclude;
    // Where toolchains keep the library's headers beside the compiler (an unpacked toolchain,
    // Debian's /usr/lib/avr); asking the compiler runs a process inside a re-read of the tree,
    // so it is the last resort, once per toolchain.
    QString root = Toolchain.ToolchainRoot;
    if (!root.isEmpty() && !root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    for (const QString &folder : {root + QStringLiteral("avr/include"), root + QStringLiteral("lib/avr/include")}) {
        if (!root.isEmpty() && QFileInfo::exists(folder + QStringLiteral("/avr/io.h"))) {
            m_completionInclude = folder;
            return m_completionInclude;
        }
    }
    m_completionInclude = Toolchain::LibraryHeaderFolder(Toolchain.AvrGccBinDir);
    return m_completionInclude;
}

void EditorCompletion::LoadBaseCompletionWords()
{
    Completion::LoadBaseCompletionWords(CompletionWords, CompletionIncludeFolder());
}

void EditorCompletion::RefreshCompletionWords()
{
    Completion::ProjectFiles files;
    if (Project->isOpen()) {
        files.projectDir = Project->folder();
        for (const auto &h : Project->files().HeaderFiles)
            files.headerFiles << h.first;
        for (const auto &s : Project->files().SourceFiles)
            files.sourceFiles << s.first;
        files.folders = Project->files().ProjectSubfolders;
    }
    const QStringList names = Completion::RefreshCompletionWords(CompletionWords, CompletionIncludeFolder(), files);
    // Restyling every tab costs a repaint: only when the names changed.
    if (names == OwnFunctionNames)
        return;
    OwnFunctionNames = names;
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (auto *e = qobject_cast<EditorTab *>(PageControl1->widget(i)); e && e->styler())
            e->styler()->setOwnFunctions(names);
    }
}

void EditorCompletion::AttachCompletion(EditorTab *tab, int fontSize)
{
    tab->OnKeyDown = [this](EditorTab *e, QKeyEvent *k) { return EditorKeyDown(e, k); };
    if (tab->styler())
        tab->styler()->setOwnFunctions(OwnFunctionNames);
    frmCodeComplete->setListFontSize(fontSize);
}

void EditorCompletion::setListFontSize(int size)
{
    frmCodeComplete->setListFontSize(size);
}

bool EditorCompletion::EditorKeyDown(EditorTab *e, QKeyEvent *k)
{
    const Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const bool ctrlSpace = k->key() == Qt::Key_Space && mods == Qt::ControlModifier;
    // The window system reports Shift+Tab as Backtab; a synthetic press may say Tab with Shift.
    const bool shiftTab = (k->key() == Qt::Key_Backtab || k->key() == Qt::Key_Tab) && mods == Qt::ShiftModifier;
    if (ctrlSpace || shiftTab) {
        // A listing or a file that could not be read takes no text.
        if (e->isReadOnly())
            return ctrlSpace;
        // A blank word leaves Shift+Tab to the editor (it takes the indentation back).
        return AskCompletion(e, shiftTab) || ctrlSpace;
    }
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && !(mods & (Qt::ControlModifier | Qt::AltModifier))
        && !e->isReadOnly()) {
        // After a "{" that ends the line, the block gets its closing brace once the editor
        // has made the new line (with its indentation).
        int line = 0, index = 0;
        e->getCursorPosition(&line, &index);
        const QString text = e->text(line);
        const QString before = text.left(index);
        const QString after = text.mid(index);
        // A block whose "}" is already there (Enter after an existing "{") gets no second one.
        if (before.endsWith(QLatin1Char('{')) && after.trimmed().isEmpty() && !e->hasSelectedText()
            && Completion::unclosedBraces(e->text()) > 0) {
            QPointer<EditorTab> target(e);
            QMetaObject::invokeMethod(this, [this, target] { InsertClosingBrace(target); }, Qt::QueuedConnection);
        }
    }
    return false;
}

bool EditorCompletion::AskCompletion(EditorTab *e, bool snippets)
{
    frmCodeComplete->tactAdv = e;
    const long pos = e->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
    ListX = int(e->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, pos));
    ListY = int(e->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, pos));
    const EditorTab::CaretWord w = e->wordAtCaret();
    if (w.word.trimmed().isEmpty())
        return false;
    autoCompleteBufstr = w.word;
    const QList<Completion::Entry> found = CompletionWords.matches(w.word, Completion::isIncludeLine(w.line, w.word));
    if (found.isEmpty())
        return true;
    if (found.size() == 1) {
        InsertCompletion(e, found.first(), snippets);
        frmCodeComplete->closePopup();
        e->setFocus();
        return true;
    }
    frmCodeComplete->fill(found);
    const int below = QFontMetrics(frmCodeComplete->CodeList->font()).boundingRect(QLatin1Char('W')).height() + 4;
    frmCodeComplete->showAt(e->viewport()->mapToGlobal(QPoint(ListX, ListY + below)));
    return true;
}

void EditorCompletion::InsertCompletion(EditorTab *e, const Completion::Entry &entry, bool snippets)
{
    const EditorTab::CaretWord w = e->wordAtCaret();
    Completion::Insertion r = Completion::insertion(entry.text, entry.kind, w.line, snippets);
    // The snippets are written with CR LF; the file keeps its own line ends.
    r.text.replace(QLatin1String("\r\n"), e->eolText());
    e->beginUndoAction();
    e->replaceRange(w.start, w.end, r.text);
    if (r.whileBody) {
        // The caret goes to the empty line of the loop's body, two columns right of where it
        // stands on the closing line.
        int line = 0, index = 0;
        e->getCursorPosition(&line, &index);
        const QString indent(index + 2, QLatin1Char(' '));
        e->insertAt(indent, line - 1, 0);
        e->setCursorPosition(line - 1, indent.size());
    } else {
        e->moveCaretBy(-r.caretLeft);
    }
    e->endUndoAction();
}

void EditorCompletion::CodeListKeyPress(const QString &typed)
{
    EditorTab *e = frmCodeComplete->tactAdv;
    if (!e || e->isReadOnly()) {
        frmCodeComplete->closePopup();
        return;
    }
    // Space, Tab and the other control characters go nowhere; the list is refilled all the same.
    if (!typed.isEmpty() && typed.at(0).unicode() > 32)
        e->replaceSelectedText(typed);
    RefillCodeList(e);
}

void EditorCompletion::CodeListBackspace()
{
    EditorTab *e = frmCodeComplete->tactAdv;
    if (!e || e->isReadOnly()) {
        frmCodeComplete->closePopup();
        return;
    }
    int line = 0, index = 0;
    e->getCursorPosition(&line, &index);
    if (index > 0)
        e->SendScintilla(QsciScintilla::SCI_DELETEBACK);
    RefillCodeList(e);
}

void EditorCompletion::RefillCodeList(EditorTab *e)
{
    const EditorTab::CaretWord w = e->wordAtCaret();
    if (w.word.trimmed().isEmpty()) {
        frmCodeComplete->closePopup();
        e->setFocus();
        return;
    }
    autoCompleteBufstr = w.word;
    frmCodeComplete->fill(CompletionWords.matches(w.word, Completion::isIncludeLine(w.line, w.word)));
    frmCodeComplete->CodeList->setFocus();
}

void EditorCompletion::CodeListChoose()
{
    EditorTab *e = frmCodeComplete->tactAdv;
    const Completion::Entry *chosen = frmCodeComplete->selectedEntry();
    const Completion::Entry entry = chosen ? *chosen : Completion::Entry();
    frmCodeComplete->closePopup();
    if (!e)
        return;
    if (chosen && !e->isReadOnly())
        InsertCompletion(e, entry, false);
    e->setFocus();
}

void EditorCompletion::InsertClosingBrace(EditorTab *e)
{
    if (!e || PageControl1->currentWidget() != e || e->isReadOnly())
        return;
    int line = 0, index = 0;
    e->getCursorPosition(&line, &index);
    // The new line's indentation, as the editor made it, goes before the brace too.
    QString indent = e->text(line).left(index);
    for (QChar &c : indent) {
        if (c != QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    const QString eol = e->eolText();
    const long endOfLine = e->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, ulong(line));
    e->beginUndoAction();
    e->SendScintilla(QsciScintilla::SCI_INSERTTEXT, ulong(endOfLine), (eol + indent + QLatin1Char('}')).toUtf8().constData());
    e->insertAt(QStringLiteral("    "), line, index);
    e->setCursorPosition(line, index + 4);
    e->endUndoAction();
}
