// The editor area: the tabs and what works on them, the Edit menu's commands, completion's
// attachment and Format.
#include "EditorArea.h"

#include "CMemoStyler.h"
#include "CodePage.h"
#include "ConsoleOutput.h"
#include "EditorCompletion.h"
#include "EditorTab.h"
#include "ExternalTools.h"
#include "FindDialog.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "Settings.h"
#include "TvTools.h"

#include <Qsci/qsciprinter.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

std::function<bool(QPrinter *)> EditorArea::PrintSetup = [](QPrinter *printer) {
    QPrintDialog dialog(printer, QApplication::activeWindow());
    return dialog.exec() == QDialog::Accepted;
};

namespace {
const QStringList OpenableExtensions = {"C", "H", "S", "LSS", "TXT", "HEX", "MAP", "EEP", "BAT", "BIN", "O", "D", "ELF",
                                        "JPG", "PNG", "BMP"};
bool isPicture(const QString &ext)
{
    return ext == QLatin1String("JPG") || ext == QLatin1String("PNG") || ext == QLatin1String("BMP");
}
QString pathOf(QWidget *w)
{
    if (auto *e = qobject_cast<EditorTab *>(w))
        return e->filePath();
    if (auto *p = qobject_cast<PictureTab *>(w))
        return p->filePath();
    return QString();
}
} // namespace

EditorArea::EditorArea(const Parts &parts, QWidget *window)
    : QObject(window), m_parts(parts), Project(parts.project), Console(parts.console), m_window(window)
{
    m_box = new QWidget(window);
    auto *layout = new QVBoxLayout(m_box);
    layout->setContentsMargins(0, 0, 0, 0);
    edProjName = new QLabel(QStringLiteral("..."), m_box);
    edProjName->setObjectName(QStringLiteral("edProjName"));
    edProjName->setTextFormat(Qt::PlainText);
    btnReveal = new QToolButton(m_box);
    btnReveal->setText(QStringLiteral("..."));
    connect(btnReveal, &QToolButton::clicked, this, [this] {
        // Opens the file's folder in the desktop's file manager.
        if (m_pathLine != QLatin1String("..."))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(m_pathLine).absolutePath()));
    });
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(edProjName, 1);
    pathRow->addWidget(btnReveal);
    PageControl1 = new QTabWidget(m_box);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setTabsClosable(true);
    connect(PageControl1, &QTabWidget::tabCloseRequested, this, &EditorArea::CloseTab);
    connect(PageControl1, &QTabWidget::currentChanged, this, &EditorArea::TabSwitched);
    // A tab's own menu: Save As for the file it shows, in front or not.
    TabPopup = new QMenu(PageControl1);
    mnuTabSaveAs = TabPopup->addAction(tr("Save As..."));
    PageControl1->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(PageControl1->tabBar(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        EditorTab *e = editorAt(PageControl1->tabBar()->tabAt(pos));
        if (!e)
            return;
        m_popupTab = e;
        mnuTabSaveAs->setEnabled(!e->isListing());
        TabPopup->popup(PageControl1->tabBar()->mapToGlobal(pos));
    });
    connect(mnuTabSaveAs, &QAction::triggered, this, [this] {
        if (m_popupTab)
            SaveTabAs(m_popupTab);
    });
    layout->addLayout(pathRow);
    layout->addWidget(PageControl1);

    Completion = new EditorCompletion(Project, parts.toolchain, PageControl1, window);

    // Format works on the tab in front when it is a text editor.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] {
        auto *e = qobject_cast<EditorTab *>(PageControl1->currentWidget());
        m_parts.format->setEnabled(e && !e->isListing() && !e->isReadOnly());
    });

    TmrRefreshFiles.setInterval(1000);
    connect(&TmrRefreshFiles, &QTimer::timeout, this, &EditorArea::RefreshFiles);
    TmrRefreshFiles.start();
}

EditorArea::~EditorArea()
{
    // The find dialogs give Paste its shortcut back as they go.
    delete m_find;
    delete m_replace;
}

EditorTab *EditorArea::editorAt(int index) const
{
    return qobject_cast<EditorTab *>(PageControl1->widget(index));
}

