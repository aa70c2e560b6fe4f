// Build, Clean and Build && Upload; the firmware stamp; the size report and the first error.
#include "TForm1.h"

#include "BuildDriver.h"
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

namespace {
QString longTime(const QTime &t)
{
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale::system().toString(t, format.trimmed());
}
} // namespace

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
    Label3 = new QLabel(QStringLiteral("FW ver: "), panel);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setTextFormat(Qt::PlainText);
    layout->addWidget(Label3);
    auto row = [&](const QString &caption, QLabel *&size, QLabel *&old, QLabel *&pct, QProgressBar *&bar, QProgressBar *&last,
                   const QColor &fore, const QColor &lastFore) {
        auto *title = new QLabel(caption, panel);
        QFont f = title->font();
        f.setBold(true);
        title->setFont(f);
        auto *line = new QHBoxLayout;
        line->addWidget(title);
        size = new QLabel(QStringLiteral("0 K"), panel);
        old = new QLabel(QStringLiteral("0 K"), panel);
        old->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
        line->addWidget(size, 1);
        line->addWidget(old);
        layout->addLayout(line);
        bar = new QProgressBar(panel);
        bar->setRange(0, 100);
        bar->setTextVisible(false);
        bar->setFixedHeight(25);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(fore.name()));
        pct = new QLabel(QStringLiteral("0.0 %"), bar);
        pct->setAlignment(Qt::AlignCenter);
        auto *barLayout = new QVBoxLayout(bar);
        barLayout->setContentsMargins(0, 0, 0, 0);
        barLayout->addWidget(pct);
        layout->addWidget(bar);
        last = new QProgressBar(panel);
        last->setRange(0, 100);
        last->setTextVisible(false);
        last->setFixedHeight(8);
        last->setStyleSheet(QStringLiteral("QProgressBar { background: #808080; border: 0; } QProgressBar::chunk { background: %1; }").arg(lastFore.name()));
        layout->addWidget(last);
    };
    row(QStringLiteral("FLASH"), lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast, QColor(0xC1, 0x00, 0x85), QColor(0x00, 0xE6, 0x00));
    row(QStringLiteral("RAM"), lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast, QColor(0xFF, 0xBA, 0xFF), QColor(0xFF, 0x6A, 0xFF));

    // The FW button blinks for a while after start, to point at the version stamp.
    Timer3.setInterval(1000);
    connect(&Timer3, &QTimer::timeout, this, [this] {
        ++Timer3Count;
        QPixmap pm(16, 16);
        pm.fill(Timer3Count % 2 ? QColor(0xFF, 0xC0, 0x00) : QColor(0x40, 0x80, 0xC0));
        actFW->setIcon(QIcon(pm));
        if (Timer3Count >= 130)
            Timer3.stop();
    });
    Timer3.start();
    return panel;
}

QColor TForm1::consoleColour() const
{
    return mConsole->palette().color(QPalette::Base);
}

void TForm1::RefreshFwLabel()
{
    if (ProjectDir.isEmpty())
        return;
    const FirmwareStamp::Label l = FirmwareStamp::FwLabel(ProjectDir);
    Label3->setText(l.text);
    Label3->setToolTip(l.hint);
}

