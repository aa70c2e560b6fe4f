// Opening and closing projects, the "as BLS section" items and the target bar of the main window.
#include "TForm1.h"

#include "BuildController.h"

#include "ConsolePane.h"
#include "SimulatorTarget.h"
#include "TargetBar.h"

#include "TTvBootload.h"
#include "TerminalLauncher.h"
#include "TTvUsbDetector.h"

#include "ChipLists.h"
#include "EditorArea.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ExplorerPane.h"
#include "HelpPane.h"
#include "Settings.h"
#include "TvTools.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QFileSystemWatcher>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

void TForm1::SetBuildActionsEnabled(bool on)
{
    for (QAction *a : {actBuild, actClean, actBuildAndUpload, actZip, actExclude, actFW})
        a->setEnabled(on);
}

void TForm1::EnableBlsMenu()
{
    mnuBls->setEnabled(!ProjectDir().isEmpty());
}

void TForm1::OpenProjectExecute()
{
    const QString folder = SelectFolder(tr("Open project folder"), m_settings->stringValue(Setting::OpenFolder));
    if (folder.isEmpty())
        return;
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    QString f = QDir::cleanPath(folder);
    OpenMainProject(f);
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
    if (!Project->open(folder)) {
        ShowMessageBox(Project->openError(), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    Explorer->ReadProjectFolder();
    mnuBlsAddress->setText(QStringLiteral("address = ") + Project->blsAddress());
    AddRecentProject(ProjectDir());
    m_settings->setValue(Setting::OpenFolder, ProjectDir());
    // The target bar shows what the project file (or, once, an Eclipse AVR project's settings)
    // names; a chip it does not list leaves the chip box empty.
    const ProjectSession::Stored stored = ProjectSession::readStored(ProjectDir());
    const bool hasProjectFile = QFileInfo::exists(ProjectFile::path(ProjectDir()));
    if (stored.fromEclipse || hasProjectFile)
        Target->ShowStoredChip(stored.mcu, stored.fCpu);
    else
        Target->ShowStoredChip(QString(), QString());
    Console->RefreshFwLabel();
    Explorer->setCaption(ProjectName());
    StatusPanel[0]->setText(QStringLiteral(" Proj: ") + ProjectName());
    setWindowTitle(QStringLiteral("Torvane  ") + programVersion() + QStringLiteral("    [ ") + ProjectDir() + QStringLiteral(" ]"));
    // The build preparation writes the project file, creates Release and refreshes the lists.
    QString composeError;
    ComposeBuildCommands(&composeError);
    Explorer->ReadProjectFolder();
    if (ProjectSession::isReadOnly(ProjectDir()))
        Console->note(ProjectSession::readOnlyText(ProjectDir()));
    else if (!QFileInfo::exists(ProjectFile::path(ProjectDir())))
        Console->note(tr("Cannot write the project file %1").arg(QDir::toNativeSeparators(ProjectFile::path(ProjectDir()))));
    SetBuildActionsEnabled(true);
    Target->setUploadEnabled(QFileInfo::exists(Project->productPath(QStringLiteral("hex"))));
    EnableBlsMenu();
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

void TForm1::BlsAddressClick()
{
    if (!QFileInfo::exists(ProjectFile::path(ProjectDir())))
        return;
    Prompt::Input in;
    in.caption = QStringLiteral("as BLS section");
    in.instruction = QStringLiteral("Get address for BLS section:");
    in.footer = QStringLiteral("Main will be started from this address");
    in.text = ProjectFile::readString(ProjectDir(), QStringLiteral("project"), QStringLiteral("bls_address"),
                                      QString::fromLatin1(ProjectFile::DefaultBlsAddress));
    QString text;
    if (!InputQuery(in, &text))
        return;
    if (ShowMessageBox(QStringLiteral("Set address = [ ") + text + QStringLiteral(" ]  Are you sure ?"),
                       QStringLiteral(" PYTANIE"), Prompt::Question, Prompt::Yes | Prompt::No) != Prompt::Yes)
        return;
    if (!ProjectFile::isValidBlsAddress(text)) {
        ShowMessageBox(QStringLiteral("Bad address: [ ") + text + QStringLiteral(" ]"), QStringLiteral(" BŁĄD !"), Prompt::Error);
        return;
    }
    mnuBlsAddress->setText(QStringLiteral("address = ") + text);
    ProjectFile::writeString(ProjectDir(), QStringLiteral("project"), QStringLiteral("bls_address"), text);
    Project->setBlsAddress(text);
}

void TForm1::BlsDefaultClick()
{
    if (!QFileInfo::exists(ProjectFile::path(ProjectDir())))
        return;
    const QString def = QString::fromLatin1(ProjectFile::DefaultBlsAddress);
    mnuBlsAddress->setText(QStringLiteral("address = ") + def);
    ProjectFile::writeString(ProjectDir(), QStringLiteral("project"), QStringLiteral("bls_address"), def);
    Project->setBlsAddress(def);
}