bool EditorArea::hasUnsavedTabs() const
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i); e && e->changeState == 1)
            return true;
    }
    return false;
}

void EditorArea::UpdateSaveAllEnabled()
{
    m_parts.saveAll->setEnabled(hasUnsavedTabs());
}

QString EditorArea::TabCaption(const QString &path) const
{
    const QString name = QFileInfo(path).fileName();
    const int width = PageControl1->tabBar()->width() > 0 ? PageControl1->width() / qMax(1, PageControl1->count()) : 200;
    const int available = qMin(width, 200) - 40;
    if (QFontMetrics(PageControl1->tabBar()->font()).horizontalAdvance(name) > available)
        return name.left(10) + QStringLiteral("...");
    return name;
}

void EditorArea::refreshCaption(int index)
{
    const QString path = pathOf(PageControl1->widget(index));
    if (path.isEmpty())
        return;
    QString caption = TabCaption(path);
    if (EditorTab *e = editorAt(index); e && e->changeState == 1)
        caption.prepend(QLatin1Char('*'));
    PageControl1->setTabText(index, caption);
    PageControl1->setTabToolTip(index, path);
}

void EditorArea::ApplyEditorSettings(EditorTab *tab)
{
    QFont f(QStringLiteral("Courier New"), EditorFontSize);
    f.setStyleHint(QFont::TypeWriter);
    if (tab->styler()) {
        for (int s = 0; s < CMemoStyler::StyleCount; ++s) {
            QFont sf = tab->styler()->font(s);
            sf.setPointSize(EditorFontSize);
            tab->styler()->setFont(sf, s);
        }
    }
    tab->setFont(f);
    tab->setMarginsFont(f);
    tab->applyTheme(m_parts.dark());
}

// Files with other suffixes are refused and return false. Print is turned off first and on again
// only for a newly opened text tab that is not a listing. An already open file is brought to front
// instead of opened twice.
bool EditorArea::OpenFileInEditor(const QString &path)
{
    m_parts.print->setEnabled(false);
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (!OpenableExtensions.contains(ext))
        return false;
    // Paths compare as the file system compares them: uart.c and Uart.c are two files here.
    int known = -1;
    // The loop stops at the first tab whose path matches, and only when OpenFiles also lists the
    // path.
    for (int i = 0; i < PageControl1->count() && known < 0; ++i) {
        if (OpenFiles.contains(path, Paths::fileNameCase()) && pathOf(PageControl1->widget(i)).compare(path, Paths::fileNameCase()) == 0)
            known = i;
    }
    if (known >= 0) {
        PageControl1->setCurrentIndex(known);
        PageControl1->widget(known)->setFocus();
    } else if (isPicture(ext)) {
        auto *pic = new PictureTab(PageControl1);
        QString error;
        const int index = PageControl1->addTab(pic, TabCaption(path));
        PageControl1->setTabToolTip(index, path);
        // removeAll then append keeps one entry per path, with the newest file at the end.
        OpenFiles.removeAll(path);
        OpenFiles.append(path);
        PageControl1->setCurrentIndex(index);
        if (!pic->load(path, &error))
            Console->note(tr("Cannot show %1: %2").arg(QDir::toNativeSeparators(path), error));
        showPath(path);
        return true;
    } else {
        auto *tab = new EditorTab(PageControl1);
        QString error;
        // utf8 is read once, so the load and the note about the code page use the same choice.
        const bool utf8 = m_parts.utf8();
        const bool loaded = tab->load(path, utf8, &error);
        ApplyEditorSettings(tab);
        Completion->AttachCompletion(tab, EditorFontSize);
        const int index = PageControl1->addTab(tab, TabCaption(path));
        PageControl1->setTabToolTip(index, path);
        OpenFiles.removeAll(path);
        OpenFiles.append(path);
        // CurrentEditor is set here as well as in TabSwitched, because setCurrentIndex only emits
        // currentChanged when the index differs.
        CurrentEditor = tab;
        PageControl1->setCurrentIndex(index);
        if (!loaded) {
            // The tab stays, empty and untouched on disk, so nothing is written over.
            tab->setReadOnly(true);
            ShowMessageBox(tr("Cannot read %1\n%2").arg(QDir::toNativeSeparators(path), error), QStringLiteral("Error"), Prompt::Error);
        } else if (tab->nulOffset() >= 0) {
            Console->note(tr("%1 holds a NUL byte at offset %2: it is open read-only, so no byte of it is lost.")
                                          .arg(QFileInfo(path).fileName())
                                          .arg(tab->nulOffset()));
        } else if (utf8 && tab->readInCodePage()) {
            Console->note(tr("%1 is not UTF-8: it was read as %2 and will be saved as UTF-8.")
                                          .arg(QFileInfo(path).fileName(), CodePage::nameOf(IniFile::legacyCodePage())));
        }
        // Listing tabs get no textChanged link, so they can never turn modified or ask to be
        // saved.
        if (!tab->isListing()) {
            if (m_parts.codeFolding())
                tab->setCodeFolding(true);
            connect(tab, &QsciScintilla::textChanged, this, [this, tab] { EditorModified(tab); });
            tab->setFocus();
            m_parts.print->setEnabled(true);
        }
    }
    // Format stays off until the formatter is part of the program.
    for (QAction *a : {m_parts.copy, m_parts.copyHL, m_parts.cut, m_parts.paste})
        a->setEnabled(true);
    // The path line follows whatever tab is in front after the call, which is the opened or
    // re-selected file.
    showPath(pathOf(PageControl1->currentWidget()));
    return true;
}

