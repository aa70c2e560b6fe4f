// Build, Clean and Build && Upload; the firmware stamp; the size report and the first error.
#include "TForm1.h"

#include "BuildOutput.h"
#include "EditorTab.h"
#include "FirmwareStamp.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ProjectTreeView.h"
#include "Settings.h"
#include "TvTools.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

QWidget *TForm1::createMemoryPanel(QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(QStringLiteral("pnlMemory"));
    panel->setAutoFillBackground(true);
    QPalette pal = panel->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pal.setColor(QPalette::WindowText, Qt::white);
    panel->setPalette(pal);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    lbFwVersion = new QLabel(QStringLiteral("FW ver: "), panel);
    lbFwVersion->setObjectName(QStringLiteral("lbFwVersion"));
    lbFwVersion->setTextFormat(Qt::PlainText);
    layout->addWidget(lbFwVersion);
    // A newcomer meets two figures and two bars per memory: the thick bar and the white figure are
    // the last build, the thin bar and the grey figure the build before it, so both are labelled
    // and every part says in its tool tip what it shows.
    auto small = [panel](const QString &text) {
        auto *l = new QLabel(text, panel);
        QFont f = l->font();
        f.setPointSizeF(f.pointSizeF() * 0.85);
        l->setFont(f);
        l->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
        return l;
    };
    auto row = [&](const QString &caption, const QString &what, QLabel *&size, QLabel *&old, QLabel *&pct, QProgressBar *&bar,
                   QProgressBar *&last, const QColor &fore, const QColor &lastFore) {
        const QString now = tr("%1 used by the last build").arg(what);
        const QString nowPercent = tr("%1 used by the last build, in percent of the chip's %2").arg(what, caption);
        const QString before = tr("%1 used by the previous build").arg(what);
        const QString beforePercent = tr("%1 used by the previous build, in percent of the chip's %2").arg(what, caption);
        auto *title = new QLabel(caption, panel);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        title->setToolTip(now);
        auto *line = new QHBoxLayout;
        line->addWidget(title);
        size = new QLabel(QStringLiteral("0 K"), panel);
        size->setToolTip(now);
        old = new QLabel(QStringLiteral("0 K"), panel);
        old->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
        old->setToolTip(before);
        QLabel *oldCaption = small(tr("previous:"));
        oldCaption->setToolTip(before);
        line->addWidget(size, 1);
        line->addWidget(oldCaption);
        line->addWidget(old);
        layout->addLayout(line);
        bar = new QProgressBar(panel);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setFixedHeight(25);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(fore.name()));
        bar->setToolTip(nowPercent);
        pct = new QLabel(QStringLiteral("0.0 %"), bar);
        pct->setAlignment(Qt::AlignCenter);
        pct->setToolTip(nowPercent);
        auto *barLayout = new QVBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->addWidget(pct);
        layout->addWidget(bar);
        last = new QProgressBar(panel);
        last->setRange(0, 100);
        last->setTextVisible(false);
        last->setFixedHeight(8);
        last->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(lastFore.name()));
        last->setToolTip(beforePercent);
        QLabel *lastCaption = small(tr("previous build"));
        lastCaption->setToolTip(beforePercent);
        auto *lastLine = new QHBoxLayout;
        lastLine->setSpacing(4);
        lastLine->addWidget(lastCaption);
        lastLine->addWidget(last, 1);
        layout->addLayout(lastLine);
    };
    row(QStringLiteral("FLASH"), tr("Program memory (code and constants)"), lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast,
        QColor(0xC1, 0x00, 0x85), QColor(0x00, 0xE6, 0x00));
    row(QStringLiteral("RAM"), tr("RAM for variables (data and bss)"), lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast,
        QColor(0xFF, 0xBA, 0xFF), QColor(0xFF, 0x6A, 0xFF));

    // The FW button blinks for a while after start, to point at the version stamp: its icon sits
    // on an amber plate for half of each second, and whoever stops the timer leaves at most half
    // a second of plate behind.
    tmrFwBlink.setInterval(1000);
    connect(&tmrFwBlink, &QTimer::timeout, this, [this] {
        ++fwBlinkCount;
        actFW->setIcon(m_fwIconLit);
        QTimer::singleShot(500, this, [this] { actFW->setIcon(m_fwIcon); });
        if (fwBlinkCount >= 130)
            tmrFwBlink.stop();
    });
    tmrFwBlink.start();
    return panel;
}

QColor TForm1::consoleColour() const
{
    return mConsole->palette().color(QPalette::Base);
}