void TForm1::GenerujTvBuild()
{
    const QString c = FirmwareStamp::sourcePath(ProjectDir);
    if (QFileInfo::exists(c)
        && ShowMessageBox(QStringLiteral("Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?"), QStringLiteral(" PYTANIE"),
                          Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    if (!FirmwareStamp::writeLines(c, FirmwareStamp::sourceLines())
        || !FirmwareStamp::writeLines(FirmwareStamp::headerPath(ProjectDir),
                                      FirmwareStamp::headerLines(McuName, FCpu, QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat))))
        ShowMessageBox(tr("Cannot write the stamp files in %1").arg(QDir::toNativeSeparators(ProjectDir)), QStringLiteral("Error"), Prompt::Error);
}

void TForm1::actGenerateTvBuildFilesExecute()
{
    if (ProjectDir.isEmpty())
        return;
    GenerujTvBuild();
    ReadProjectFolder();
    RefreshFwLabel();
    const QString c = FirmwareStamp::sourcePath(ProjectDir);
    if (QFileInfo::exists(c)) {
        OpenFileInEditor(c);
        Timer3.stop();
        FullRebuildPending = true;
    }
}

void TForm1::RefreshStamp()
{
    const QString c = FirmwareStamp::sourcePath(ProjectDir);
    if (sBuildVersion.isEmpty() || !QFileInfo::exists(c))
        return;
    EditorTab *tab = nullptr;
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i); e && QFileInfo(e->filePath()) == QFileInfo(c))
            tab = e;
    }
    // The tab's older text must not be saved over the new stamp; the watcher reloads it.
    if (tab)
        tab->changeState = -1;
    FirmwareStamp::RefreshStamp(ProjectDir, {sBuildVersion, sBuildNumber, sBuildDate, sBuildTime, mnuFwPrefixes->isChecked()});
    if (tab)
        tab->changeState = 0;
}

void TForm1::DeleteFolderTree(const QString &folder)
{
    QFileInfo fi(folder);
    // A linked Release folder is unlinked, not emptied: its target is not the project's.
    if (fi.isSymLink()) {
        QFile::remove(folder);
        return;
    }
    QDir(folder).removeRecursively();
}

QList<BuildCommand> TForm1::ComposeBuildCommands(QString *error)
{
    // C1
    QDir().mkpath(ProjectDir + QStringLiteral("/Release"));
    for (const QString &sub : std::as_const(ProjectSubfolders))
        QDir().mkpath(JoinProjectPath(ProjectDir + QStringLiteral("/Release"), sub));
    // C2
    ProjectFile::BuildProjINIfile({ProjectDir, McuName, FCpu, ExcludedFiles}, settingsFile(), UserButtonList);
    // C3: from the disk as it is now.
    ProjectEntries = ProjectTree::scan(ProjectDir, ExcludedFiles);
    CollectProjectFiles();
    for (const QString &sub : std::as_const(ProjectSubfolders))
        QDir().mkpath(JoinProjectPath(ProjectDir + QStringLiteral("/Release"), sub));
    // C4, C5
    const QDateTime now = QDateTime::currentDateTime();
    sBuildTime = longTime(now.time());
    sBuildDate = QLocale::system().toString(now.date(), QLocale::ShortFormat);
    RefreshStamp();
    // C6 - C8
    BuildInputs in;
    in.sourceFiles = SourceFiles;
    in.excludedFiles = ExcludedFiles;
    in.mcuName = McuName;
    in.fCpu = FCpu;
    QString bls = mnuBlsAddress->text();
    in.blsAddress = bls.mid(bls.indexOf(QLatin1Char('=')) + 1).trimmed();
    in.projectName = ProjectName;
    in.floatSupport = mnuFloat->isChecked();
    return BuildCommands::Compose(in, error);
}

void TForm1::actBuildExecute()
{
    if (ProjectDir.isEmpty())
        return;
    if (m_building) {
        mConsole->appendPlainText(tr("A build is running: wait for its end before starting another."));
        return;
    }
    // 1, 2
    FullRebuildPending = true;
    sBuildNumber = QString::number(FirmwareStamp::IncrementBuildNumber(ProjectDir, &sBuildVersion));
    RefreshFwLabel();
    // 3. The window stays live during the build; what would pull the project away under it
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
    // 4
    QElapsedTimer watch;
    watch.start();
    BuildProgress->setProgress(BuildProgress->prefix(), BuildProgress->value(), QString());
    actUpload->setEnabled(false);
    UploadAllowed = false;
    // 5
    const QString selected = TreeView1->currentItem() ? TreeView1->currentItem()->text(0) : QString();
    // 6, 7
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            e->markerDeleteAll();
    }
    SaveAllTabs();
    // 8
    if (FullRebuildPending) {
        FullRebuildPending = false;
        SourceFiles.clear();
        if (QFileInfo::exists(ProjectDir + QStringLiteral("/Release")) || QFileInfo(ProjectDir + QStringLiteral("/Release")).isSymLink())
            DeleteFolderTree(ProjectDir + QStringLiteral("/Release"));
    }
    // 9
    BuildMainProject();
    // 10
    ReadProjectFolder();
    if (!selected.isEmpty())
        SelectTreeNodeByText(TreeView1, selected, true, true);
    // 11
    BuildProgress->setProgress(QString(), BuildProgress->value(),
                               QStringLiteral("  [ ") + QLocale::system().toString(watch.elapsed()) + QStringLiteral(" ms ]"));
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