// A tab is marked modified only on its first edit after a load or save (state 0 to 1). State -1,
// set for the build stamp source, never turns into 1. The first edit also clears the build's
// markers from the tab.
void EditorArea::EditorModified(EditorTab *tab)
{
    if (tab->changeState != 0)
        return;
    tab->changeState = 1;
    // The caption shows the document's state; it is never read back for it.
    refreshCaption(PageControl1->indexOf(tab));
    m_parts.saveAll->setEnabled(true);
    tab->markerDeleteAll();
}

// Writes the tab to its own file. On success the tab is clean again; on failure *failure gets a
// reason and the tab stays modified.
bool EditorArea::saveTab(EditorTab *tab, QString *failure)
{
    // A file gone from disk is not written again under its old name: the user says where.
    if (tab->fileVanished()) {
        if (SaveTabAs(tab, failure))
            return true;
        // The reason is filled in only when SaveTabAs left it empty, as it does when the user
        // cancels the dialog.
        if (failure && failure->isEmpty())
            *failure = tr("the file is gone from disk (deleted or renamed outside Torvane) and no other place was chosen for it");
        return false;
    }
    QString error;
    if (!tab->save(m_parts.utf8(), &error)) {
        ShowMessageBox(tr("Cannot save %1\n%2").arg(QDir::toNativeSeparators(tab->filePath()), error), QStringLiteral("Error"),
                       Prompt::Error);
        if (failure)
            *failure = error;
        return false;
    }
    tabSaved(tab);
    return true;
}

// Clears the modified state and refreshes the caption. A path containing tvproj.txt also tells the
// window to reread the project file.
void EditorArea::tabSaved(EditorTab *tab)
{
    tab->changeState = 0;
    if (tab->filePath().contains(QLatin1String("tvproj.txt")))
        Q_EMIT projectFileSaved();
    refreshCaption(PageControl1->indexOf(tab));
    if (m_parts.codeFolding())
        tab->setCodeFolding(true);
}