void TForm1::RefreshFwLabel()
{
    if (ProjectDir().isEmpty())
        return;
    const FirmwareStamp::Label l = FirmwareStamp::FwLabel(ProjectDir());
    lbFwVersion->setText(l.text);
    lbFwVersion->setToolTip(l.hint);
}

void TForm1::GenerujTvBuild()
{
    const QString c = FirmwareStamp::sourcePath(ProjectDir());
    if (QFileInfo::exists(c)
        && ShowMessageBox(QStringLiteral("Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?"), QStringLiteral(" PYTANIE"),
                          Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    if (!FirmwareStamp::writeLines(c, FirmwareStamp::sourceLines())
        || !FirmwareStamp::writeLines(FirmwareStamp::headerPath(ProjectDir()),
                                      FirmwareStamp::headerLines(McuName(), FCpu(), QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat))))
        ShowMessageBox(tr("Cannot write the stamp files in %1").arg(QDir::toNativeSeparators(ProjectDir())), QStringLiteral("Error"), Prompt::Error);
}

void TForm1::actGenerateTvBuildFilesExecute()
{
    if (ProjectDir().isEmpty())
        return;
    GenerujTvBuild();
    ReadProjectFolder();
    RefreshFwLabel();
    const QString c = FirmwareStamp::sourcePath(ProjectDir());
    if (QFileInfo::exists(c)) {
        OpenFileInEditor(c);
        tmrFwBlink.stop();
        FullRebuildPending = true;
    }
}

BuildOptions TForm1::CurrentBuildOptions() const
{
    BuildOptions o;
    o.binDir = Toolchain.AvrGccBinDir;
    o.warnAsError = mnuWarnAsError->isChecked();
    o.floatSupport = mnuFloat->isChecked();
    o.compileCache = mnuCompileCache->isChecked();
    o.fwPrefixes = mnuFwPrefixes->isChecked();
    o.settingsFile = settingsFile();
    o.userButtons = UserButtonList;
    return o;
}

QList<BuildCommand> TForm1::ComposeBuildCommands(QString *error)
{
    return Builder->compose(CurrentBuildOptions(), error);
}

void TForm1::actBuildExecute()
{
    if (ProjectDir().isEmpty())
        return;
    if (m_building) {
        mConsole->appendPlainText(tr("A build is running: wait for its end before starting another."));
        return;
    }
    // Every build is a full one; the build session empties Release itself.
    FullRebuildPending = false;
    // The window stays live during the build; what would pull the project away under it
    // waits until the build ends.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_watcherPaused = true;
    m_building = true;
    const QList<QAction *> held = {actOpen, actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW};
    QList<bool> wasEnabled;
    for (QAction *a : held) {
        wasEnabled << a->isEnabled();
        a->setEnabled(false);
    }
    mnuRecent->setEnabled(false);
    const auto restore = qScopeGuard([this, held, wasEnabled] {
        QApplication::restoreOverrideCursor();
        m_watcherPaused = false;
        m_building = false;
        for (int i = 0; i < held.size(); ++i)
            held[i]->setEnabled(wasEnabled[i]);
        mnuRecent->setEnabled(!RecentProjectList.entries().isEmpty());
    });
    BuildProgress->setProgress(BuildProgress->prefix(), BuildProgress->value(), QString());
    setUploadEnabled(false);
    UploadAllowed = false;
    const QString selected = TreeView1->currentItem() ? TreeView1->currentItem()->text(0) : QString();
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            e->markerDeleteAll();
    }
    SaveAllTabs();
    BuildMainProject();
    ReadProjectFolder();
    if (!selected.isEmpty())
        SelectTreeNodeByText(TreeView1, selected, true, true);
    BuildProgress->setProgress(QString(), BuildProgress->value(),
                               QStringLiteral("  [ ") + QLocale::system().toString(LastBuild.elapsedMs) + QStringLiteral(" ms ]"));
}

void TForm1::actCleanBuildExecute()
{
    FullRebuildPending = true;
    actBuildExecute();
}

void TForm1::actBuildAndUploadExecute()
{
    actBuildExecute();
    if (UploadAllowed)
        AvrUploadExecute();
}

