// Toolchain discovery and installation, the tools store's menu items and "ZIP Project".
#include "TForm1.h"

#include "ConsolePane.h"

#include "Datasheet.h"
#include "DatasheetDownload.h"
#include "BuildOutput.h"
#include "Downloader.h"
#include "PdfViewWindow.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "Settings.h"
#include "ToolsStore.h"
#include "TvTools.h"
#include "ZipArchive.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcessEnvironment>
#include <QProgressDialog>
#include <QStatusBar>
#include <QUrl>

using ToolchainInstall::Kind;

void TForm1::GetAVR_GCCpath(bool askToDownload)
{
    // While the standard toolchain is being downloaded or unpacked, discovery is skipped.
    // ToolchainDownloading is set in startDownload and cleared on failure or at the end of
    // UnpackToolchain, which then calls this method again.
    if (ToolchainDownloading)
        return;
    Toolchain::Inputs in;
    in.dataDir = DataDir;
    in.path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    in.tiny10Ticked = cbxT10toolchain->isChecked();
    // Discovery searches DataDir and the process PATH and is handed the Toolchain member; Verdict
    // below and the version shown on the console are read back from that same member.
    const Toolchain::Outcome out = Toolchain::Discover(in, Toolchain);
    // When discovery drops the ATtiny10 tick, the checkbox is unticked without emitting signals
    // and the ATtiny10 action is hidden, keeping both in step. UnpackToolchain does the reverse
    // after a successful Tiny10 install.
    if (out.tiny10Unticked) {
        SetCheckedSilently(cbxT10toolchain, false);
        m_tiny10Action->setVisible(false);
    }
    const ToolchainVerdict verdict = Toolchain::Verdict(Toolchain);
    if (verdict == ToolchainVerdict::Found) {
        Console->ShowToolchain(Toolchain.AvrGccVersion, false, false, QString());
        return;
    }
    // Old and Missing both show a warning on the console, but only Missing adds the advice text.
    if (verdict == ToolchainVerdict::Old)
        Console->ShowToolchain(QStringLiteral("You have very old toolchain version, WinAVR, please update it !"), true, false, QString());
    else
        Console->ShowToolchain(QStringLiteral("Missing AVR GCC (Atmel toolchain), please install it !"), true, true,
                               MissingToolchainAdvice());
    if (!askToDownload)
        return;
#ifndef Q_OS_WIN
    // Without a server to download from, the question leads nowhere: say where the toolchain
    // comes from instead.
    if (verdict == ToolchainVerdict::Missing
        && !Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer)).isEmpty()) {
        // The advice goes to the console as well as to the message box, so it stays readable after
        // the box is closed.
        Console->note(MissingToolchainAdvice());
        ShowMessageBox(MissingToolchainAdvice(), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
#endif
    // Reached on Windows, for an old toolchain, or when a usable server is set. Only Yes starts
    // the standard download.
    if (ShowMessageBox(QStringLiteral("Do you want download and install now Atmel Toolchain ?  "), QStringLiteral("Question"),
                       Prompt::Question, Prompt::Yes | Prompt::No) == Prompt::Yes)
        DownloadToolchain();
}

QString TForm1::MissingToolchainAdvice() const
{
    QString text = tr("Torvane found no avr-gcc toolchain.");
#ifndef Q_OS_WIN
    text += QStringLiteral("\n\n")
            + tr("On Debian and Ubuntu it comes in the packages gcc-avr, binutils-avr and avr-libc. Install them with\n\n"
                 "    sudo apt install gcc-avr binutils-avr avr-libc\n\n"
                 "and start Torvane again.");
#endif
    // checkServer returns a non-empty error text when it rejects a value. So the hint about
    // Settings is added only while the stored server is empty or unusable.
    if (!Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer)).isEmpty())
        text += QStringLiteral("\n\n")
                + tr("To download a toolchain archive instead, set the server it comes from in Settings, Download server.");
    return text;
}

void TForm1::refreshDownloadServerItem()
{
    if (!mnuDownloadServer || !m_settings)
        return;
    const QString server = m_settings->stringValue(Setting::DownloadServer).trimmed();
    // Shown as it is stored: no "&" of the address becomes a keyboard accelerator.
    QString shown = server.isEmpty() ? tr("none") : server;
    // For example, a stored value "a&b" is set as "a&&b", which the menu shows as "a&b".
    shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    mnuDownloadServer->setText(tr("Download server: %1").arg(shown));
}