// Refuses null, listing and foreign tabs. Picking the tab's own path while the file still exists
// is a plain save. Picking a file open in another tab is refused.
bool EditorArea::SaveTabAs(EditorTab *tab, QString *failure)
{
    if (!tab || tab->isListing() || PageControl1->indexOf(tab) < 0)
        return false;
    const QString old = tab->filePath();
    // The watcher waits while the user chooses, so the tab's file is not reloaded under the question.
    const QPointer<EditorTab> alive(tab); // the dialog runs events: the tab may be closed meanwhile
    // The earlier pause is restored, not simply cleared, so a pause the build set stays in force
    // after the dialog.
    const bool paused = m_watcherPaused;
    m_watcherPaused = true;
    const QString chosen = SaveFileDialog(QStringLiteral("Save As"), old,
                                          QStringLiteral("C files (*.c *.h *.S);;Text files (*.txt);;All files (*)"));
    m_watcherPaused = paused;
    // Escape: nothing is written and the tab keeps its text and its changes.
    if (chosen.isEmpty() || !alive || PageControl1->indexOf(tab) < 0)
        return false;
    // The chosen name is made absolute and cleaned, so editorOf and samePath compare like with
    // like.
    const QString path = QDir::cleanPath(QFileInfo(chosen).absoluteFilePath());
    // When the old file has vanished, the same path goes through saveAs below, which writes the
    // file there again.
    if (Paths::samePath(path, old) && !tab->fileVanished())
        return saveTab(tab, failure);
    // Two tabs of one file would each write their own text over the other's.
    if (EditorTab *other = editorOf(path); other && other != tab) {
        ShowMessageBox(QStringLiteral("File  [  ") + QFileInfo(path).fileName()
                           + QStringLiteral("  ] is open in another tab: close that tab first or choose another name. "),
                       QStringLiteral("Warning"), Prompt::Warning);
        if (failure)
            *failure = tr("%1 is open in another tab").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QString error;
    if (!tab->saveAs(path, m_parts.utf8(), &error)) {
        ShowMessageBox(tr("Cannot save %1\n%2").arg(QDir::toNativeSeparators(path), error), QStringLiteral("Error"), Prompt::Error);
        if (failure)
            *failure = error;
        return false;
    }
    // Both the old and the new path are dropped before the new one is appended, so OpenFiles holds
    // the new path exactly once.
    OpenFiles.removeAll(old);
    OpenFiles.removeAll(path);
    OpenFiles.append(path);
    tabSaved(tab);
    // The index is looked up again because the dialog ran events and the tabs may have moved.
    const int index = PageControl1->indexOf(tab);
    refreshCaption(index);
    // The path line and the explorer follow only when the renamed tab is in front.
    if (PageControl1->currentIndex() == index) {
        showPath(path);
        Q_EMIT tabShown(path);
    }
    UpdateSaveAllEnabled();
    return true;
}

void EditorArea::SaveAsClick()
{
    if (auto *e = qobject_cast<EditorTab *>(PageControl1->currentWidget()))
        SaveTabAs(e);
}

// Only tabs in state 1 are saved; binary-extension files are skipped. A failed tab does not stop
// the others from being saved.
bool EditorArea::SaveAllTabs(QStringList *failures)
{
    bool ok = true;
    for (int i = 0; i < PageControl1->count(); ++i) {
        EditorTab *e = editorAt(i);
        if (!e || e->changeState != 1 || EditorTab::isBinaryExtension(e->filePath()))
            continue;
        // A tab that could not be saved stays modified, so its work is not taken for saved.
        QString why;
        if (!saveTab(e, &why)) {
            ok = false;
            if (failures)
                failures->append(tr("%1: %2").arg(QDir::toNativeSeparators(e->filePath()), why));
        }
    }
    UpdateSaveAllEnabled();
    return ok;
}

// The last remaining tab and the About tab are refused with a warning box. A modified text tab
// asks Yes/No/Cancel before it goes. Binary-extension tabs close without a question.
void EditorArea::CloseTab(int index)
{
    QWidget *w = PageControl1->widget(index);
    if (!w)
        return;
    if (PageControl1->count() == 1 || w == AboutTab) {
        ShowMessageBox(QStringLiteral("Tej zakładki nie da się zamknąć"), QStringLiteral(" OSTRZEŻENIE"), Prompt::Warning);
        return;
    }
    const QString path = pathOf(w);
    if (auto *e = qobject_cast<EditorTab *>(w); e && !EditorTab::isBinaryExtension(path)) {
        // The watcher waits while the question is open, so the file is not reloaded under it.
        m_watcherPaused = true;
        if (e->changeState == 1) {
            // Cancel (Escape, the dialog's close box) keeps the tab: only No gives the edit up.
            const int answer = ShowMessageBox(QStringLiteral("File  [  ") + QFileInfo(path).fileName() + QStringLiteral("  ] is changed, Save it ? "),
                                              QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No | Prompt::Cancel);
            // The tab stays when Yes is chosen but saving fails, or when the answer is neither Yes
            // nor No.
            if ((answer == Prompt::Yes && !saveTab(e)) || (answer != Prompt::Yes && answer != Prompt::No)) {
                m_watcherPaused = false;
                return; // not saved: the tab stays open with its work
            }
        }
        m_watcherPaused = false;
        // The state is reset so the tab's removal is not counted as unsaved work by hasUnsavedTabs
        // or Save All.
        e->changeState = 0;
    }
    OpenFiles.removeAll(path);
    if (CurrentEditor == w)
        CurrentEditor = nullptr;
    PageControl1->removeTab(index);
    // Deletion is deferred to the event loop, because the call can come from the tab bar's own
    // close signal.
    w->deleteLater();
    UpdateSaveAllEnabled();
    m_parts.print->setEnabled(false);
}

// On each timer tick, every text tab's disk time is compared with the time it last saw; a
// difference means the file changed or went away. Nothing runs while the watcher is paused.
void EditorArea::RefreshFiles()
{
    if (m_watcherPaused)
        return;
    for (int i = 0; i < PageControl1->count(); ++i) {
        EditorTab *e = editorAt(i);
        if (!e)
            continue;
        const qint64 now = EditorTab::diskTime(e->filePath());
        if (now == e->fileTime)
            continue;
        // The new time is stored before any question, so the same change is not reported again on
        // the next tick, even if the user answers No.
        e->fileTime = now;
        if (now == -1) {
            // Deleted, renamed or its folder gone: the tab now holds the only copy of the text.
            // It keeps tracking edits (saving asks where the text goes); nothing to reload.
            Console->note(tr("%1 is gone from disk; its text stays in the tab, and saving it asks where to put it.")
                                          .arg(QDir::toNativeSeparators(e->filePath())));
            continue;
        }
        // The project's tv_build.c is forced to state -1. It then reloads without a question and,
        // because EditorModified only acts on 0, never shows as modified.
        const bool stamp = !Project->folder().isEmpty() && Paths::samePath(e->filePath(), Project->folder() + QStringLiteral("/tv_build.c"));
        if (stamp)
            e->changeState = -1;
        // Reloading over unsaved edits would lose them: ask first. Unmodified tabs (and the
        // generated stamp source) reload as they always did.
        if (e->changeState == 1) {
            // The one-second timer keeps firing while the box is open; the pause makes those ticks
            // return at once.
            m_watcherPaused = true;
            const int answer = ShowMessageBox(QStringLiteral("File  [  ") + QFileInfo(e->filePath()).fileName()
                                                  + QStringLiteral("  ] was changed on disk.\r\nReload it and lose your changes ? "),
                                              QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No);
            m_watcherPaused = false;
            if (answer != Prompt::Yes)
                continue;
        }
        QString error;
        // Reloading turns a modified tab (1) clean (0) but keeps -1 for the stamp source. For
        // example, a stamp tab stays -1 after every reload.
        const int state = e->changeState;
        if (e->reload(m_parts.utf8(), &error)) {
            e->changeState = state == 1 ? 0 : state;
            refreshCaption(i);
            if (!e->isListing())
                e->setCodeFolding(m_parts.codeFolding());
        } else {
            Console->note(tr("Cannot reload %1: %2").arg(QDir::toNativeSeparators(e->filePath()), error));
        }
    }
    UpdateSaveAllEnabled();
}

// Matches by exact string, not by samePath, and removes only the first tab with that path. It
// never asks, because the file is already gone.
void EditorArea::DropDeletedFileTab(const QString &path)
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        QWidget *w = PageControl1->widget(i);
        auto *e = qobject_cast<EditorTab *>(w);
        auto *p = qobject_cast<PictureTab *>(w);
        const QString tabPath = e ? e->filePath() : p ? p->filePath() : QString();
        if (tabPath != path)
            continue;
        OpenFiles.removeAll(path);
        if (e)
            e->changeState = 0;
        if (CurrentEditor == w)
            CurrentEditor = nullptr;
        PageControl1->removeTab(i);
        w->deleteLater();
        break;
    }
    UpdateSaveAllEnabled();
    QWidget *active = PageControl1->currentWidget();
    auto *e = qobject_cast<EditorTab *>(active);
    auto *p = qobject_cast<PictureTab *>(active);
    // The path line falls back to "..." when the tab now in front shows no file.
    showPath(e ? e->filePath() : p ? p->filePath() : QStringLiteral("..."));
}

