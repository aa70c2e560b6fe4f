// New projects, source files, headers and folders from their templates.
#include "TForm1.h"

#include "ConsolePane.h"

#include "FirmwareStamp.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "EditorArea.h"
#include "ExplorerPane.h"
#include "HelpPane.h"
#include "Settings.h"
#include "Templates.h"
#include "TfrmNewFile.h"
#include "TfrmNewProject.h"
#include "TvTools.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace {
// Gives the template date as today's date in the system locale's short format, so it reads as the
// user's locale writes dates.
QString today()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}
} // namespace

void TForm1::NewProjectExecute()
{
    // While the new-project dialog is up, any further call returns at once; the flag is cleared
    // only after the dialog returns, whatever the answer.
    if (m_newProjectShown)
        return;
    m_newProjectShown = true;
    TfrmNewCproject dlg(m_settings, DefaultMcu, DefaultFCpu, this);
    // Beginner comments follow the dialog's box as it is toggled, so the choice sticks even when
    // the dialog is then cancelled.
    connect(&dlg, &TfrmNewCproject::beginnerCommentsChanged, this, [this](bool on) { BeginnerComments = on; });
    const bool accepted = ShowDialog(&dlg) == QDialog::Accepted;
    m_newProjectShown = false;
    if (accepted) {
        const QString folder = dlg.projectFolder();
        const QString mcu = dlg.mcu();
        const QString fCpu = dlg.fCpu();
        // The open project's unsaved tabs are settled before anything of the new one is written;
        // when the user keeps them, nothing changes.
        if (!CloseMainProject()) {
            Console->note(tr("The new project %1 was not made: the open project's unsaved files stay open.")
                                          .arg(QDir::toNativeSeparators(folder)));
        } else {
            // The old project file is removed only when the dialog asks for it, before the new one
            // is written below.
            if (dlg.replaceProjectFile())
                QFile::remove(ProjectFile::path(folder));
            QDir(folder).mkpath(QStringLiteral("Release"));
            // A project file that cannot be written is only reported; the rest of the project is
            // still made and opened.
            if (!ProjectFile::BuildProjINIfile({folder, mcu, fCpu, {}}, settingsFile(), Editor->UserButtonList))
                Console->note(tr("Cannot write the project file %1").arg(QDir::toNativeSeparators(ProjectFile::path(folder))));
            // One set of values serves both the stamp header and main.c, so both carry the same
            // chip, clock and date.
            const Templates::Values v{mcu, fCpu, today(), AuthorName};
            if (dlg.cbxFirmware->isChecked()) {
                const QString c = FirmwareStamp::sourcePath(folder);
                // Only tv_build.c is checked for existence; a Yes overwrites both it and the
                // header.
                if (!QFileInfo::exists(c)
                    || ShowMessageBox(QStringLiteral("Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?"), QStringLiteral(" PYTANIE"),
                                      Prompt::Question, Prompt::Yes | Prompt::No)
                           == Prompt::Yes) {
                    // The header is not attempted when the source file fails, and either failure
                    // gives the same single note.
                    if (!FirmwareStamp::writeLines(c, FirmwareStamp::sourceLines())
                        || !FirmwareStamp::writeLines(FirmwareStamp::headerPath(folder), FirmwareStamp::headerLines(mcu, fCpu, v.date)))
                        Console->note(tr("Cannot write the stamp files in %1").arg(QDir::toNativeSeparators(folder)));
                }
            }
            // A main.c already in the folder is somebody's work: replaced only when the user says
            // so, as the stamp files are. One that cannot be written still leaves the project to open.
            const QString mainC = folder + QStringLiteral("/main.c");
            QString error;
            // The overwrite question comes only for an existing main.c; a missing one is written
            // without asking, and a No skips writing and leaves a note.
            if (QFileInfo::exists(mainC)
                && ShowMessageBox(QStringLiteral("File \"main.c\" EXIST ! overwrite?"), QStringLiteral(" PYTANIE"), Prompt::Question,
                                  Prompt::Yes | Prompt::No)
                       != Prompt::Yes)
                Console->note(tr("%1 was kept as it was.").arg(QDir::toNativeSeparators(mainC)));
            else if (!Templates::writeNew(mainC, Templates::newProjectMain(v, BeginnerComments), true, &error))
                Console->note(error);
            OpenMainProject(folder);
        }
    }
    // Runs whether the dialog was accepted or cancelled, and also when the old project stayed
    // open.
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    Help->SetDatasheetHint();
}

namespace {
// Same shape of values as a new project's, but taken from the chip, clock and author already in
// use.
Templates::Values fileValues(const TForm1 *w)
{
    return {w->McuName(), w->FCpu(), today(), w->AuthorName};
}
} // namespace

void TForm1::NewSourceFileExecute(const QString &folderField)
{
    TfrmNewSourceFile dlg(ProjectDir(), folderField, fileValues(this), this);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    // The tree is read again first so the new file has an item to select.
    Explorer->ReadProjectFolder();
    Explorer->selectPath(dlg.sourcePath());
    Editor->OpenFileInEditor(dlg.sourcePath());
    if (!dlg.headerPath().isEmpty()) {
        // The tree is read again before the header is selected, as it was for the source file.
        Explorer->ReadProjectFolder();
        Explorer->selectPath(dlg.headerPath());
        Editor->OpenFileInEditor(dlg.headerPath());
    }
}

void TForm1::NewHeaderFileExecute(const QString &folderField)
{
    TfrmNewHeaderFile dlg(ProjectDir(), folderField, fileValues(this), this);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    Explorer->ReadProjectFolder();
    Explorer->selectPath(dlg.headerPath());
    Editor->OpenFileInEditor(dlg.headerPath());
}

void TForm1::NewFolderExecute(const QString &folderField)
{
    TfrmNewFolder dlg(ProjectDir(), folderField, this);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    Explorer->ReadProjectFolder();
    Explorer->selectPath(dlg.folderPath());
}
