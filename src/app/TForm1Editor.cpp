// Editor tabs: opening, change tracking, saving, closing, the file watcher and the Edit menu.
#include "TForm1.h"

#include "ConsolePane.h"

#include "CMemoStyler.h"
#include "CompletionPopup.h"
#include "EditorTab.h"
#include "CodePage.h"
#include "FindDialog.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "ExplorerPane.h"
#include "Settings.h"
#include "Themes.h"
#include "TvTools.h"

#include <Qsci/qsciprinter.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

std::function<bool(QPrinter *)> TForm1::PrintSetup = [](QPrinter *printer) {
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

void TForm1::createEditorActions(QMenu *edit, QMenu *settings)
{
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
        else if (CurrentEditor)
            CurrentEditor->copy();
    });
    connect(actCut, &QAction::triggered, this, [this, lineEdit] {
        if (QLineEdit *le = lineEdit())
            le->cut();
        else if (CurrentEditor && !CurrentEditor->isReadOnly())
            CurrentEditor->cut();
    });
    connect(actPaste, &QAction::triggered, this, [this, lineEdit] {
        if (QLineEdit *le = lineEdit())
            le->paste();
        else if (CurrentEditor && !CurrentEditor->isReadOnly())
            CurrentEditor->paste();
    });
    connect(actCopyHL, &QAction::triggered, this, &TForm1::CopyWithSyntax);

    actFind = edit->addAction(tr("Find"), QKeySequence(Qt::CTRL | Qt::Key_F), this, [this] { ShowFind(false); });
    actReplace = edit->addAction(tr("Find && Replace"), QKeySequence(Qt::CTRL | Qt::Key_R), this, [this] { ShowFind(true); });
    actDeleteLine = edit->addAction(tr("Delete current line "), QKeySequence(Qt::CTRL | Qt::Key_Y), this, [this] {
        if (CurrentEditor && CurrentEditor->hasFocus() && !CurrentEditor->isReadOnly())
            CurrentEditor->deleteCurrentLine();
    });
    actComment = edit->addAction(tr("Comment/Uncomment line  Ctrl+/"), QKeySequence(Qt::CTRL | Qt::Key_Slash), this,
                                 &TForm1::CommentUncomment);
    actPrint = edit->addAction(tr("Print"), QKeySequence(Qt::CTRL | Qt::Key_P), this, &TForm1::PrintClick);
    actPrint->setEnabled(false);

    settings->addSeparator();
    mnuFontSize = settings->addAction(tr("Font size"), this, &TForm1::FontSizeClick);
    connect(mnuCodeFolding, &QAction::triggered, this, [this](bool on) {
        if (CurrentEditor && !CurrentEditor->isListing())
            CurrentEditor->setCodeFolding(on);
    });

    TmrRefreshFiles.setInterval(1000);
    connect(&TmrRefreshFiles, &QTimer::timeout, this, &TForm1::RefreshFiles);
    TmrRefreshFiles.start();
}

EditorTab *TForm1::editorAt(int index) const
{
    return qobject_cast<EditorTab *>(PageControl1->widget(index));
}

bool TForm1::hasUnsavedTabs() const
{
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i); e && e->changeState == 1)
            return true;
    }
    return false;
}

void TForm1::UpdateSaveAllEnabled()
{
    actSaveAll->setEnabled(hasUnsavedTabs());
}

QString TForm1::TabCaption(const QString &path) const
{
    const QString name = QFileInfo(path).fileName();
    const int width = PageControl1->tabBar()->width() > 0 ? PageControl1->width() / qMax(1, PageControl1->count()) : 200;
    const int available = qMin(width, 200) - 40;
    if (QFontMetrics(PageControl1->tabBar()->font()).horizontalAdvance(name) > available)
        return name.left(10) + QStringLiteral("...");
    return name;
}

void TForm1::refreshCaption(int index)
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

void TForm1::ApplyEditorSettings(EditorTab *tab)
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
    tab->applyTheme(mnuDarkTheme->isChecked());
}