// A tab without a file, such as About, shows "..." and emits an empty path; it also turns Print
// off. A text tab becomes CurrentEditor, and any open find dialog is attached to it.
void EditorArea::TabSwitched(int index)
{
    QWidget *w = PageControl1->widget(index);
    const QString path = pathOf(w);
    showPath(path.isEmpty() ? QStringLiteral("...") : path);
    Q_EMIT tabShown(path);
    auto *e = qobject_cast<EditorTab *>(w);
    if (!e) {
        m_parts.print->setEnabled(false);
        return;
    }
    CurrentEditor = e;
    if (!e->isListing())
        e->setCodeFolding(m_parts.codeFolding());
    for (FindDialog *d : {m_find.data(), m_replace.data()}) {
        if (d)
            d->attach(e);
    }
}

void EditorArea::CommentUncomment()
{
    if (CurrentEditor && !CurrentEditor->isReadOnly())
        CurrentEditor->toggleComment();
}

// The HTML flavour comes from selectionAsHtml. The plain text is the selection, or the whole text
// when nothing is selected. The clipboard takes ownership of the mime data.
void EditorArea::CopyWithSyntax()
{
    if (!CurrentEditor)
        return;
    auto *mime = new QMimeData;
    mime->setHtml(CurrentEditor->selectionAsHtml());
    mime->setText(CurrentEditor->hasSelectedText() ? CurrentEditor->selectedText() : CurrentEditor->text());
    QApplication::clipboard()->setMimeData(mime);
}

