// Opening and closing projects in the main window.
#include "TForm1.h"

#include "BuildController.h"

#include "ConsolePane.h"
#include "EditorArea.h"
#include "ExplorerPane.h"
#include "HelpPane.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "Settings.h"
#include "SimulatorTarget.h"
#include "TargetBar.h"
#include "TvTools.h"
#include "UserButtonsBar.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

void TForm1::SetBuildActionsEnabled(bool on)
{
    for (QAction *a : {actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW})
        a->setEnabled(on);
}

void TForm1::OpenProjectExecute()
{
    const QString folder = SelectFolder(tr("Open project folder"), m_settings->stringValue(Setting::OpenFolder));
    if (folder.isEmpty())
        return;
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    OpenMainProject(QDir::cleanPath(folder));
}

bool TForm1::ConfirmCloseUnsaved()
{
    if (!Editor->hasUnsavedTabs())
        return true;
    const int answer = ShowMessageBox(QStringLiteral("There are unsaved files. Save all ? "), QStringLiteral("Question"),
                                      Prompt::Question, Prompt::Yes | Prompt::No | Prompt::Cancel);
    if (answer == Prompt::Yes)
        return Editor->SaveAllTabs(); // a tab that could not be saved keeps the project open
    if (answer != Prompt::No)
        return false;
    // No: the changes are given up for the tabs about to close, so nothing asks again.
    Editor->DropChanges();
    return true;
}

bool TForm1::CloseMainProject()
{
    if (!ConfirmCloseUnsaved())
        return false;
    Simulator->stop();
    Editor->CloseAllTabs();
    Explorer->ClearTree();
    Console->setText(QStringLiteral("Console"));
    Project->setExcludedFiles({});
    Target->ShowDefaults(QStringLiteral("8000000"));
    for (QAction *a : {actBuild, actClean, actUpload})
        a->setEnabled(false);
    return true;
}

void TForm1::OpenMainProject(const QString &folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (Build->running()) {
        Console->note(tr("A build is running: open the project again when it has ended."));
        return;
    }
    // A project file that is a FIFO or a device would hang the open, or never end: said, and
    // the project that is open stays.
    if (const QString why = ProjectSession::cannotOpen(folder); !why.isEmpty()) {
        ShowMessageBox(why, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    // Opening makes a folder a project; the home folder or a folder full of other files is
    // rarely meant to become one.
    if (const QString why = ProjectSession::unlikelyProject(folder);
        !why.isEmpty() && ShowMessageBox(why, QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    // The old project goes first; when its unsaved work must stay, nothing changes.
    if (!CloseMainProject())
        return;
    FullRebuildPending = true;
    // The tree, the console's FW label and the boot address item follow the session's "opened".
    if (!Project->open(folder)) {
        ShowMessageBox(Project->openError(), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    AddRecentProject(ProjectDir());
    m_settings->setValue(Setting::OpenFolder, ProjectDir());
    // The target bar shows what the project file (or, once, an Eclipse AVR project's settings)
    // names; a chip it does not list leaves the chip box empty.
    const ProjectSession::Stored stored = ProjectSession::readStored(ProjectDir());
    if (stored.fromEclipse || QFileInfo::exists(ProjectFile::path(ProjectDir())))
        Target->ShowStoredChip(stored.mcu, stored.fCpu);
    else
        Target->ShowStoredChip(QString(), QString());
    StatusPanel[0]->setText(QStringLiteral(" Proj: ") + ProjectName());
    setWindowTitle(QStringLiteral("Torvane  ") + programVersion() + QStringLiteral("    [ ") + ProjectDir() + QStringLiteral(" ]"));
    // An opened folder is a project from now on: its project file and Release are written.
    Project->writeProjectFiles(settingsFile(), UserButtons->UserButtonList);
    if (ProjectSession::isReadOnly(ProjectDir()))
        Console->note(ProjectSession::readOnlyText(ProjectDir()));
    else if (!QFileInfo::exists(ProjectFile::path(ProjectDir())))
        Console->note(tr("Cannot write the project file %1").arg(QDir::toNativeSeparators(ProjectFile::path(ProjectDir()))));
    Explorer->ReadProjectFolder();
    SetBuildActionsEnabled(true);
    Target->setUploadEnabled(QFileInfo::exists(Project->productPath(QStringLiteral("hex"))));
    const QString mainC = ProjectDir() + QStringLiteral("/main.c");
    if (QFileInfo::exists(mainC) && !ExcludedFiles().join(QLatin1Char('\n')).contains(QLatin1String("main.c"))) {
        Editor->OpenFileInEditor(mainC);
        Explorer->selectByText(QStringLiteral("main.c"));
    }
    Help->SetDatasheetHint();
    ProjectOpen = true;
    // The programmer the project was last used with, when the target bar lists it.
    if (Target->ShowStoredProgrammer(stored.programmer))
        ProjectFile::writeString(ProjectDir(), QStringLiteral("project"), QStringLiteral("programmer"), Project->programmer());
    Q_EMIT projectOpened(ProjectDir());
}