void TForm1::AvrUploadExecute()
{
    // The programmers come with the upload work; until then the image stays in Release.
    mConsole->appendPlainText(tr("Upload of %1 is not available in this version.")
                                  .arg(QDir::toNativeSeparators(ProjectDir + QStringLiteral("/Release/") + ProjectName + QStringLiteral(".hex"))));
}

void TForm1::BuildMainProject()
{
    if (!m_build) {
        m_build = new BuildDriver(this);
        connect(m_build, &BuildDriver::console, this, [this](const QString &text) {
            QTextCursor c(mConsole->document());
            c.movePosition(QTextCursor::End);
            c.insertText(text);
            mConsole->verticalScrollBar()->setValue(mConsole->verticalScrollBar()->maximum());
        });
        connect(m_build, &BuildDriver::progress, this, [this](int position, int maximum) {
            BuildProgress->setRange(0, qMax(1, maximum));
            BuildProgress->setProgress(BuildProgress->prefix(), position, BuildProgress->suffix());
        });
        connect(m_build, &BuildDriver::sizeReportDone, this, [this] {
            bool changed = false;
            const QString repaired = BuildOutput::RepairDeviceLine(mConsole->toPlainText(), McuName, &changed);
            if (changed)
                mConsole->setPlainText(repaired);
        });
    }
    // 1
    QString error;
    const QList<BuildCommand> commands = ComposeBuildCommands(&error);
    // 2 - 8
    mConsole->clear();
    for (int i = 0; i < PageControl1->count(); ++i) {
        if (EditorTab *e = editorAt(i))
            e->markerDeleteAll();
    }
    BuildProgress->setProgress(QStringLiteral("build "), 0, BuildProgress->suffix());
    BuildFailed = false;
    const bool warnAsError = mnuWarnAsError->isChecked();
    mConsole->appendPlainText(QStringLiteral("compiling process, please wait..."));
    setConsoleColour(Qt::white);
    mConsole->insertPlainText(QStringLiteral("\n\n"));
    mConsole->repaint();
    if (!error.isEmpty()) {
        mConsole->appendPlainText(QStringLiteral("ERROR - ") + error);
        BuildFailed = true;
        FirmwareStamp::DecrementBuildNumber(ProjectDir);
        RefreshFwLabel();
        setConsoleColour(Qt::red);
        return;
    }
    // 9 - 12
    const BuildDriver::Result r = m_build->run(commands, Toolchain.AvrGccBinDir, ProjectDir, warnAsError);
    BuildFailed = r.failed;
    if (!warnAsError && r.warnings)
        setConsoleColour(QColor(0xFF, 0xFF, 0x00));
    if (!warnAsError && r.errors)
        setConsoleColour(QColor(0xFF, 0xA6, 0xA6));
    if (BuildFailed) {
        FirmwareStamp::DecrementBuildNumber(ProjectDir);
        RefreshFwLabel();
    }
    // 13
    AnalyseSizeReport();
    // 14
    if (BuildFailed) {
        setConsoleColour(Qt::red);
        if (mConsole->toPlainText().contains(QLatin1Char(':')))
            LocateFirstError();
        if (r.toolMissing) {
            mConsole->appendPlainText(QStringLiteral("----------------"));
            mConsole->appendPlainText(QStringLiteral("ERROR - missing Atmel toolchain or bad path for toolchain"));
        }
    }
}