void EditorArea::ShowFind(bool replace)
{
    if (!CurrentEditor)
        return;
    // d is a reference to the member, so assigning it fills m_find or m_replace. The QPointer goes
    // null again when WA_DeleteOnClose deletes a closed dialog.
    QPointer<FindDialog> &d = replace ? m_replace : m_find;
    if (!d) {
        d = new FindDialog(replace, m_window);
        d->setAttribute(Qt::WA_DeleteOnClose);
        // While the dialog is open, Ctrl+V pastes into it, not into the editor. The window's
        // actions may be gone already when the dialogs go with the window.
        connect(d, &QObject::destroyed, this, [this, replace, paste = QPointer<QAction>(m_parts.paste)] {
            // Ctrl+V returns to Paste only when the other find dialog is not open either.
            if (paste && !(replace ? m_find : m_replace))
                paste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
        });
    }
    // The shortcut is cleared on every showing, since a dialog's closing may have restored it in
    // the meantime.
    m_parts.paste->setShortcut(QKeySequence());
    d->attach(CurrentEditor);
    if (CurrentEditor->hasSelectedText())
        d->findText->setText(CurrentEditor->selectedText());
    d->show();
    d->raise();
}

// Prints the front editor with magnification 0 and 10 mm margins. Nothing is printed when
// PrintSetup is empty or returns false.
void EditorArea::PrintClick()
{
    if (!CurrentEditor)
        return;
    QsciPrinter printer;
    printer.setDocName(QStringLiteral("Torvane PRINT"));
    printer.setCreator(QFileInfo(CurrentEditor->filePath()).fileName());
    printer.setMagnification(0);
    printer.setPageMargins(QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    if (!PrintSetup || !PrintSetup(&printer))
        return;
    printer.printRange(CurrentEditor);
}

// Every text tab gets the new size through ApplyEditorSettings, and the completion list follows
// it. The signal passes the size to the other views.
void EditorArea::setFontSize(int size)
{
    EditorFontSize = size;
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            ApplyEditorSettings(e);
    }
    Completion->setListFontSize(size);
    Q_EMIT fontSizeChanged(size);
}

