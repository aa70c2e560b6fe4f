// Toolchain discovery and installation, the download server, the tools store's items and "ZIP Project".
#include "ToolsPane.h"

#include "ConsoleOutput.h"
#include "DownloadDialogs.h"
#include "Downloader.h"
#include "Paths.h"
#include "FirmwareStamp.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "Settings.h"
#include "Templates.h"
#include "TfrmNewFile.h"
#include "TfrmNewProject.h"
#include "Toolchain.h"
#include "ToolsStore.h"
#include "TvTools.h"
#include "ZipArchive.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcessEnvironment>

#include <tuple>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QUrl>

using ToolchainInstall::Kind;

// The Tiny10 checkbox goes into the target bar through an action that starts hidden;
// ShowTiny10Choice and a successful Tiny10 unpack make it visible.
ToolsPane::ToolsPane(const Parts &parts, QToolBar *bar, QWidget *window)
    : QObject(window), m_parts(parts), m_window(window), Toolchain(*parts.toolchain), Console(parts.console), BuildProgress(parts.progress),
      m_dialogs(new DownloadDialogs(window))
{
    cbxT10toolchain = new QCheckBox(QStringLiteral("Select special Tiny10 toolchain"), bar);
    cbxT10toolchain->setObjectName(QStringLiteral("cbxT10toolchain"));
    m_tiny10Action = bar->addWidget(cbxT10toolchain);
    m_tiny10Action->setVisible(false);
    // The click first reruns discovery with the new tick and only then stores it. It reads
    // m_settings, so setSettings must have run before the box can be clicked.
    connect(cbxT10toolchain, &QCheckBox::clicked, this, [this](bool on) {
        GetAVR_GCCpath();
        m_settings->setValue(Setting::SelT10Toolchain, on);
        Q_EMIT toolchainSwitched();
    });

    // Both timers are single-shot and 100 ms long. A finished download starts one of them, so the
    // unpack runs after the finished handler has returned and its progress dialog is closed.
    for (QTimer *t : {&unzipTimer3, &unzipTimer4}) {
        t->setInterval(100);
        t->setSingleShot(true);
    }
    connect(&unzipTimer3, &QTimer::timeout, this, [this] { UnpackToolchain(Kind::Standard); });
    connect(&unzipTimer4, &QTimer::timeout, this, [this] { UnpackToolchain(Kind::Tiny10); });
}

void ToolsPane::setSettings(Settings *settings)
{
    m_settings = settings;
    refreshDownloadServerItem();
    connect(m_settings, &Settings::changed, this, [this](Setting id) {
        if (id == Setting::DownloadServer)
            refreshDownloadServerItem();
    });
}

void ToolsPane::ShowTiny10Choice(bool offered, bool chosen)
{
    m_tiny10Action->setVisible(offered);
    SetCheckedSilently(cbxT10toolchain, chosen);
}

void ToolsPane::GetAVR_GCCpath(bool askToDownload)
{
    // While a standard toolchain is downloading or unpacking, discovery is skipped.
    // UnpackToolchain clears the flag and then calls this again.
    if (ToolchainDownloading)
        return;
    Toolchain::Inputs in;
    in.dataDir = m_parts.dataDir();
    in.path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    in.tiny10Ticked = cbxT10toolchain->isChecked();
    const Toolchain::Outcome out = Toolchain::Discover(in, Toolchain);
    // Discovery reports that the Tiny10 tick could not stand. The box is unticked without emitting
    // clicked and is hidden, so the user cannot pick it again.
    if (out.tiny10Unticked) {
        SetCheckedSilently(cbxT10toolchain, false);
        m_tiny10Action->setVisible(false);
    }
    const ToolchainVerdict verdict = Toolchain::Verdict(Toolchain);
    if (verdict == ToolchainVerdict::Found) {
        Q_EMIT toolchainShown(Toolchain.AvrGccVersion, false, false, QString());
        return;
    }
    if (verdict == ToolchainVerdict::Old)
        Q_EMIT toolchainShown(QStringLiteral("You have very old toolchain version, WinAVR, please update it !"), true, false, QString());
    else
        Q_EMIT toolchainShown(QStringLiteral("Missing AVR GCC (Atmel toolchain), please install it !"), true, true,
                              MissingToolchainAdvice());
    // With askToDownload false, a missing or old toolchain is only reported in the toolchain line.
    if (!askToDownload)
        return;
#ifndef Q_OS_WIN
    // Without a server to download from, the question leads nowhere: say where the toolchain
    // comes from instead.
    if (verdict == ToolchainVerdict::Missing
        && !Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer)).isEmpty()) {
        Console->note(MissingToolchainAdvice());
        ShowMessageBox(MissingToolchainAdvice(), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
#endif
    // This is reached on Windows, for an old toolchain, or when the server is usable.
    // startDownload checks the server again before anything is fetched.
    if (ShowMessageBox(QStringLiteral("Do you want download and install now Atmel Toolchain ?  "), QStringLiteral("Question"),
                       Prompt::Question, Prompt::Yes | Prompt::No) == Prompt::Yes)
        DownloadToolchain();
}

QString ToolsPane::MissingToolchainAdvice() const
{
    // The advice is built in parts: the finding, then the apt packages on non-Windows systems,
    // then the server hint only while the stored server fails its check.
    QString text = tr("Torvane found no avr-gcc toolchain.");
#ifndef Q_OS_WIN
    text += QStringLiteral("\n\n")
            + tr("On Debian and Ubuntu it comes in the packages gcc-avr, binutils-avr and avr-libc. Install them with\n\n"
                 "    sudo apt install gcc-avr binutils-avr avr-libc\n\n"
                 "and start Torvane again.");
#endif
    // checkServer returns an error text, and the text is empty when the server can be used. This
    // is why a non-empty result means "no usable server".
    if (!Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer)).isEmpty())
        text += QStringLiteral("\n\n")
                + tr("To download a toolchain archive instead, set the server it comes from in Settings, Download server.");
    return text;
}

