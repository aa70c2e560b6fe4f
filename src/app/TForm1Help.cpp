// Register help (F1 and the editor's context menu) and the tool bar's icons.
#include "TForm1.h"

#include "Datasheet.h"
#include "DatasheetDownload.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "PdfViewWindow.h"
#include "RegisterHelp.h"
#include "Settings.h"
#include "TvTools.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <utility>

namespace {

// How long a register help answer stays in the status bar.
constexpr int kStatusMs = 10000;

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

QIcon svgIcon(const char *name)
{
    return QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
}

// The FW icon on an amber plate: the blink that points at the version stamp after start.
QIcon litIcon(const QIcon &icon, const QSize &size)
{
    QPixmap pm(size * 2);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xFF, 0xC0, 0x00));
    p.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), 4, 4);
    icon.paint(&p, QRect(QPoint(0, 0), size));
    p.end();
    return QIcon(pm);
}

} // namespace

// The icons live in this static library; a program linking it only keeps them when asked to.
static void initToolbarIcons()
{
    Q_INIT_RESOURCE(icons);
}

void TForm1::createRegisterHelp()
{
    actRegisterHelp = new QAction(tr("Register help"), this);
    actRegisterHelp->setObjectName(QStringLiteral("actRegisterHelp"));
    actRegisterHelp->setShortcut(QKeySequence(Qt::Key_F1));
    actRegisterHelp->setToolTip(QStringLiteral(" Register help  ( F1 ) "));
    connect(actRegisterHelp, &QAction::triggered, this, &TForm1::RegisterHelpExecute);
    addAction(actRegisterHelp);
    if (m_editMenu) {
        m_editMenu->addSeparator();
        m_editMenu->addAction(actRegisterHelp);
    }

    auto *hook = new RegisterHelpMenuHook(this, [this](const QString &word) { ShowRegisterHelp(word); });
    // Every editor that comes to the front gets the menu item; a new tab always does.
    connect(Editor->PageControl1, &QTabWidget::currentChanged, hook, [this, hook](int index) {
        if (EditorTab *e = Editor->editorAt(index))
            hook->watch(e);
    });
}

void TForm1::RegisterHelpExecute()
{
    EditorTab *e = Editor->editorAt(Editor->PageControl1->currentIndex());
    if (!e || e->isListing()) {
        statusBar()->showMessage(tr("Put the caret on a register or bit name in an editor tab"), kStatusMs);
        return;
    }
    int line = 0, index = 0;
    e->getCursorPosition(&line, &index);
    ShowRegisterHelp(e->wordAtLineIndex(line, index));
}

QString TForm1::RegisterHeaderFolder()
{
    // Asking the compiler for its folders starts a process: once per toolchain is enough.
    if (m_registerHeadersOf != Toolchain.AvrGccBinDir || m_registerHeaders.isEmpty()) {
        m_registerHeadersOf = Toolchain.AvrGccBinDir;
        m_registerHeaders = Toolchain::LibraryHeaderFolder(Toolchain.AvrGccBinDir);
    }
    return m_registerHeaders;
}