bool TForm1::OpenFileInEditor(const QString &path)
{
    actPrint->setEnabled(false);
    const QString ext = QFileInfo(path).suffix().toUpper();
    if (!OpenableExtensions.contains(ext))
        return false;
    // Paths compare as the file system compares them: uart.c and Uart.c are two files here.
    int known = -1;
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
        OpenFiles.removeAll(path);
        OpenFiles.append(path);
        PageControl1->setCurrentIndex(index);
        if (!pic->load(path, &error))
            Console->note(tr("Cannot show %1: %2").arg(QDir::toNativeSeparators(path), error));
        edProjName->setText(path);
        return true;
    } else {
        auto *tab = new EditorTab(PageControl1);
        QString error;
        const bool utf8 = mnuUtf8->isChecked();
        const bool loaded = tab->load(path, utf8, &error);
        ApplyEditorSettings(tab);
        AttachCompletion(tab);
        const int index = PageControl1->addTab(tab, TabCaption(path));
        PageControl1->setTabToolTip(index, path);
        OpenFiles.removeAll(path);
        OpenFiles.append(path);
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
        if (!tab->isListing()) {
            if (mnuCodeFolding->isChecked())
                tab->setCodeFolding(true);
            connect(tab, &QsciScintilla::textChanged, this, [this, tab] { EditorModified(tab); });
            tab->setFocus();
            actPrint->setEnabled(true);
        }
    }
    // Format stays off until the formatter is part of the program.
    for (QAction *a : {actCopy, actCopyHL, actCut, actPaste})
        a->setEnabled(true);
    edProjName->setText(pathOf(PageControl1->currentWidget()));
    return true;
}

void TForm1::EditorModified(EditorTab *tab)
{
    if (tab->changeState != 0)
        return;
    tab->changeState = 1;
    const int index = PageControl1->indexOf(tab);
    if (index >= 0 && !PageControl1->tabText(index).startsWith(QLatin1Char('*')))
        PageControl1->setTabText(index, QLatin1Char('*') + PageControl1->tabText(index));
    actSaveAll->setEnabled(true);
    tab->markerDeleteAll();
}

bool TForm1::saveTab(EditorTab *tab)
{
    QString error;
    if (!tab->save(mnuUtf8->isChecked(), &error)) {
        ShowMessageBox(tr("Cannot save %1\n%2").arg(QDir::toNativeSeparators(tab->filePath()), error), QStringLiteral("Error"),
                       Prompt::Error);
        return false;
    }
    tab->changeState = 0;
    if (tab->filePath().contains(QLatin1String("tvproj.txt")))
        Console->RefreshFwLabel();
    const int index = PageControl1->indexOf(tab);
    if (index >= 0 && PageControl1->tabText(index).startsWith(QLatin1Char('*')))
        PageControl1->setTabText(index, PageControl1->tabText(index).mid(1));
    if (mnuCodeFolding->isChecked())
        tab->setCodeFolding(true);
    return true;
}

bool TForm1::SaveAllTabs()
{
    bool ok = true;
    for (int i = 0; i < PageControl1->count(); ++i) {
        EditorTab *e = editorAt(i);
        if (!e || e->changeState != 1 || EditorTab::isBinaryExtension(e->filePath()))
            continue;
        // A tab that could not be saved stays modified, so its work is not taken for saved.
        if (!saveTab(e))
            ok = false;
    }
    UpdateSaveAllEnabled();
    return ok;
}

void TForm1::CloseTab(int index)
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
        m_watcherPaused = true;
        if (e->changeState == 1) {
            // Cancel (Escape, the dialog's close box) keeps the tab: only No gives the edit up.
            const int answer = ShowMessageBox(QStringLiteral("File  [  ") + QFileInfo(path).fileName() + QStringLiteral("  ] is changed, Save it ? "),
                                              QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No | Prompt::Cancel);
            if ((answer == Prompt::Yes && !saveTab(e)) || (answer != Prompt::Yes && answer != Prompt::No)) {
                m_watcherPaused = false;
                return; // not saved: the tab stays open with its work
            }
        }
        m_watcherPaused = false;
        e->changeState = 0;
    }
    OpenFiles.removeAll(path);
    if (CurrentEditor == w)
        CurrentEditor = nullptr;
    PageControl1->removeTab(index);
    w->deleteLater();
    UpdateSaveAllEnabled();
    actPrint->setEnabled(false);
}

