// Toolchain discovery and installation, the tools store's menu items and "ZIP Project".
#include "TForm1.h"

#include "Datasheet.h"
#include "DatasheetDownload.h"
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
    if (ToolchainDownloading)
        return;
    Toolchain::Inputs in;
    in.dataDir = DataDir;
    in.path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    in.tiny10Ticked = cbxT10toolchain->isChecked();
    const Toolchain::Outcome out = Toolchain::Discover(in, Toolchain);
    if (out.tiny10Unticked) {
        SetCheckedSilently(cbxT10toolchain, false);
        m_tiny10Action->setVisible(false);
    }
    lbAvrGccVer->setText(Toolchain.AvrGccVersion);
    lbAvrGccVer->setStyleSheet(QStringLiteral("color: grey; font-weight: normal;"));
    const ToolchainVerdict verdict = Toolchain::Verdict(Toolchain);
    if (verdict == ToolchainVerdict::Found)
        return;
    if (verdict == ToolchainVerdict::Old) {
        lbAvrGccVer->setText(QStringLiteral("You have very old toolchain version, WinAVR, please update it !"));
        lbAvrGccVer->setStyleSheet(QStringLiteral("color: red; font-weight: normal;"));
    } else {
        lbAvrGccVer->setText(QStringLiteral("Missing AVR GCC (Atmel toolchain), please install it !"));
        lbAvrGccVer->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    }
    if (askToDownload
        && ShowMessageBox(QStringLiteral("Do you want download and install now Atmel Toolchain ?  "), QStringLiteral("Question"),
                          Prompt::Question, Prompt::Yes | Prompt::No) == Prompt::Yes)
        DownloadToolchain();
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
    Downloader *&dl = kind == Kind::Standard ? WebCopy1 : WebCopy3;
    if (dl && dl->running())
        return;
    if (!dl) {
        dl = new Downloader(this);
        connect(dl, &Downloader::progress, this, [this](qint64 got, qint64 total) {
            if (m_downloadDialog && total > 0)
                m_downloadDialog->setValue(int(got * 100 / total));
        });
        connect(dl, &Downloader::finished, this, [this, kind](bool ok, const QString &error) {
            if (m_downloadDialog)
                m_downloadDialog->hide();
            if (ok) {
                (kind == Kind::Standard ? unzipTimer3 : unzipTimer4).start();
                return;
            }
            // A failed or cancelled download must not leave discovery switched off.
            if (kind == Kind::Standard)
                ToolchainDownloading = false;
            mConsole->appendPlainText(tr("Toolchain download failed: %1. The installed toolchain is unchanged.").arg(error));
        });
    }
    if (kind == Kind::Standard)
        ToolchainDownloading = true;
    if (!m_downloadDialog) {
        m_downloadDialog = new QProgressDialog(tr("Downloading ..."), tr("Cancel"), 0, 100, this);
        m_downloadDialog->setWindowTitle(tr("Downloading ..."));
        m_downloadDialog->setAutoClose(false);
        m_downloadDialog->setAutoReset(false);
        m_downloadDialog->setWindowModality(Qt::NonModal);
        connect(m_downloadDialog, &QProgressDialog::canceled, this, [this] {
            for (Downloader *d : {WebCopy1, WebCopy3}) {
                if (d && d->running())
                    d->cancel();
            }
        });
    }
    m_downloadDialog->setValue(0);
    m_downloadDialog->show();
    dl->start(ToolchainInstall::sourceUrl(m_settings->stringValue(Setting::DownloadServer), kind),
              TempPath() + ToolchainInstall::archiveName(kind));
}

void TForm1::setConsoleColour(const QColor &c)
{
    m_consoleState = c;
    applyConsolePalette();
}

void TForm1::applyConsolePalette()
{
    // The panel's colour tells the build state; its text must stay readable on it in both
    // themes. White means idle, which the dark theme shows in its own dark colours.
    QPalette p = mConsole->palette();
    const bool dark = mnuDarkTheme->isChecked();
    if (dark && m_consoleState == QColor(Qt::white)) {
        p.setColor(QPalette::Base, QColor(0x23, 0x27, 0x2A));
        p.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    } else {
        p.setColor(QPalette::Base, m_consoleState);
        p.setColor(QPalette::Text, Qt::black);
    }
    mConsole->setPalette(p);
}