void TForm1::ShowRegisterHelp(const QString &word)
{
    const QString name = word.trimmed();
    auto status = [this](const QString &text) { statusBar()->showMessage(text, kStatusMs); };
    if (name.isEmpty()) {
        status(tr("Put the caret on a register or bit name in an editor tab"));
        return;
    }
    if (McuName().isEmpty()) {
        status(tr("Choose the chip first: %1 is looked up in its datasheet").arg(name));
        return;
    }
    const QString include = RegisterHeaderFolder();
    if (include.isEmpty()) {
        status(tr("No avr-gcc headers were found, so %1 cannot be looked up").arg(name));
        return;
    }
    // A word that is no register never fetches a datasheet.
    const QString notName = RegisterHelp::CheckName(include, McuName(), name);
    if (!notName.isEmpty()) {
        status(notName);
        return;
    }
    const QString folder = DataDir + QStringLiteral("ucPDF");
    const Datasheet::Decision d = Datasheet::Decide(McuName(), folder, m_settings->stringValue(Setting::DownloadServer));
    switch (d.action) {
    case Datasheet::Action::Nothing:
        status(tr("No datasheet is known for %1").arg(McuName()));
        return;
    case Datasheet::Action::Download:
        DownloadForRegisterHelp(d.url, d.path, name);
        return;
    case Datasheet::Action::Show:
        break;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const RegisterHelp::Answer a =
        RegisterHelp::Lookup(include, McuName(), d.path, name, DataDir + QStringLiteral("register_pages.ini"));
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

void TForm1::DownloadForRegisterHelp(const QUrl &url, const QString &path, const QString &word)
{
    // Its own downloader: the PDF button's one opens the datasheet at its start page when done.
    if (!m_helpDownload) {
        m_helpDownload = new DatasheetDownload(this);
        connect(m_helpDownload, &DatasheetDownload::progress, this,
                [this](qint64 got, qint64 total) { downloadProgress(m_helpDownload, got, total); });
        connect(m_helpDownload, &DatasheetDownload::finished, this, [this](bool ok, const QString &pathOrError) {
            closeDownloadDialog(m_helpDownload);
            const QString pending = std::exchange(m_helpPendingWord, QString());
            if (ok)
                ShowRegisterHelp(pending);
            else if (pathOrError != QLatin1String("cancelled"))
                ShowMessageBox(pathOrError, QStringLiteral("Error"), Prompt::Error);
        });
    }
    if (m_helpDownload->running() || (WebCopy2 && WebCopy2->running())) {
        statusBar()->showMessage(tr("The datasheet of %1 is still being downloaded").arg(McuName()), kStatusMs);
        return;
    }
    m_helpPendingWord = word;
    statusBar()->showMessage(tr("Downloading the datasheet of %1 ...").arg(McuName()), kStatusMs);
    QDir().mkpath(QFileInfo(path).absolutePath());
    m_helpDownload->setStallTimeout(DownloadStallMs);
    if (url.isValid())
        showDownloadDialog(m_helpDownload, QFileInfo(path).fileName(), [this] { m_helpDownload->cancel(); });
    m_helpDownload->start(url, path);
}

void TForm1::applyToolbarIcons()
{
    auto *bar = findChild<QToolBar *>(QStringLiteral("tbProgramming"));
    if (!bar)
        return;
    initToolbarIcons();
    bar->setIconSize(QSize(24, 24));
    // Icons only: the bar also holds the chip, clock and programmer boxes and must fit beside
    // them; every button says what it does, with its key, in its tool tip.
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    struct Item {
        QAction *action;
        const char *icon;
        QString tip; // empty: the tool tip the action already has
    };
    const Item items[] = {
        {actNewProject, "new-project", QString()},
        {actOpen, "open", QStringLiteral(" Open project  ( Ctrl+O ) ")},
        {actBuild, "build", QStringLiteral(" Build  ( F7 ) ")},
        {actBuildAndUpload, "build-upload", QStringLiteral(" Build & Upload  ( F12 ) ")},
        {actUpload, "upload", QString()},
        {actFW, "firmware", QStringLiteral(" FW: Generate TvBuild Files ")},
        {actCheckMcu, "check-mcu", QString()},
        {actReset, "reset", QString()},
        {actStop, "stop", QString()},
        {actBlsSettings, "bls-settings", QString()}, // its button shows the action
    };
    for (const Item &i : items) {
        if (!i.action)
            continue;
        i.action->setIcon(svgIcon(i.icon));
        if (!i.tip.isEmpty())
            i.action->setToolTip(i.tip);
    }
    m_fwIcon = actFW->icon();
    m_fwIconLit = litIcon(m_fwIcon, bar->iconSize());

    // Buttons the bar holds as widgets keep their own style; the terminal shows its port name.
    struct Button {
        const char *objectName;
        const char *icon;
        Qt::ToolButtonStyle style;
        QString tip; // set only when the button has none
    };
    const Button buttons[] = {
        {"btnPutty", "terminal", Qt::ToolButtonTextBesideIcon, QStringLiteral(" Serial terminal (putty) on the target's port ")},
        {"btnPuttyPort", "port", Qt::ToolButtonIconOnly, QString()},
        {"btnDatasheet", "datasheet", Qt::ToolButtonIconOnly, QStringLiteral("Download / Open PDF")},
        {"btnBlsSettings", "bls-settings", Qt::ToolButtonIconOnly, QString()},
    };
    for (const Button &b : buttons) {
        auto *button = bar->findChild<QToolButton *>(QLatin1String(b.objectName));
        if (!button)
            continue;
        button->setIcon(svgIcon(b.icon));
        button->setIconSize(bar->iconSize());
        button->setToolButtonStyle(b.style);
        if (button->toolTip().isEmpty() && !b.tip.isEmpty())
            button->setToolTip(b.tip);
    }
}
