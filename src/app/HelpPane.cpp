// The chip's datasheet (the PDF button) and register help (F1 and the editors' context menu).
#include "HelpPane.h"

#include "Datasheet.h"
#include "DatasheetDownload.h"
#include "DownloadDialogs.h"
#include "EditorTab.h"
#include "PdfViewWindow.h"
#include "ProjectSession.h"
#include "RegisterHelp.h"
#include "Settings.h"
#include "Toolchain.h"
#include "TvTools.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <utility>

namespace {

// How long a register help answer stays in the status bar.
constexpr int kStatusMs = 10000;
} // namespace

// Puts "Register help" into an editor's own context menu. QsciScintilla builds its menu inside
// contextMenuEvent, so the event is taken here first and the same standard menu is shown with the
// item added; the editor itself does not need to know about datasheets.
class RegisterHelpMenuHook : public QObject
{
public:
    RegisterHelpMenuHook(QObject *parent, std::function<void(const QString &)> help)
        : QObject(parent), m_help(std::move(help))
    {
    }

    void watch(EditorTab *editor)
    {
        // installEventFilter moves an existing filter to the front instead of adding it twice.
        editor->installEventFilter(this);
        editor->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::ContextMenu)
            return false;
        auto *editor = qobject_cast<EditorTab *>(watched);
        if (!editor && watched->parent())
            editor = qobject_cast<EditorTab *>(watched->parent());
        if (!editor || editor->isListing())
            return false;
        auto *ce = static_cast<QContextMenuEvent *>(event);
        // A click asks about the word under the mouse; the menu key about the word at the caret.
        QString word;
        if (ce->reason() == QContextMenuEvent::Mouse)
            word = editor->wordAtPoint(editor->viewport()->mapFromGlobal(ce->globalPos()));
        if (word.isEmpty()) {
            int line = 0, index = 0;
            editor->getCursorPosition(&line, &index);
            word = editor->wordAtLineIndex(line, index);
        }
        QMenu *menu = editor->createStandardContextMenu();
        if (!menu)
            return false;
        menu->addSeparator();
        QAction *help = menu->addAction(QObject::tr("Register help"));
        help->setObjectName(QStringLiteral("mnuRegisterHelp"));
        help->setShortcut(QKeySequence(Qt::Key_F1));
        help->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the window's F1 does the work
        help->setShortcutVisibleInContextMenu(true);
        help->setEnabled(!word.isEmpty());
        // Queued: the menu closes (and its nested event loop ends) before the viewer opens.
        QObject::connect(help, &QAction::triggered, this, [this, word] {
            QMetaObject::invokeMethod(this, [this, word] { m_help(word); }, Qt::QueuedConnection);
        });
        menu->exec(ce->globalPos());
        delete menu;
        ce->accept();
        return true;
    }

private:
    std::function<void(const QString &)> m_help;
};

HelpPane::HelpPane(const Parts &parts, QToolBar *bar, QWidget *window)
    : QObject(window), m_parts(parts), m_window(window), m_dialogs(new DownloadDialogs(window))
{
    btnDatasheet = new QToolButton(bar);
    btnDatasheet->setObjectName(QStringLiteral("btnDatasheet"));
    btnDatasheet->setText(QStringLiteral("PDF"));
    bar->addWidget(btnDatasheet);
    connect(btnDatasheet, &QToolButton::clicked, this, &HelpPane::OpenDatasheet);
    connect(m_parts.project, &ProjectSession::mcuChanged, this, &HelpPane::SetDatasheetHint);
    m_menuHook = new RegisterHelpMenuHook(this, [this](const QString &word) { ShowRegisterHelp(word); });
}

QString HelpPane::mcuName() const
{
    return m_parts.project->mcuName();
}

void HelpPane::showStatus(const QString &text, int ms)
{
    m_parts.status->showMessage(text, ms);
}

void HelpPane::SetDatasheetHint()
{
    btnDatasheet->setToolTip(QStringLiteral("Download / Open PDF for ") + mcuName() + QStringLiteral(" microcontroller  "));
}

void HelpPane::closeViewer()
{
    if (PdfViewer)
        PdfViewer->close();
}

void HelpPane::attachEditor(EditorTab *editor)
{
    if (editor)
        m_menuHook->watch(editor);
}

