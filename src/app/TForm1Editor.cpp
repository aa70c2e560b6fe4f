// The editor area in the window: its parts, and the Edit and Settings items that route to it.
#include "TForm1.h"

#include "ConsolePane.h"
#include "EditorArea.h"
#include "EditorCompletion.h"
#include "ExplorerPane.h"
#include "PreferencesPane.h"
#include "UserButtonsBar.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>

// Builds the editor area and the user-buttons bar from their Parts bundles. The pointers in each
// bundle are copied at this call, so Project, Console, Prefs and the editor actions must already
// exist. The lambdas read the preferences and DataDir each time they are called, so a later change
// in the Settings menu reaches the editor without rewiring.
void TForm1::createEditor()
{
    EditorArea::Parts parts;
    parts.project = Project;
    parts.console = Console;
    parts.toolchain = &Toolchain;
    parts.saveAll = actSaveAll;
    parts.print = actPrint;
    parts.format = actFormat;
    parts.copy = actCopy;
    parts.copyHL = actCopyHL;
    parts.cut = actCut;
    parts.paste = actPaste;
    parts.utf8 = [this] { return Prefs->mnuUtf8->isChecked(); };
    parts.codeFolding = [this] { return Prefs->mnuCodeFolding->isChecked(); };
    parts.dark = [this] { return Prefs->mnuDarkTheme->isChecked(); };
    parts.dataDir = [this] { return DataDir; };
    // The connects below need Editor, so they come only after it is built.
    Editor = new EditorArea(parts, this);
    UserButtonsBar::Parts buttons;
    buttons.project = Project;
    buttons.console = Console;
    buttons.dataDir = [this] { return DataDir; };
    buttons.settingsFile = [this] { return settingsFile(); };
    // The bar reads the data folder and the settings file through lambdas, so it always sees their
    // current values.
    UserButtons = new UserButtonsBar(buttons, this);
    // Explorer is checked because a tab can be shown before the explorer exists.
    connect(Editor, &EditorArea::tabShown, this, [this](const QString &path) {
        if (Explorer)
            Explorer->selectFileOf(path);
    });
    // Explorer and Console are not checked here, so both must exist before the first font-size
    // change.
    connect(Editor, &EditorArea::fontSizeChanged, this, [this](int size) {
        Explorer->setFontSize(size);
        Console->setFontSize(size);
    });
    // Saving a project file refreshes the console's firmware label.
    connect(Editor, &EditorArea::projectFileSaved, Console, &ConsolePane::RefreshFwLabel);
    // The start knows the toolchain that holds the library headers.
    connect(this, &TForm1::deferredStartDone, Editor->Completion, &EditorCompletion::RefreshCompletionWords);
}

void TForm1::createEditorActions(QMenu *edit, QMenu *settings)
{
    // Only the shortcuts are set here; the triggered handlers below decide which widget gets each
    // key.
    actSaveAll->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    actCopy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    actCopyHL->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    actCut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_X));
    actPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    // A line edit of the window (the F_CPU box) keeps its own clipboard keys.
    auto lineEdit = [] { return qobject_cast<QLineEdit *>(QApplication::focusWidget()); };
    connect(actCopy, &QAction::triggered, this, [this, lineEdit] {
        if (QLineEdit *le = lineEdit())
            le->copy();
        else
            Editor->copySelection();
    });
    connect(actCut, &QAction::triggered, this, [this, lineEdit] {
        if (QLineEdit *le = lineEdit())
            le->cut();
        else
            Editor->cutSelection();
    });
    connect(actPaste, &QAction::triggered, this, [this, lineEdit] {
        if (QLineEdit *le = lineEdit())
            le->paste();
        else
            Editor->pasteClipboard();
    });
    // Copy with highlighting has no line-edit branch: it always goes to the editor.
    connect(actCopyHL, &QAction::triggered, this, [this] { Editor->CopyWithSyntax(); });

    // ShowFind(false) opens plain Find, and ShowFind(true) opens Find with its replace part.
    actFind = edit->addAction(tr("Find"), QKeySequence(Qt::CTRL | Qt::Key_F), this, [this] { Editor->ShowFind(false); });
    actReplace = edit->addAction(tr("Find && Replace"), QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] { Editor->ShowFind(true); });
    actDeleteLine = edit->addAction(tr("Delete current line "), QKeySequence(Qt::CTRL | Qt::Key_Y), this, [this] { Editor->deleteLine(); });
    actComment = edit->addAction(tr("Comment/Uncomment line  Ctrl+/"), QKeySequence(Qt::CTRL | Qt::Key_Slash), this,
                                 [this] { Editor->CommentUncomment(); });
    actPrint = edit->addAction(tr("Print"), QKeySequence(Qt::CTRL | Qt::Key_P), this, [this] { Editor->PrintClick(); });
    actPrint->setEnabled(false);

    settings->addSeparator();
    mnuFontSize = settings->addAction(tr("Font size"), this, [this] { Editor->FontSizeClick(); });
    // The triggered signal pushes each toggle to the editor at once. The codeFolding lambda in the
    // Parts only reads the current state when the editor asks for it.
    connect(Prefs->mnuCodeFolding, &QAction::triggered, this, [this](bool on) { Editor->setCodeFolding(on); });
}
