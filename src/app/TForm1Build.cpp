// The build controller wired to the window; the firmware stamp.
#include "TForm1.h"

#include "BuildController.h"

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
#include <QDir>
#include <QFileInfo>
#include <QLocale>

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

QList<BuildCommand> TForm1::ComposeBuildCommands(QString *error)
{
    return Build->compose(error);
}

void TForm1::wireBuildSession()
{
    BuildController::Parts parts;
    parts.session = Builder;
    parts.console = Console;
    parts.editor = Editor;
    parts.explorer = Explorer;
    parts.target = Target;
    parts.progress = BuildProgress;
    parts.warnAsError = Prefs->mnuWarnAsError;
    parts.floatSupport = Prefs->mnuFloat;
    parts.compileCache = Prefs->mnuCompileCache;
    parts.fwPrefixes = Prefs->mnuFwPrefixes;
    parts.stop = actStop;
    parts.held = {actOpen, actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW};
    parts.recent = mnuRecent;
    parts.recentEnabled = [this] { return !RecentProjectList.entries().isEmpty(); };
    parts.hardwareBusy = [this] { return Hardware->busy(); };
    parts.binDir = [this] { return Toolchain.AvrGccBinDir; };
    parts.settingsFile = [this] { return settingsFile(); };
    parts.userButtons = [this] { return UserButtons->UserButtonList; };
    Build = new BuildController(parts, this);
}