void HelpPane::OpenDatasheet()
{
    const QString folder = m_parts.dataDir() + QStringLiteral("ucPDF");
    const Datasheet::Decision d = Datasheet::Decide(mcuName(), folder, m_settings->stringValue(Setting::DownloadServer));
    switch (d.action) {
    case Datasheet::Action::Nothing:
        showStatus(tr("No datasheet is known for %1").arg(mcuName()), 5000);
        return;
    case Datasheet::Action::Show: {
        // A copy damaged on disk would open no viewer at all: said, with a fresh copy offered.
        // The damaged file stays until the new one has arrived whole.
        const QString bad = DatasheetDownload::CheckPdf(d.path);
        if (bad.isEmpty()) {
            ShowPdf(PdfViewer, d.path, d.page);
            return;
        }
        const QString text = tr("The datasheet cannot be opened: %1. Download it again?").arg(bad);
        if (ShowMessageBox(text, QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
            return;
        break;
    }
    case Datasheet::Action::Download:
        break;
    }
    if (!WebCopy2) {
        WebCopy2 = new DatasheetDownload(this);
        connect(WebCopy2, &DatasheetDownload::progress, this,
                [this](qint64 got, qint64 total) { m_dialogs->progress(WebCopy2, got, total); });
        connect(WebCopy2, &DatasheetDownload::finished, this, [this](bool ok, const QString &pathOrError) {
            m_dialogs->close(WebCopy2);
            if (ok)
                OpenDatasheet();
            else if (pathOrError != QLatin1String("cancelled"))
                ShowMessageBox(pathOrError, QStringLiteral("Error"), Prompt::Error);
        });
    }
    if (WebCopy2->running() || (m_helpDownload && m_helpDownload->running()))
        return;
    QDir().mkpath(folder);
    WebCopy2->setStallTimeout(DownloadStallMs);
    if (d.url.isValid())
        m_dialogs->show(WebCopy2, QFileInfo(d.path).fileName(), [this] { WebCopy2->cancel(); });
    WebCopy2->start(d.url, d.path, d.refusal);
}

void HelpPane::RegisterHelpExecute(EditorTab *current)
{
    if (!current || current->isListing()) {
        showStatus(tr("Put the caret on a register or bit name in an editor tab"), kStatusMs);
        return;
    }
    int line = 0, index = 0;
    current->getCursorPosition(&line, &index);
    ShowRegisterHelp(current->wordAtLineIndex(line, index));
}

QString HelpPane::RegisterHeaderFolder()
{
    // Asking the compiler for its folders starts a process: once per toolchain is enough.
    const QString &binDir = m_parts.toolchain->AvrGccBinDir;
    if (m_registerHeadersOf != binDir || m_registerHeaders.isEmpty()) {
        m_registerHeadersOf = binDir;
        m_registerHeaders = Toolchain::LibraryHeaderFolder(binDir);
    }
    return m_registerHeaders;
}

void HelpPane::ShowRegisterHelp(const QString &word)
{
    const QString name = word.trimmed();
    auto status = [this](const QString &text) { showStatus(text, kStatusMs); };
    if (name.isEmpty()) {
        status(tr("Put the caret on a register or bit name in an editor tab"));
        return;
    }
    const QString mcu = mcuName();
    if (mcu.isEmpty()) {
        status(tr("Choose the chip first: %1 is looked up in its datasheet").arg(name));
        return;
    }
    const QString include = RegisterHeaderFolder();
    if (include.isEmpty()) {
        status(tr("No avr-gcc headers were found, so %1 cannot be looked up").arg(name));
        return;
    }
    // A word that is no register never fetches a datasheet.
    const QString notName = RegisterHelp::CheckName(include, mcu, name);
    if (!notName.isEmpty()) {
        status(notName);
        return;
    }
    const QString dataDir = m_parts.dataDir();
    const QString folder = dataDir + QStringLiteral("ucPDF");
    const Datasheet::Decision d = Datasheet::Decide(mcu, folder, m_settings->stringValue(Setting::DownloadServer));
    switch (d.action) {
    case Datasheet::Action::Nothing:
        status(tr("No datasheet is known for %1").arg(mcu));
        return;
    case Datasheet::Action::Download:
        DownloadForRegisterHelp(d, name);
        return;
    case Datasheet::Action::Show:
        break;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const RegisterHelp::Answer a =
        RegisterHelp::Lookup(include, mcu, d.path, name, dataDir + QStringLiteral("register_pages.ini"));
    QApplication::restoreOverrideCursor();
    if (a.page == 0) {
        status(a.status);
        return;
    }
    // A bit says whose it is (PB5: bit 5 of PORTB), and the page marks the name it gives the bit.
    if (!a.info.isEmpty())
        status(a.info);
    ShowPdf(PdfViewer, d.path, a.page, a.mark.isEmpty() ? name : a.mark);
}

void HelpPane::DownloadForRegisterHelp(const Datasheet::Decision &d, const QString &word)
{
    const QUrl &url = d.url;
    const QString &path = d.path;
    // Its own downloader: the PDF button's one opens the datasheet at its start page when done.
    if (!m_helpDownload) {
        m_helpDownload = new DatasheetDownload(this);
        connect(m_helpDownload, &DatasheetDownload::progress, this,
                [this](qint64 got, qint64 total) { m_dialogs->progress(m_helpDownload, got, total); });
        connect(m_helpDownload, &DatasheetDownload::finished, this, [this](bool ok, const QString &pathOrError) {
            m_dialogs->close(m_helpDownload);
            const QString pending = std::exchange(m_helpPendingWord, QString());
            if (ok)
                ShowRegisterHelp(pending);
            else if (pathOrError != QLatin1String("cancelled"))
                ShowMessageBox(pathOrError, QStringLiteral("Error"), Prompt::Error);
        });
    }
    if (m_helpDownload->running() || (WebCopy2 && WebCopy2->running())) {
        showStatus(tr("The datasheet of %1 is still being downloaded").arg(mcuName()), kStatusMs);
        return;
    }
    m_helpPendingWord = word;
    showStatus(tr("Downloading the datasheet of %1 ...").arg(mcuName()), kStatusMs);
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_helpDownload->setStallTimeout(DownloadStallMs);
    if (url.isValid())
        m_dialogs->show(m_helpDownload, QFileInfo(path).fileName(), [this] { m_helpDownload->cancel(); });
    m_helpDownload->start(url, path, d.refusal);
}