namespace {
// One gauge row: this report beside the previous one, which this report then becomes.
void showGauge(const BuildOutput::SizeFigures &f, double &lastBytes, double &lastPercent, QLabel *size, QLabel *old,
               QLabel *percent, QProgressBar *bar, QProgressBar *lastBar)
{
    size->setText(BuildOutput::kiloText(f.bytes));
    percent->setText(BuildOutput::percentText(f.percent));
    bar->setValue(qBound(0, BuildOutput::barPosition(f.percent), 100));
    lastBar->setValue(qBound(0, BuildOutput::barPosition(lastPercent), 100));
    old->setText(BuildOutput::kiloText(lastBytes));
    lastBytes = f.bytes;
    lastPercent = f.percent;
}
} // namespace

void TForm1::AnalyseSizeReport()
{
    const BuildOutput::SizeReport report = BuildOutput::AnalyseSizeReport(mConsole->toPlainText().split(QLatin1Char('\n')));
    for (const BuildOutput::SizeFigures &f : report.flashReports) {
        showGauge(f, LastFlashBytes, LastFlashPercent, lbFLASH, lbFLASHold, lbFlashProc, barFLASH, barFlashLast);
        UploadAllowed = f.bytes > 0;
        actUpload->setEnabled(UploadAllowed);
        const QString file = ProjectFile::path(ProjectDir);
        const int number = IniReadInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), 0);
        if (UploadAllowed) {
            IniWriteStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildTime"), sBuildTime);
            IniWriteStr(file, QStringLiteral("TvVersion"), QStringLiteral("BuildDate"), sBuildDate);
        }
        IniWriteInt(file, QStringLiteral("TvVersion"), QStringLiteral("BuildNumber"), number);
        RefreshFwLabel();
    }
    for (const BuildOutput::SizeFigures &f : report.ramReports)
        showGauge(f, LastRamBytes, LastRamPercent, lbRAM, lbRAMold, lbRAMProc, barRAM, barRAMLast);
}

void TForm1::LocateFirstError()
{
    QStringList sources;
    for (const auto &s : std::as_const(SourceFiles))
        sources << s.first;
    const auto e = BuildOutput::LocateFirstError(mConsole->toPlainText().split(QLatin1Char('\n')), sources);
    if (!e)
        return;
    const int slash = e->file.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        SelectTreeNodeByText(TreeView1, e->file.left(slash), true, true);
        if (QTreeWidgetItem *folder = TreeView1->currentItem())
            SelectChildNodeByText(TreeView1, folder, e->file.mid(slash + 1), true, true);
    } else {
        SelectTreeNodeByText(TreeView1, e->file, true, true);
    }
    if (QTreeWidgetItem *node = TreeView1->currentItem(); node && !node->data(0, ProjectTreeView::IsDirRole).toBool()) {
        const QString path = ProjectDir + QLatin1Char('/') + (node->parent() ? node->parent()->text(0) + QLatin1Char('/') : QString()) + node->text(0);
        const QString ext = QFileInfo(path).suffix().toUpper();
        if (ext == QLatin1String("C") || ext == QLatin1String("H"))
            OpenFileInEditor(path);
    }
    if (e->line >= 0) {
        if (EditorTab *tab = qobject_cast<EditorTab *>(PageControl1->currentWidget())) {
            const int marker = e->kind.toUpper() == QLatin1String("ERROR") ? 0 : 1;
            tab->markerAdd(e->line - 1, marker);
            tab->setCursorPosition(qMax(0, e->line - 1), 0);
            tab->ensureLineVisible(qMax(0, e->line - 1));
        }
    }
    mConsole->appendPlainText(QStringLiteral("----------------"));
    mConsole->appendPlainText(e->summary);
}