void TForm1::BuildMainProject()
{
    mConsole->clear();
    BuildProgress->setProgress(QStringLiteral("build "), 0, BuildProgress->suffix());
    BuildFailed = false;
    setConsoleColour(Qt::white);
    const BuildOptions options = CurrentBuildOptions();
    LastBuild = Builder->build(options);
    BuildFailed = LastBuild.failed;
    if (!options.warnAsError && LastBuild.warnings)
        setConsoleColour(QColor(0xFF, 0xFF, 0x00));
    if (!options.warnAsError && LastBuild.errors)
        setConsoleColour(QColor(0xFF, 0xA6, 0xA6));
    AnalyseSizeReport();
    if (BuildFailed) {
        setConsoleColour(Qt::red);
        LocateFirstError();
    }
}

void TForm1::wireBuildSession()
{
    connect(Builder, &BuildSession::console, this, [this](const QString &text) {
        QTextCursor c(mConsole->document());
        c.movePosition(QTextCursor::End);
        c.insertText(text);
        mConsole->verticalScrollBar()->setValue(mConsole->verticalScrollBar()->maximum());
    });
    connect(Builder, &BuildSession::progress, this, [this](int position, int maximum) {
        BuildProgress->setRange(0, qMax(1, maximum));
        BuildProgress->setProgress(BuildProgress->prefix(), position, BuildProgress->suffix());
    });
    connect(Builder, &BuildSession::buildNumberChanged, this, &TForm1::RefreshFwLabel);
    // The tab of tv_build.c must neither save its older text over the new stamp nor take the
    // write for an edit; the file watcher reloads it.
    auto stampTab = [this](const QString &path) -> EditorTab * {
        for (int i = 0; i < PageControl1->count(); ++i) {
            if (EditorTab *e = editorAt(i); e && Paths::samePath(e->filePath(), path))
                return e;
        }
        return nullptr;
    };
    connect(Builder, &BuildSession::stampAboutToChange, this, [stampTab](const QString &path) {
        if (EditorTab *e = stampTab(path))
            e->changeState = -1;
    });
    connect(Builder, &BuildSession::stampChanged, this, [stampTab](const QString &path) {
        if (EditorTab *e = stampTab(path))
            e->changeState = 0;
    });
}

namespace {
// One gauge row: this report beside the previous one, which this report then becomes.
void showGauge(const SizeFigures &f, double &lastBytes, double &lastPercent, QLabel *size, QLabel *old,
               QLabel *percent, QProgressBar *bar, QProgressBar *lastBar)
{
    size->setText(BuildOutput::kiloText(f.bytes));
    percent->setText(BuildOutput::percentText(f.percent));
    bar->setValue(BuildOutput::barPosition(f.percent));
    lastBar->setValue(BuildOutput::barPosition(lastPercent));
    old->setText(BuildOutput::kiloText(lastBytes));
    lastBytes = f.bytes;
    lastPercent = f.percent;
}
} // namespace

void TForm1::AnalyseSizeReport()
{
    // The figures come from avr-size's own output as the build session read it; an echo or a
    // message that happens to hold "Program:" is no report.
    const BuildReport &report = LastBuild;
    if (const std::optional<SizeFigures> &f = report.flash) {
        showGauge(*f, LastFlashBytes, LastFlashPercent, lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast);
        UploadAllowed = report.uploadAllowed;
        setUploadEnabled(UploadAllowed);
    }
    if (const std::optional<SizeFigures> &f = report.ram)
        showGauge(*f, LastRamBytes, LastRamPercent, lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast);
}

void TForm1::LocateFirstError()
{
    // From the messages the tools printed, never from the echoes: a source named error_log.c
    // must not stand in for the error.
    const auto e = BuildOutput::LocateFirstError(LastBuild.diagnostics);
    if (!e)
        return;
    // The file the message names, at any depth below the project (or outside it): the marker
    // goes into that file's tab only, never into whichever tab happens to be in front.
    const QString file = QDir::cleanPath(QDir::isAbsolutePath(e->file) ? e->file : JoinProjectPath(ProjectDir(), e->file));
    const QString ext = QFileInfo(file).suffix().toUpper();
    if (!QFileInfo(file).isFile() || (ext != QLatin1String("C") && ext != QLatin1String("H")) || !OpenFileInEditor(file))
        return;
    EditorTab *tab = qobject_cast<EditorTab *>(PageControl1->currentWidget());
    if (e->line >= 0 && tab && Paths::samePath(tab->filePath(), file)) {
        const int marker = e->kind.toUpper() == QLatin1String("ERROR") ? 0 : 1;
        tab->markerAdd(e->line - 1, marker);
        tab->setCursorPosition(qMax(0, e->line - 1), 0);
        tab->ensureLineVisible(qMax(0, e->line - 1));
    }
    // The summary line is the build session's, already in the console.
}