void ToolsPane::refreshDownloadServerItem()
{
    // Either the Settings item or the settings may be absent, for example before setSettings. In
    // that case nothing is shown.
    if (!m_parts.downloadServer || !m_settings)
        return;
    const QString server = m_settings->stringValue(Setting::DownloadServer).trimmed();
    // Shown as it is stored: no "&" of the address becomes a keyboard accelerator.
    QString shown = server.isEmpty() ? tr("none") : server;
    // For example, a stored value x&y reaches setText as x&&y and is displayed as "Download
    // server: x&y".
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    m_parts.downloadServer->setText(tr("Download server: %1").arg(shown));
}

void ToolsPane::DownloadServerClick()
{
    Prompt::Input in;
    in.caption = tr("Download server");
    in.instruction = tr("The server Torvane downloads toolchains and datasheets from (http:// or https://); "
                        "empty for none.");
    in.text = m_settings->stringValue(Setting::DownloadServer);
    QString text;
    if (!InputQuery(in, &text))
        return;
    // Blank or whitespace-only input clears the setting without validating it.
    if (text.trimmed().isEmpty()) {
        m_settings->setValue(Setting::DownloadServer, QString());
        return;
    }
    QString server;
    // On success checkServer writes its own form of the address into server, and that form is what
    // gets stored instead of the raw text.
    const QString bad = Downloader::checkServer(text, &server);
    if (!bad.isEmpty()) {
        ShowMessageBox(tr("The download server was not changed: %1").arg(bad), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    m_settings->setValue(Setting::DownloadServer, server);
}

void ToolsPane::DownloadToolchain()
{
    startDownload(Kind::Standard);
}

void ToolsPane::DownloadTiny10Toolchain()
{
    startDownload(Kind::Tiny10);
}

void ToolsPane::startDownload(Kind kind)
{
    // This is a reference to the member itself, so a Downloader created below stays in WebCopy1
    // for the standard kind or WebCopy3 for Tiny10. Each kind has one Downloader, reused later,
    // and a second request while it runs does nothing.
    Downloader *&dl = kind == Kind::Standard ? WebCopy1 : WebCopy3;
    if (dl && dl->running())
        return;
    QString server;
    // The server is read again here, because the setting may have changed since the question was
    // asked.
    if (!Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer), &server).isEmpty()) {
        ShowMessageBox(MissingToolchainAdvice(), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    const QString file = ToolchainInstall::archiveName(kind);
    // The archive waits for its unpacking in a folder of this user's own: under a fixed name in
    // the shared temporary folder another user could hold the name or swap the archive.
    QString why;
    const QString folder = Paths::privateTempPath(&why);
    if (folder.isEmpty()) {
        const QString text = tr("%1 could not be downloaded: %2. The installed toolchain is unchanged.").arg(file, why);
        Console->note(text);
        ShowMessageBox(text, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    // The handlers are connected only once, when the Downloader is created. Capturing kind and
    // file from that first call stays correct because each Downloader serves one kind and the file
    // name depends only on the kind.
    if (!dl) {
        dl = new Downloader(this);
        Downloader *d = dl;
        connect(d, &Downloader::progress, this, [this, d](qint64 got, qint64 total) { m_dialogs->progress(d, got, total); });
        connect(d, &Downloader::finished, this, [this, d, kind, file](bool ok, const QString &error) {
            m_dialogs->close(d);
            if (ok) {
                (kind == Kind::Standard ? unzipTimer3 : unzipTimer4).start();
                return;
            }
            // A failed or cancelled download must not leave discovery switched off.
            if (kind == Kind::Standard)
                ToolchainDownloading = false;
            const QString text = tr("%1 could not be downloaded: %2. The installed toolchain is unchanged.").arg(file, error);
            Console->note(text);
            // A download the user cancelled is only noted in the console; other failures also get
            // a message box.
            if (error != QLatin1String("cancelled"))
                ShowMessageBox(text, QStringLiteral("Error"), Prompt::Error);
        });
    }
    // The flag is set before start, so GetAVR_GCCpath ignores requests while the standard archive
    // is on its way.
    if (kind == Kind::Standard)
        ToolchainDownloading = true;
    dl->setStallTimeout(DownloadStallMs);
    Downloader *d = dl;
    // The dialog's cancel calls Downloader::cancel. The finished handler above then treats the
    // error "cancelled" as the user's choice.
    m_dialogs->show(d, file, [d] { d->cancel(); });
    // The archive lands at folder + file. UnpackToolchain rebuilds the same path from
    // privateTempPath and archiveName.
    d->start(ToolchainInstall::sourceUrl(server, kind), folder + file);
}

void ToolsPane::UnpackToolchain(Kind kind)
{
    const bool standard = kind == Kind::Standard;
    BuildProgress->setRange(0, 100);
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, QString());
    Console->setText(standard ? QStringLiteral("\r\nUnpacking Atmel toolchain - ZIP file, please wait ...")
                              : QStringLiteral("\r\nUnpacking special ATtiny10 Atmel toolchain - ZIP file, please wait ..."));
    Q_EMIT unpacking(true);

    // This recomputes the path startDownload wrote to. The kind alone decides the file name.
    const QString archive = Paths::privateTempPath() + ToolchainInstall::archiveName(kind);
    QString error;
    const bool ok = ToolchainInstall::Install(kind, m_parts.dataDir(), archive,
                                              [this](int p) { archiveProgress(QStringLiteral("unpack "), p); }, &error);
    // The archive is removed whether or not the install succeeded, so a failed archive is
    // downloaded anew next time.
    QFile::remove(archive);
    Q_EMIT unpacking(false);
    // The bar is reset to 0. A standard unpack keeps the panel's suffix, while a Tiny10 unpack
    // clears it.
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, standard ? BuildProgress->suffix() : QString());
    if (ok) {
        Console->setText(standard ? QStringLiteral("Console\r\n\r\nAtmel toolchain installed succesful !")
                                  : QStringLiteral("Console\r\n\r\nATtiny10 - Atmel toolchain installed succesful !"));
        // After a Tiny10 install the choice is shown and ticked, so the rediscovery below picks
        // that toolchain.
        if (!standard) {
            m_tiny10Action->setVisible(true);
            SetCheckedSilently(cbxT10toolchain, true);
        }
    } else {
        Console->setText(QStringLiteral("Console\r\n\r\n") + tr("Toolchain not installed: %1").arg(error)
                         + QStringLiteral("\r\n") + tr("The installed toolchain is unchanged."));
    }
    // The flag must be cleared before rediscovery, because GetAVR_GCCpath returns at once while it
    // is set. If the toolchain is still missing, the rediscovery offers the download again.
    if (standard)
        ToolchainDownloading = false;
    GetAVR_GCCpath();
}

// The bar is repainted and pending events run without user input. Install and ZipFolder call this
// from their synchronous loops, so the bar moves while clicks wait.
void ToolsPane::archiveProgress(const QString &prefix, int percent)
{
    BuildProgress->setProgress(prefix, percent, BuildProgress->suffix());
    m_parts.status->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ToolsPane::ExtractAvrdude1Click()
{
    QString error;
    if (!ToolsStore::ExtractAvrdudePackage(m_parts.dataDir() + QStringLiteral("avrdude/"), &error))
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
    // The bar is reset even after a failed extraction.
    BuildProgress->setProgress(BuildProgress->prefix(), 0, BuildProgress->suffix());
}

void ToolsPane::ExtractAVRPlugin24forEclipse1Click()
{
    // Said before a folder is asked for: a build without the plug-in has nothing to unpack.
    const QString item = QStringLiteral("eclipse_avr_plugin_241");
    // The check comes before the folder dialog, so a build without the item never asks for a
    // folder.
    if (!ToolsStore::StoredItemCarried(item)) {
        ShowMessageBox(tr("This build of Torvane does not carry the AVR Plugin 2.41 for Eclipse (the stored item \"%1\"), "
                          "so there is nothing to extract.").arg(item),
                       QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    const QString folder = SelectFolder(QStringLiteral("Project folder"), QString());
    if (folder.isEmpty())
        return;
    // QTemporaryDir removes its folder when scratch goes out of scope, taking the saved zip with
    // it after unpacking.
    QTemporaryDir scratch(QDir(QDir::tempPath()).filePath(QStringLiteral("torvane-plugin-XXXXXX")));
    const QString zip = scratch.filePath(QStringLiteral("AVR_plugin_241_with_PB_series.zip"));
    // error starts as the temporary folder's error. If the folder is valid, the short-circuited
    // calls after it overwrite error with their own failure.
    QString error = scratch.errorString();
    if (!scratch.isValid() || !ToolsStore::SaveStoredItem(item, zip, &error)
        || !ZipArchive::UnpackArchive(zip, folder, {}, &error)) {
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QString ToolsPane::ProposedZipName(const QString &projectName, const QDateTime &when)
{
    // The system's long time format without its time zone, every ":" removed.
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    QString time = QLocale::system().toString(when.time(), timeFormat.trimmed());
    time.remove(QLatin1Char(':'));
    return projectName + QLatin1Char('_') + when.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_') + time.trimmed()
           + QStringLiteral(".zip");
}

void ToolsPane::actZipProjectExecute()
{
    const ProjectSession *project = m_parts.project;
    // Without an open project folder, ZIP Project does nothing.
    if (project->folder().isEmpty())
        return;
    const QString start = m_settings->stringValue(Setting::ZipDir);
    const QString chosen = SaveFileDialog(tr("ZIP Project"),
                                          QDir(start).filePath(ProposedZipName(project->name(), QDateTime::currentDateTime())),
                                          QStringLiteral("(ZIP Files) (*.zip)"));
    if (chosen.isEmpty())
        return;
    QString target = chosen;
    // ".zip" is added only when there is no suffix at all, so a chosen name a.tar stays a.tar.
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".zip");
    // The folder is remembered as the next starting point even if zipping then fails.
    m_settings->setValue(Setting::ZipDir, QFileInfo(target).absolutePath() + QLatin1Char('/'));
    QString error;
    if (!ZipArchive::ZipFolder(project->folder(), target, [this](int p) { archiveProgress(QStringLiteral("zip "), p); }, &error)) {
        // A failed archive leaves the bar at 0 rather than at its last step.
        archiveProgress(QStringLiteral("zip "), 0);
        ShowMessageBox(tr("The project was not archived: %1").arg(error), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    // The archiver reports its last step before the file is closed: the archive is whole now.
    archiveProgress(QStringLiteral("zip "), 100);
}

namespace {
QString today()
{
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
}
} // namespace

void ToolsPane::NewProjectExecute()
{
    // This guard keeps a second New Project from opening while the modal dialog is up.
    if (m_newProjectShown)
        return;
    m_newProjectShown = true;
    TfrmNewCproject dlg(m_settings, m_parts.defaultMcu(), m_parts.defaultFCpu(), m_window);
    // The dialog's beginner-comments switch is kept in BeginnerComments and chooses the main.c
    // template below.
    connect(&dlg, &TfrmNewCproject::beginnerCommentsChanged, this, [this](bool on) { BeginnerComments = on; });
    const bool accepted = ShowDialog(&dlg) == QDialog::Accepted;
    // The guard is cleared as soon as the dialog closes, before any file of the new project is
    // written.
    m_newProjectShown = false;
    if (accepted) {
        const QString folder = dlg.projectFolder();
        const QString mcu = dlg.mcu();
        const QString fCpu = dlg.fCpu();
        // The open project's unsaved tabs are settled before anything of the new one is written;
        // when the user keeps them, nothing changes.
        if (!m_parts.closeProject()) {
            Console->note(tr("The new project %1 was not made: the open project's unsaved files stay open.")
                              .arg(QDir::toNativeSeparators(folder)));
        } else {
            // The old project file is deleted only on the dialog's request, so BuildProjINIfile
            // starts that file afresh.
            if (dlg.replaceProjectFile())
                QFile::remove(ProjectFile::path(folder));
            // mkpath also creates the project folder itself when it does not exist yet.
            QDir(folder).mkpath(QStringLiteral("Release"));
            // A project file that cannot be written is only noted. The project is still announced
            // below.
            if (!ProjectFile::BuildProjINIfile({folder, mcu, fCpu, {}}, m_parts.settingsFile(), m_parts.userButtons()))
                Console->note(tr("Cannot write the project file %1").arg(QDir::toNativeSeparators(ProjectFile::path(folder))));
            const Templates::Values v{mcu, fCpu, today(), m_parts.author()};
            if (dlg.cbxFirmware->isChecked())
                WriteStampFiles(folder, mcu, fCpu, v.date, Console);
            // A main.c already in the folder is somebody's work: replaced only when the user says
            // so, as the stamp files are. One that cannot be written still leaves the project to open.
            const QString mainC = folder + QStringLiteral("/main.c");
            QString error;
            if (QFileInfo::exists(mainC)
                && ShowMessageBox(QStringLiteral("File \"main.c\" EXIST ! overwrite?"), QStringLiteral(" PYTANIE"), Prompt::Question,
                                  Prompt::Yes | Prompt::No)
                       != Prompt::Yes)
                Console->note(tr("%1 was kept as it was.").arg(QDir::toNativeSeparators(mainC)));
            else if (!Templates::writeNew(mainC, Templates::newProjectMain(v, BeginnerComments), true, &error))
                Console->note(error);
            // This is emitted even when some writes failed, so the window opens whatever was made.
            Q_EMIT projectMade(folder);
        }
    }
    // The build bar is reset on every path, including a cancelled dialog.
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
}

bool ToolsPane::WriteStampFiles(const QString &folder, const QString &mcu, const QString &fCpu, const QString &date,
                                ConsoleOutput *console)
{
    // FirmwareStamp receives this yes/no question and asks it before replacing each file.
    const auto ask = [](const QString &question) {
        return ShowMessageBox(question, QStringLiteral(" PYTANIE"), Prompt::Question, Prompt::Yes | Prompt::No) == Prompt::Yes;
    };
    QStringList notes;
    const bool ok = FirmwareStamp::generate(folder, mcu, fCpu, date, ask, &notes);
    // The notes go to the console in the order FirmwareStamp gathered them, whether or not it
    // succeeded.
    for (const QString &note : std::as_const(notes))
        console->note(note);
    return ok;
}

bool ToolsPane::GenerateStamp()
{
    const ProjectSession *p = m_parts.project;
    if (WriteStampFiles(p->folder(), p->mcuName(), p->fCpu(), today(), Console))
        return true;
    ShowMessageBox(tr("Cannot write the stamp files in %1").arg(QDir::toNativeSeparators(p->folder())), QStringLiteral("Error"),
                   Prompt::Error);
    return false;
}

Templates::Values ToolsPane::fileValues() const
{
    // These are the same fields, in the same order, as the Values a new project's main.c gets,
    // taken from the open project.
    return {m_parts.project->mcuName(), m_parts.project->fCpu(), today(), m_parts.author()};
}

void ToolsPane::NewSourceFileExecute(const QString &folderField)
{
    TfrmNewSourceFile dlg(m_parts.project->folder(), folderField, fileValues(), m_window);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    Q_EMIT itemMade(dlg.sourcePath(), true);
    // A header path is reported only when the dialog made one along with the source.
    if (!dlg.headerPath().isEmpty())
        Q_EMIT itemMade(dlg.headerPath(), true);
}

void ToolsPane::NewHeaderFileExecute(const QString &folderField)
{
    TfrmNewHeaderFile dlg(m_parts.project->folder(), folderField, fileValues(), m_window);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    Q_EMIT itemMade(dlg.headerPath(), true);
}

void ToolsPane::NewFolderExecute(const QString &folderField)
{
    TfrmNewFolder dlg(m_parts.project->folder(), folderField, m_window);
    if (ShowDialog(&dlg) != QDialog::Accepted)
        return;
    // A folder is reported with isFile false, so it appears in the tree without opening a tab.
    Q_EMIT itemMade(dlg.folderPath(), false);
}