// Text that is not a number becomes -1, so it falls into the range check. For example, 40 or abc
// shows the error and applies 10. m_settings must have been set through setSettings before this
// runs.
void EditorArea::FontSizeClick()
{
    Prompt::Input in;
    in.caption = tr("Font size");
    in.instruction = QStringLiteral("Get font size:");
    in.footer = QStringLiteral("Font size range 7 - 38 (default 10)");
    in.text = QString::number(EditorFontSize);
    QString text;
    if (!InputQuery(in, &text))
        return;
    bool ok = false;
    int size = text.trimmed().toInt(&ok);
    if (!ok)
        size = -1;
    if (size < 7 || size > 38) {
        ShowMessageBox(QStringLiteral("Invalid font size ! (range: 7-38)"), QStringLiteral(" ERROR"), Prompt::Error);
        size = 10;
    }
    setFontSize(size);
    m_settings->setValue(Setting::FontSize, size);
}

bool EditorArea::OpenConsoleLocation(const QString &line)
{
    // "lib/uart.c:12:5: error: ..." as the compiler writes it: a file, a line, maybe a column.
    static const QRegularExpression rx(QStringLiteral("^\\s*(.+?):(\\d+):(?:\\d+:)?\\s*(?:fatal error|error|warning|note)?"));
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch() || Project->folder().isEmpty())
        return false;
    const QString file = m.captured(1).trimmed();
    const QString path = QDir::isAbsolutePath(file) ? file : JoinProjectPath(Project->folder(), file);
    if (!QFileInfo(path).isFile() || !OpenFileInEditor(path))
        return false;
    const int lineNo = m.captured(2).toInt();
    if (EditorTab *tab = qobject_cast<EditorTab *>(PageControl1->currentWidget()); tab && lineNo > 0) {
        tab->setCursorPosition(lineNo - 1, 0);
        tab->ensureLineVisible(lineNo - 1);
        tab->setFocus();
    }
    return true;
}

// Finds the text tab showing path, compared as the file system compares names; returns null when
// none does.
EditorTab *EditorArea::editorOf(const QString &path) const
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i); e && Paths::samePath(e->filePath(), path))
            return e;
    }
    return nullptr;
}

// Only state 1 is reset; the stamp source's -1 is left as it is.
void EditorArea::DropChanges()
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i); e && e->changeState == 1)
            e->changeState = 0;
    }
    m_parts.saveAll->setEnabled(false);
}

// Removes every tab without any question. The About tab is only taken out, not deleted, so
// ShowAboutTab can add it back.
void EditorArea::CloseAllTabs()
{
    m_parts.saveAll->setEnabled(false);
    while (PageControl1->count() > 0) {
        QWidget *w = PageControl1->widget(0);
        PageControl1->removeTab(0);
        if (w != AboutTab)
            w->deleteLater();
    }
    OpenFiles.clear();
    CurrentEditor = nullptr;
    showPath(QStringLiteral("..."));
    for (QAction *a : {m_parts.copy, m_parts.copyHL, m_parts.cut, m_parts.paste, m_parts.format})
        a->setEnabled(false);
}

// m_pathLine is what the reveal button opens. It ignores "..." and otherwise opens the folder of
// this text.
void EditorArea::showPath(const QString &text)
{
    m_pathLine = text;
    edProjName->setText(text);
}

void EditorArea::focusTabs()
{
    PageControl1->setFocus();
}

// The About tab is built once and added again whenever it is not in the tab widget.
void EditorArea::ShowAboutTab(const QString &version)
{
    if (!AboutTab) {
        AboutTab = new QWidget(PageControl1);
        auto *l = new QVBoxLayout(AboutTab);
        auto *title = new QLabel(QStringLiteral("<h2>Torvane</h2><p>ver. %1</p>").arg(version), AboutTab);
        title->setAlignment(Qt::AlignCenter);
        l->addWidget(title);
    }
    if (PageControl1->indexOf(AboutTab) < 0)
        PageControl1->addTab(AboutTab, tr("About"));
}