void TForm1::DownloadServerClick()
{
    Prompt::Input in;
    in.caption = tr("Download server");
    in.instruction = tr("The server Torvane downloads toolchains and datasheets from (http:// or https://); "
                        "empty for none.");
    in.text = m_settings->stringValue(Setting::DownloadServer);
    QString text;
    // A cancelled input leaves the setting untouched; only confirmed text goes on.
    if (!InputQuery(in, &text))
        return;
    // Blank or whitespace-only input clears the server instead of being checked, so "none" is
    // always reachable.
    if (text.trimmed().isEmpty()) {
        m_settings->setValue(Setting::DownloadServer, QString());
        return;
    }
    QString server;
    // On success checkServer writes the accepted form into server, and that form is what gets
    // stored, not the raw text.
    const QString bad = Downloader::checkServer(text, &server);
    if (!bad.isEmpty()) {
        ShowMessageBox(tr("The download server was not changed: %1").arg(bad), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    m_settings->setValue(Setting::DownloadServer, server);
}

void TForm1::showDownloadDialog(QObject *download, const QString &file, const std::function<void()> &cancel)
{
    // Any dialog already registered for this download is closed first, so m_downloadDialogs never
    // holds two dialogs for one key and the older one is not left open.
    closeDownloadDialog(download);
    // A range of 0..0 makes the bar a busy indicator until downloadProgress learns a positive
    // total.
    auto *dlg = new QProgressDialog(tr("Downloading %1 ...").arg(file), tr("Cancel"), 0, 0, this);
    dlg->setObjectName(QStringLiteral("dlgDownloading"));
    dlg->setWindowTitle(QStringLiteral("Downloading ..."));
    // Auto close and auto reset are off so that reaching 100 neither hides nor resets the dialog.
    // Only closeDownloadDialog removes it.
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    dlg->setMinimumDuration(0);
    // The work goes on meanwhile; the dialog only shows the transfer and offers to stop it.
    dlg->setWindowModality(Qt::NonModal);
    // The file name is kept on the dialog so downloadProgress can rebuild the label on each
    // update.
    dlg->setProperty("file", file);
    connect(dlg, &QProgressDialog::canceled, this, [cancel] { cancel(); });
    m_downloadDialogs.insert(download, dlg);
    dlg->show();
}

void TForm1::downloadProgress(QObject *download, qint64 received, qint64 total)
{
    // Updates for a download whose dialog has already been closed find no entry and are dropped.
    QProgressDialog *dlg = m_downloadDialogs.value(download);
    if (!dlg)
        return;
    const QString file = dlg->property("file").toString();
    // A total of zero or less means the size is unknown, so only the received amount is shown and
    // the bar stays busy. For example, 512000 of 1024000 bytes gives 512000*100/1024000 = 50.
    if (total > 0) {
        dlg->setMaximum(100);
        // qBound keeps the value within 0..100 even if more bytes arrive than the reported total.
        dlg->setValue(int(qBound(qint64(0), received * 100 / total, qint64(100))));
        dlg->setLabelText(tr("Downloading %1 ...\n%2 of %3").arg(file, BuildOutput::kiloText(double(received)),
                                                                  BuildOutput::kiloText(double(total))));
    } else {
        dlg->setLabelText(tr("Downloading %1 ...\n%2").arg(file, BuildOutput::kiloText(double(received))));
    }
}

void TForm1::closeDownloadDialog(QObject *download)
{
    if (QProgressDialog *dlg = m_downloadDialogs.take(download)) {
        // Closing a progress dialog reports a cancel: the transfer has ended already.
        dlg->disconnect(this);
        dlg->hide();
        // deleteLater defers deletion until control is back in the event loop, so a dialog whose
        // own signal led here is not destroyed during it.
        dlg->deleteLater();
    }
}

void TForm1::DownloadToolchain()
{
    startDownload(Kind::Standard);
}

void TForm1::DownloadTiny10Toolchain()
{
    startDownload(Kind::Tiny10);
}

void TForm1::startDownload(Kind kind)
{
    // This is a reference to the member pointer, so a Downloader created below is stored back into
    // WebCopy1 or WebCopy3. Each kind keeps its own object. A second request while that one runs
    // is ignored.
    Downloader *&dl = kind == Kind::Standard ? WebCopy1 : WebCopy3;
    if (dl && dl->running())
        return;
    QString server;
    // The stored server must pass checkServer, which also writes the accepted form into server for
    // the URL below. Any error text shows the advice and starts nothing.
    if (!Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer), &server).isEmpty()) {
        ShowMessageBox(MissingToolchainAdvice(), QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    const QString file = ToolchainInstall::archiveName(kind);
    // Signals are connected only when the Downloader is first created. Later downloads reuse it
    // without adding duplicate handlers.
    if (!dl) {
        dl = new Downloader(this);
        Downloader *d = dl;
        connect(d, &Downloader::progress, this, [this, d](qint64 got, qint64 total) { downloadProgress(d, got, total); });
        // On success the kind's timer is started. On failure the message goes to the console, and
        // a box is shown unless the error text is "cancelled".
        connect(d, &Downloader::finished, this, [this, d, kind, file](bool ok, const QString &error) {
            closeDownloadDialog(d);
            if (ok) {
                (kind == Kind::Standard ? unzipTimer3 : unzipTimer4).start();
                return;
            }
            // A failed or cancelled download must not leave discovery switched off.
            if (kind == Kind::Standard)
                ToolchainDownloading = false;
            const QString text = tr("%1 could not be downloaded: %2. The installed toolchain is unchanged.").arg(file, error);
            Console->note(text);
            if (error != QLatin1String("cancelled"))
                ShowMessageBox(text, QStringLiteral("Error"), Prompt::Error);
        });
    }
    // The flag is set before the transfer begins, so GetAVR_GCCpath calls made meanwhile return at
    // once.
    if (kind == Kind::Standard)
        ToolchainDownloading = true;
    dl->setStallTimeout(DownloadStallMs);
    Downloader *d = dl;
    // The dialog's Cancel calls Downloader::cancel. The finished handler then closes the dialog.
    showDownloadDialog(d, file, [d] { d->cancel(); });
    // The archive is saved in TempPath under archiveName(kind), the same path UnpackToolchain
    // reads and removes.
    d->start(ToolchainInstall::sourceUrl(server, kind), TempPath() + file);
}

void TForm1::UnpackToolchain(Kind kind)
{
    const bool standard = kind == Kind::Standard;
    BuildProgress->setRange(0, 100);
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, QString());
    // Open and Recent stay disabled while Install runs, and are re-enabled on both outcomes.
    actOpen->setEnabled(false);
    mnuRecent->setEnabled(false);
    Console->setText(standard ? QStringLiteral("\r\nUnpacking Atmel toolchain - ZIP file, please wait ...")
                                    : QStringLiteral("\r\nUnpacking special ATtiny10 Atmel toolchain - ZIP file, please wait ..."));
    Console->setConsoleColour(QColor(0xFF, 0xFF, 0xD9));
    // The console is repainted now so the "please wait" text is visible before Install runs inside
    // this call.
    Console->repaintNow();

    const QString archive = TempPath() + ToolchainInstall::archiveName(kind);
    QString error;
    const bool ok = ToolchainInstall::Install(kind, DataDir, archive, [this](int p) { archiveProgress(QStringLiteral("unpack "), p); },
                                              &error);
    // The downloaded archive is removed whether or not the install succeeded.
    QFile::remove(archive);
    actOpen->setEnabled(true);
    // Recent is enabled again only when the recent project list has entries.
    mnuRecent->setEnabled(!RecentProjectList.entries().isEmpty());
    Console->setConsoleColour(Qt::white);
    // The progress is reset to 0. After a standard unpack the current suffix is kept; after a
    // Tiny10 unpack it is cleared.
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, standard ? BuildProgress->suffix() : QString());
    if (ok) {
        Console->setText(standard ? QStringLiteral("Console\r\n\r\nAtmel toolchain installed succesful !")
                                        : QStringLiteral("Console\r\n\r\nATtiny10 - Atmel toolchain installed succesful !"));
        if (!standard) {
            m_tiny10Action->setVisible(true);
            SetCheckedSilently(cbxT10toolchain, true);
        }
    } else {
        Console->setText(QStringLiteral("Console\r\n\r\n") + tr("Toolchain not installed: %1").arg(error)
                               + QStringLiteral("\r\n") + tr("The installed toolchain is unchanged."));
    }
    // The flag is cleared before rediscovery, otherwise GetAVR_GCCpath would return at once. The
    // call uses its default argument.
    if (standard)
        ToolchainDownloading = false;
    GetAVR_GCCpath();
}

