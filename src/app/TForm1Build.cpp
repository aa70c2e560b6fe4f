// Build, Clean and Build && Upload; the firmware stamp.
#include "TForm1.h"

#include "ConsolePane.h"
#include "TargetBar.h"
#include "ToolsPane.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "FirmwareStamp.h"
#include "HardwareArbiter.h"
#include "PreferencesPane.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ExplorerPane.h"
#include "Settings.h"
#include "TvTools.h"
#include "UserButtonsBar.h"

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

void TForm1::startFwBlink()
{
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
}

void TForm1::actGenerateTvBuildFilesExecute()
{
    if (ProjectDir().isEmpty())
        return;
    Tools->GenerateStamp();
    Explorer->ReadProjectFolder();
    Console->RefreshFwLabel();
    const QString c = FirmwareStamp::sourcePath(ProjectDir());
    if (QFileInfo::exists(c)) {
        Editor->OpenFileInEditor(c);
        tmrFwBlink.stop();
        FullRebuildPending = true;
    }
}

BuildOptions TForm1::CurrentBuildOptions() const
{
    BuildOptions o;
    o.binDir = Toolchain.AvrGccBinDir;
    o.warnAsError = Prefs->mnuWarnAsError->isChecked();
    o.floatSupport = Prefs->mnuFloat->isChecked();
    o.compileCache = Prefs->mnuCompileCache->isChecked();
    o.fwPrefixes = Prefs->mnuFwPrefixes->isChecked();
    o.settingsFile = settingsFile();
    o.userButtons = UserButtons->UserButtonList;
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
        Console->note(tr("A build is running: wait for its end before starting another."));
        return;
    }
    // Every build is a full one; the build session empties Release itself.
    FullRebuildPending = false;
    // The window stays live during the build; what would pull the project away under it
    // waits until the build ends.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Editor->pauseWatcher(true);
    m_building = true;
    const QList<QAction *> held = {actOpen, actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW};
    QList<bool> wasEnabled;
    for (QAction *a : held) {
        wasEnabled << a->isEnabled();
        a->setEnabled(false);
    }
    mnuRecent->setEnabled(false);
    // Stop (Escape) ends the build; afterwards it is the running hardware job's again.
    actStop->setEnabled(true);
    const auto restore = qScopeGuard([this, held, wasEnabled] {
        actStop->setEnabled(Hardware->busy());
        QApplication::restoreOverrideCursor();
        Editor->pauseWatcher(false);
        m_building = false;
        for (int i = 0; i < held.size(); ++i)
            held[i]->setEnabled(wasEnabled[i]);
        mnuRecent->setEnabled(!RecentProjectList.entries().isEmpty());
    });
    BuildProgress->setProgress(BuildProgress->prefix(), BuildProgress->value(), QString());
    Target->setUploadEnabled(false);
    UploadAllowed = false;
    const QString selected = Explorer->currentText();
    Editor->clearMarkers();
    // The tools read the files on disk: with a tab not saved they would build the older text
    // while the editor shows the new one, and report that as this build.
    QStringList notSaved;
    if (!Editor->SaveAllTabs(&notSaved)) {
        BuildFailed = true;
        LastBuild = BuildReport{};
        LastBuild.failed = true;
        LastBuild.error = tr("not saved: %1").arg(notSaved.join(QStringLiteral("; ")));
        BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
        Console->clear();
        Console->addLine(QStringLiteral("The build did not start: a file could not be saved."));
        for (const QString &line : std::as_const(notSaved))
            Console->addLine(QStringLiteral("  ") + line);
        Console->setConsoleColour(Qt::red);
        return;
    }
    BuildMainProject();
    Explorer->ReadProjectFolder();
    if (!selected.isEmpty())
        Explorer->selectByText(selected);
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
        Target->AvrUploadExecute();
}

void TForm1::BuildMainProject()
{
    Console->clear();
    BuildProgress->setProgress(QStringLiteral("build "), 0, BuildProgress->suffix());
    BuildFailed = false;
    Console->setConsoleColour(Qt::white);
    const BuildOptions options = CurrentBuildOptions();
    LastBuild = Builder->build(options);
    BuildFailed = LastBuild.failed;
    Console->ShowBuildReport(LastBuild, options.warnAsError);
    if (LastBuild.flash) {
        UploadAllowed = LastBuild.uploadAllowed;
        Target->setUploadEnabled(UploadAllowed);
    }
    if (BuildFailed)
        Editor->LocateFirstError(LastBuild.diagnostics);
}

void TForm1::wireBuildSession()
{
    connect(Builder, &BuildSession::progress, this, [this](int position, int maximum) {
        BuildProgress->setRange(0, qMax(1, maximum));
        BuildProgress->setProgress(BuildProgress->prefix(), position, BuildProgress->suffix());
    });
    // The tab of tv_build.c must neither save its older text over the new stamp nor take the
    // write for an edit; the file watcher reloads it.
    connect(Builder, &BuildSession::stampAboutToChange, this, [this](const QString &path) {
        if (EditorTab *e = Editor->editorOf(path))
            e->changeState = -1;
    });
    connect(Builder, &BuildSession::stampChanged, this, [this](const QString &path) {
        if (EditorTab *e = Editor->editorOf(path))
            e->changeState = 0;
    });
}