void TForm1::RefreshFiles()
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
        e->fileTime = now;
        if (now == -1) {
            // Deleted, renamed or its folder gone: the tab now holds the only copy of the text.
            // It keeps tracking edits (Save all writes the file again); nothing to reload.
            Console->note(tr("%1 is gone from disk; its text stays in the tab and Save all writes it again.")
                                          .arg(QDir::toNativeSeparators(e->filePath())));
            continue;
        }
        const bool stamp = !ProjectDir().isEmpty() && Paths::samePath(e->filePath(), ProjectDir() + QStringLiteral("/tv_build.c"));
        if (stamp)
            e->changeState = -1;
        // Reloading over unsaved edits would lose them: ask first. Unmodified tabs (and the
        // generated stamp source) reload as they always did.
        if (e->changeState == 1) {
            m_watcherPaused = true;
            const int answer = ShowMessageBox(QStringLiteral("File  [  ") + QFileInfo(e->filePath()).fileName()
                                                  + QStringLiteral("  ] was changed on disk.\r\nReload it and lose your changes ? "),
                                              QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No);
            m_watcherPaused = false;
            if (answer != Prompt::Yes)
                continue;
        }
        QString error;
        const int state = e->changeState;
        if (e->reload(mnuUtf8->isChecked(), &error)) {
            e->changeState = state == 1 ? 0 : state;
            refreshCaption(i);
            if (!e->isListing())
                e->setCodeFolding(mnuCodeFolding->isChecked());
        } else {
            Console->note(tr("Cannot reload %1: %2").arg(QDir::toNativeSeparators(e->filePath()), error));
        }
    }
    UpdateSaveAllEnabled();
}

void TForm1::DropDeletedFileTab(const QString &path)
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
    edProjName->setText(e ? e->filePath() : p ? p->filePath() : QStringLiteral("..."));
}

void TForm1::TabSwitched(int index)
{
    QWidget *w = PageControl1->widget(index);
    const QString path = pathOf(w);
    edProjName->setText(path.isEmpty() ? QStringLiteral("...") : path);
    Explorer->selectFileOf(path);
    auto *e = qobject_cast<EditorTab *>(w);
    if (!e) {
        actPrint->setEnabled(false);
        return;
    }
    CurrentEditor = e;
    if (!e->isListing())
        e->setCodeFolding(mnuCodeFolding->isChecked());
    for (FindDialog *d : {m_find.data(), m_replace.data()}) {
        if (d)
            d->attach(e);
    }
}

void TForm1::CommentUncomment()
{
    if (CurrentEditor && !CurrentEditor->isReadOnly())
        CurrentEditor->toggleComment();
}

void TForm1::CopyWithSyntax()
{
    if (!CurrentEditor)
        return;
    auto *mime = new QMimeData;
    mime->setHtml(CurrentEditor->selectionAsHtml());
    mime->setText(CurrentEditor->hasSelectedText() ? CurrentEditor->selectedText() : CurrentEditor->text());
    QApplication::clipboard()->setMimeData(mime);
}

void TForm1::ShowFind(bool replace)
{
    if (!CurrentEditor)
        return;
    QPointer<FindDialog> &d = replace ? m_replace : m_find;
    if (!d) {
        d = new FindDialog(replace, this);
        d->setAttribute(Qt::WA_DeleteOnClose);
        // While the dialog is open, Ctrl+V pastes into it, not into the editor.
        connect(d, &QObject::destroyed, this, [this, replace] {
            if (!(replace ? m_find : m_replace))
                actPaste->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
        });
    }
    actPaste->setShortcut(QKeySequence());
    d->attach(CurrentEditor);
    if (CurrentEditor->hasSelectedText())
        d->findText->setText(CurrentEditor->selectedText());
    d->show();
    d->raise();
}

void TForm1::PrintClick()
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

void TForm1::setFontSizeEverywhere(int size)
{
    EditorFontSize = size;
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            ApplyEditorSettings(e);
    }
    frmCodeComplete->setListFontSize(size);
    Explorer->setFontSize(size);
    Console->setFontSize(size);
}

void TForm1::FontSizeClick()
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
    setFontSizeEverywhere(size);
    m_settings->setValue(Setting::FontSize, size);
}

bool TForm1::OpenConsoleLocation(const QString &line)
{
    // "lib/uart.c:12:5: error: ..." as the compiler writes it: a file, a line, maybe a column.
    static const QRegularExpression rx(QStringLiteral("^\\s*(.+?):(\\d+):(?:\\d+:)?\\s*(?:fatal error|error|warning|note)?"));
    const QRegularExpressionMatch m = rx.match(line);
    if (!m.hasMatch() || ProjectDir().isEmpty())
        return false;
    const QString file = m.captured(1).trimmed();
    const QString path = QDir::isAbsolutePath(file) ? file : JoinProjectPath(ProjectDir(), file);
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