// The widget is kept, so a later ShowAboutTab reuses it.
void EditorArea::RemoveAboutTab()
{
    const int i = PageControl1->indexOf(AboutTab);
    if (i >= 0)
        PageControl1->removeTab(i);
}

void EditorArea::clearMarkers()
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            e->markerDeleteAll();
    }
}

// Only .c and .h files that exist are opened. The marker is set only when the tab now in front is
// that very file. Errors use marker 0; warnings and other kinds use marker 1.
void EditorArea::LocateFirstError(const QList<Diagnostic> &diagnostics)
{
    // From the messages the tools printed, never from the echoes: a source named error_log.c
    // must not stand in for the error.
    const auto e = BuildOutput::LocateFirstError(diagnostics);
    if (!e)
        return;
    // The file the message names, at any depth below the project (or outside it): the marker
    // goes into that file's tab only, never into whichever tab happens to be in front.
    const QString file = QDir::cleanPath(QDir::isAbsolutePath(e->file) ? e->file : JoinProjectPath(Project->folder(), e->file));
    const QString ext = QFileInfo(file).suffix().toUpper();
    if (!QFileInfo(file).isFile() || (ext != QLatin1String("C") && ext != QLatin1String("H")) || !OpenFileInEditor(file))
        return;
    EditorTab *tab = qobject_cast<EditorTab *>(PageControl1->currentWidget());
    // A negative line means the message named no line: the file opens, but no marker is set and
    // the cursor is not moved.
    if (e->line >= 0 && tab && Paths::samePath(tab->filePath(), file)) {
        const int marker = e->kind.toUpper() == QLatin1String("ERROR") ? 0 : 1;
        tab->markerAdd(e->line - 1, marker);
        tab->setCursorPosition(qMax(0, e->line - 1), 0);
        tab->ensureLineVisible(qMax(0, e->line - 1));
    }
    // The summary line is the build session's, already in the console.
}

void EditorArea::copySelection()
{
    if (CurrentEditor)
        CurrentEditor->copy();
}

void EditorArea::cutSelection()
{
    if (CurrentEditor && !CurrentEditor->isReadOnly())
        CurrentEditor->cut();
}

void EditorArea::pasteClipboard()
{
    if (CurrentEditor && !CurrentEditor->isReadOnly())
        CurrentEditor->paste();
}

// Only acts while the editor itself has focus, so the command does nothing when another widget
// holds the keyboard.
void EditorArea::deleteLine()
{
    if (CurrentEditor && CurrentEditor->hasFocus() && !CurrentEditor->isReadOnly())
        CurrentEditor->deleteCurrentLine();
}

// Only the front editor changes here; other tabs take the setting when TabSwitched brings them to
// front.
void EditorArea::setCodeFolding(bool on)
{
    if (CurrentEditor && !CurrentEditor->isListing())
        CurrentEditor->setCodeFolding(on);
}

void EditorArea::applyTheme(bool dark)
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            e->applyTheme(dark);
    }
}

// Runs the AStyle program from dataDir/AStyle/ over the front tab's text. When it fails, the text
// stays as it was and the reason goes to the console. Unchanged output leaves the buffer alone, so
// no empty undo step is added.
void EditorArea::actFormatCodeExecute()
{
    auto *e = qobject_cast<EditorTab *>(PageControl1->currentWidget());
    if (!e || e->isListing() || e->isReadOnly())
        return;
    const QString before = e->text();
    const ExternalTools::FormatResult r =
        ExternalTools::Format(before, m_parts.dataDir() + QStringLiteral("AStyle/") + Paths::exeName(QStringLiteral("AStyle")));
    if (!r.ok) {
        Console->note(tr("Format: %1 - the text is unchanged.").arg(r.error));
        return;
    }
    if (r.text == before)
        return;
    // The cursor goes back to the same line and column numbers, which in reformatted text may lie
    // on different code.
    int line = 0, index = 0;
    e->getCursorPosition(&line, &index);
    // One undo step takes the whole formatting back.
    e->beginUndoAction();
    e->selectAll();
    e->replaceSelectedText(r.text);
    e->endUndoAction();
    e->setCursorPosition(line, index);
}