void TForm1::archiveProgress(const QString &prefix, int percent)
{
    BuildProgress->setProgress(prefix, percent, BuildProgress->suffix());
    statusBar()->repaint();
    // Pending events are processed so the status bar and any download dialogs redraw during a long
    // zip or unpack. User input is excluded, so clicks and keys are not handled in the middle of
    // it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::ExtractAvrdude1Click()
{
    QString error;
    if (!ToolsStore::ExtractAvrdudePackage(DataDir + QStringLiteral("avrdude/"), &error))
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
    // The progress is reset on both outcomes of the extraction.
    BuildProgress->setProgress(BuildProgress->prefix(), 0, BuildProgress->suffix());
}

void TForm1::ExtractAVRPlugin24forEclipse1Click()
{
    // Said before a folder is asked for: a build without the plug-in has nothing to unpack.
    const QString item = QStringLiteral("eclipse_avr_plugin_241");
    if (!ToolsStore::StoredItemCarried(item)) {
        ShowMessageBox(tr("This build of Torvane does not carry the AVR Plugin 2.41 for Eclipse (the stored item \"%1\"), "
                          "so there is nothing to extract.").arg(item),
                       QStringLiteral("Warning"), Prompt::Warning);
        return;
    }
    const QString folder = SelectFolder(QStringLiteral("Project folder"), QString());
    if (folder.isEmpty())
        return;
    const QString zip = TempPath() + QStringLiteral("AVR_plugin_241_with_PB_series.zip");
    QString error;
    // Because of the short circuit, unpacking is not tried when saving the item fails. Either
    // failure's text lands in error.
    if (!ToolsStore::SaveStoredItem(item, zip, &error)
        || !ZipArchive::UnpackArchive(zip, folder, {}, &error)) {
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    // After a successful unpack the chosen folder is opened in the system's file manager.
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QString TForm1::ProposedZipName(const QString &projectName, const QDateTime &when)
{
    // The system's long time format without its time zone, every ":" removed.
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removing "t" drops the zone field, and trimmed() then removes the space it leaves. For a
    // format such as "HH:mm:ss t", the time 14:05:09 becomes "140509", giving
    // name_yyyy-MM-dd_140509.zip.
    timeFormat.remove(QLatin1Char('t'));
    QString time = QLocale::system().toString(when.time(), timeFormat.trimmed());
    time.remove(QLatin1Char(':'));
    return projectName + QLatin1Char('_') + when.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_') + time.trimmed()
           + QStringLiteral(".zip");
}

void TForm1::actZipProjectExecute()
{
    // With no project folder there is nothing to archive.
    if (ProjectDir().isEmpty())
        return;
    const QString start = m_settings->stringValue(Setting::ZipDir);
    const QString chosen = SaveFileDialog(tr("ZIP Project"), QDir(start).filePath(ProposedZipName(ProjectName(), QDateTime::currentDateTime())),
                                          QStringLiteral("(ZIP Files) (*.zip)"));
    if (chosen.isEmpty())
        return;
    QString target = chosen;
    // A name without a suffix gets ".zip"; a name with any other suffix is kept as typed.
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".zip");
    // The chosen folder is remembered before zipping, so it is kept even when archiving fails.
    m_settings->setValue(Setting::ZipDir, QFileInfo(target).absolutePath() + QLatin1Char('/'));
    QString error;
    if (!ZipArchive::ZipFolder(ProjectDir(), target, [this](int p) { archiveProgress(QStringLiteral("zip "), p); }, &error)) {
        // A failed archive resets the progress to 0 before the error is shown.
        archiveProgress(QStringLiteral("zip "), 0);
        ShowMessageBox(tr("The project was not archived: %1").arg(error), QStringLiteral("Error"), Prompt::Error);
        return;
    }
    // The archiver reports its last step before the file is closed: the archive is whole now.
    archiveProgress(QStringLiteral("zip "), 100);
}

void TForm1::OpenDatasheet()
{
    const QString folder = DataDir + QStringLiteral("ucPDF");
    // Decide picks one of three actions from the MCU name, the ucPDF folder and the stored server.
    const Datasheet::Decision d = Datasheet::Decide(McuName(), folder, m_settings->stringValue(Setting::DownloadServer));
    switch (d.action) {
    case Datasheet::Action::Nothing:
        statusBar()->showMessage(tr("No datasheet is known for %1").arg(McuName()), 5000);
        return;
    case Datasheet::Action::Show:
        ShowPdf(PdfViewer, d.path, d.page);
        return;
    case Datasheet::Action::Download:
        break;
    }
    // WebCopy2 is created and connected once. After a successful download OpenDatasheet runs
    // again, so Decide sees the downloaded file in place.
    if (!WebCopy2) {
        WebCopy2 = new DatasheetDownload(this);
        connect(WebCopy2, &DatasheetDownload::progress, this,
                [this](qint64 got, qint64 total) { downloadProgress(WebCopy2, got, total); });
        connect(WebCopy2, &DatasheetDownload::finished, this, [this](bool ok, const QString &pathOrError) {
            closeDownloadDialog(WebCopy2);
            if (ok)
                OpenDatasheet();
            else if (pathOrError != QLatin1String("cancelled"))
                ShowMessageBox(pathOrError, QStringLiteral("Error"), Prompt::Error);
        });
    }
    // A request made while this download or the help download runs is dropped without a message.
    if (WebCopy2->running() || (m_helpDownload && m_helpDownload->running()))
        return;
    // The ucPDF folder is created before a file is written into it.
    QDir().mkpath(folder);
    WebCopy2->setStallTimeout(DownloadStallMs);
    if (d.url.isValid())
        showDownloadDialog(WebCopy2, QFileInfo(d.path).fileName(), [this] { WebCopy2->cancel(); });
    WebCopy2->start(d.url, d.path);
}