void TForm1::UnpackToolchain(Kind kind)
{
    const bool standard = kind == Kind::Standard;
    BuildProgress->setRange(0, 100);
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, QString());
    actOpen->setEnabled(false);
    mnuRecent->setEnabled(false);
    mConsole->setPlainText(standard ? QStringLiteral("\r\nUnpacking Atmel toolchain - ZIP file, please wait ...")
                                    : QStringLiteral("\r\nUnpacking special ATtiny10 Atmel toolchain - ZIP file, please wait ..."));
    setConsoleColour(QColor(0xFF, 0xFF, 0xD9));
    mConsole->repaint();

    const QString archive = TempPath() + ToolchainInstall::archiveName(kind);
    QString error;
    const bool ok = ToolchainInstall::Install(kind, DataDir, archive, [this](int p) { archiveProgress(QStringLiteral("unpack "), p); },
                                              &error);
    QFile::remove(archive);
    actOpen->setEnabled(true);
    mnuRecent->setEnabled(!RecentProjectList.entries().isEmpty());
    setConsoleColour(Qt::white);
    BuildProgress->setProgress(QStringLiteral("unpack "), 0, standard ? BuildProgress->suffix() : QString());
    if (ok) {
        mConsole->setPlainText(standard ? QStringLiteral("Console\r\n\r\nAtmel toolchain installed succesful !")
                                        : QStringLiteral("Console\r\n\r\nATtiny10 - Atmel toolchain installed succesful !"));
        if (!standard) {
            m_tiny10Action->setVisible(true);
            SetCheckedSilently(cbxT10toolchain, true);
        }
    } else {
        mConsole->setPlainText(QStringLiteral("Console\r\n\r\n") + tr("Toolchain not installed: %1").arg(error)
                               + QStringLiteral("\r\n") + tr("The installed toolchain is unchanged."));
    }
    if (standard)
        ToolchainDownloading = false;
    GetAVR_GCCpath();
}

void TForm1::archiveProgress(const QString &prefix, int percent)
{
    BuildProgress->setProgress(prefix, percent, BuildProgress->suffix());
    statusBar()->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::ExtractAvrdude1Click()
{
    QString error;
    if (!ToolsStore::ExtractAvrdudePackage(DataDir + QStringLiteral("avrdude/"), &error))
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
    BuildProgress->setProgress(BuildProgress->prefix(), 0, BuildProgress->suffix());
}

void TForm1::ExtractAVRPlugin24forEclipse1Click()
{
    const QString folder = SelectFolder(QStringLiteral("Project folder"), QString());
    if (folder.isEmpty())
        return;
    const QString zip = TempPath() + QStringLiteral("AVR_plugin_241_with_PB_series.zip");
    QString error;
    if (!ToolsStore::SaveStoredItem(QStringLiteral("eclipse_avr_plugin_241"), zip, &error)
        || !ZipArchive::UnpackArchive(zip, folder, {}, &error)) {
        ShowMessageBox(error, QStringLiteral("Error"), Prompt::Error);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QString TForm1::ProposedZipName(const QString &projectName, const QDateTime &when)
{
    // The system's long time format without its time zone, every ":" removed.
    QString timeFormat = QLocale::system().timeFormat(QLocale::LongFormat);
    timeFormat.remove(QLatin1Char('t'));
    QString time = QLocale::system().toString(when.time(), timeFormat.trimmed());
    time.remove(QLatin1Char(':'));
    return projectName + QLatin1Char('_') + when.date().toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('_') + time.trimmed()
           + QStringLiteral(".zip");
}

void TForm1::actZipProjectExecute()
{
    if (ProjectDir().isEmpty())
        return;
    const QString start = m_settings->stringValue(Setting::ZipDir);
    const QString chosen = SaveFileDialog(tr("ZIP Project"), QDir(start).filePath(ProposedZipName(ProjectName(), QDateTime::currentDateTime())),
                                          QStringLiteral("(ZIP Files) (*.zip)"));
    if (chosen.isEmpty())
        return;
    QString target = chosen;
    if (QFileInfo(target).suffix().isEmpty())
        target += QStringLiteral(".zip");
    m_settings->setValue(Setting::ZipDir, QFileInfo(target).absolutePath() + QLatin1Char('/'));
    QString error;
    if (!ZipArchive::ZipFolder(ProjectDir(), target, [this](int p) { archiveProgress(QStringLiteral("zip "), p); }, &error))
        ShowMessageBox(tr("The project was not archived: %1").arg(error), QStringLiteral("Error"), Prompt::Error);
}

void TForm1::OpenDatasheet()
{
    const QString folder = DataDir + QStringLiteral("ucPDF");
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
    if (!WebCopy2) {
        WebCopy2 = new DatasheetDownload(this);
        connect(WebCopy2, &DatasheetDownload::finished, this, [this](bool ok, const QString &pathOrError) {
            QApplication::restoreOverrideCursor();
            if (m_downloadDialog)
                m_downloadDialog->hide();
            if (ok)
                OpenDatasheet();
            else if (pathOrError != QLatin1String("cancelled"))
                ShowMessageBox(pathOrError, QStringLiteral("Error"), Prompt::Error);
        });
    }
    if (WebCopy2->running())
        return;
    QDir().mkpath(folder);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    WebCopy2->start(d.url, d.path);
}
