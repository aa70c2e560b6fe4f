// Start-up, the deferred start, themes, the recent projects and the update hooks of the main window.
#include "TForm1.h"

#include "ConsolePane.h"
#include "Downloader.h"
#include "EditorArea.h"
#include "FileRead.h"
#include "MonitorPane.h"
#include "NetworkAdapters.h"
#include "PreferencesPane.h"
#include "ProgressPanel.h"
#include "Settings.h"
#include "StartupTools.h"
#include "TTvBootload.h"
#include "TargetBar.h"
#include "Themes.h"
#include "ToolsPane.h"
#include "TvTools.h"
#include "UserButtonsBar.h"
#include "UpdatePanel.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QSplitter>
#include <QUrl>

Q_LOGGING_CATEGORY(lcStartup, "torvane.app.startup")

QString TForm1::settingsFile() const
{
    return DataDir + QStringLiteral("torvane.ini");
}

void TForm1::StartupLoad()
{
    if (StartupDone)
        return;
    const auto fail = [](const QString &why) {
        ShowMessageBox(QStringLiteral("BŁĄD nr 6: ") + why, QStringLiteral(" BŁĄD !"), Prompt::Error);
    };
    setWindowTitle(QStringLiteral("Torvane  ") + programVersion());
    // The data folder must exist and take files: everything below is kept there.
    DataDir = Paths::dataDir();
    if (const QString why = StartupTools::prepareDataFolder(DataDir); !why.isEmpty())
        return fail(why);
    DataDirShort = ShortPathOf(DataDir);
    Settings &s = *m_settings;
    // A settings file or recent list that is no regular file (a FIFO would hang the start)
    // or is far too large is not read, and not written over: the user hears of it once.
    QStringList unreadable;
    if (const QString why = FileRead::problem(settingsFile(), FileRead::SettingsLimit); !why.isEmpty())
        unreadable << why;
    if (QFileInfo::exists(DataDir + QStringLiteral("recent_files.txt"))) {
        QString why;
        if (!RecentProjectList.load(DataDir + QStringLiteral("recent_files.txt"), &why) && !why.isEmpty())
            unreadable << why;
    }
    if (!unreadable.isEmpty())
        ShowMessageBox(unreadable.join(QLatin1Char('\n')) + tr("\nTorvane goes on with its defaults and leaves the file as it is."),
                       QStringLiteral("Warning"), Prompt::Warning);
    RebuildRecentMenu();
    const int pexp = s.intValue(Setting::Pexp);
    const int pcon = s.intValue(Setting::Pcon);
    m_hSplit->setSizes({pexp, qMax(1, width() - pexp)});
    m_vSplit->setSizes({qMax(1, m_vSplit->height() - pcon), pcon});
    Prefs->load();
    const QString puttySpeed = s.stringValue(Setting::MasterPuttySpeed);
    if (puttySpeed != QLatin1String("putty"))
        Target->ApplyTerminalSpeedSetting(puttySpeed);
    Tools->BeginnerComments = s.boolValue(Setting::Comfbeg);
    Editor->ShowAboutTab(programVersion());
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    Target->ShowDefaults(Prefs->DefaultFCpu);
    // A stored style that no longer exists falls back to the light one.
    if (!Themes::apply(s.stringValue(Setting::Skin)))
        Themes::apply(QString::fromLatin1(Themes::Light));
    ApplyTheme(Prefs->mnuDarkTheme->isChecked());
    // The size chosen with "Font size" serves the tree and the console as well as the editors.
    const int fontSize = s.intValue(Setting::FontSize);
    Editor->setFontSize(fontSize > 0 ? fontSize : 10);
    if (QFileInfo::exists(settingsFile()))
        IniReadList(settingsFile(), QStringLiteral("user_buttons"), QStringLiteral("bt"), UserButtons->UserButtonList);
    // The tools the program carries are written out again when one went missing; the avrdude
    // package also after an update asked for it.
    const bool renewAvrdude = s.boolValue(Setting::UpdRestart);
    if (const QString why = StartupTools::extractTools(DataDir, DataDirShort, renewAvrdude); !why.isEmpty())
        return fail(why);
    if (renewAvrdude)
        s.setValue(Setting::UpdRestart, false);
    // The Tiny10 choice is offered only when that toolchain is installed.
    const bool t10 = QFileInfo::exists(DataDir + QStringLiteral("AVR ToolchainT10/bin/") + Paths::exeName(QStringLiteral("avr-gcc")));
    Tools->ShowTiny10Choice(t10, Toolchain::tiny10Chosen(DataDir, s.boolValue(Setting::SelT10Toolchain)));
    // The same address the UDP component finds, so the bootloader and the module search agree.
    TvBootload1->LocalIP = NetworkAdapters::localAddress();
    TvBootload1->DefaultWifiPassword = s.stringValue(Setting::WifiPassword);
    // The deferred start follows one second after the window has settled.
    StartupDone = true;
    QMetaObject::invokeMethod(this, [this] { Timer1.start(); }, Qt::QueuedConnection);
    Timer1.start();
    Q_EMIT startupLoaded();
}

void TForm1::DeferredStart()
{
    Timer1.stop();
    const QString program = Paths::programPath();
    if (!IsFileAssociated(QStringLiteral("tvc"), program, true))
        RegisterFileAssociation(QStringLiteral("tvc"), QStringLiteral("Torvane project"), program, true, program);

    if (CmdLineArg == QLatin1String("v-usb")) {
        if (const QString scratch = StartupTools::scratchProject(); !scratch.isEmpty())
            OpenMainProject(scratch);
        Tools->GetAVR_GCCpath(false);
        Q_EMIT deferredStartDone();
        return;
    }
    const QFileInfo arg(CmdLineArg);
    if (!CmdLineArg.isEmpty() && arg.exists()) {
        // A marker (or any file) opens the folder that holds it; a folder given directly, as a
        // shell user would, opens itself.
        OpenMainProject(arg.isDir() ? QDir::cleanPath(arg.absoluteFilePath()) : arg.absolutePath());
        // No update check and no download question at such a start, but the compiler label must
        // tell what was found rather than wait for a check that never comes.
        Tools->GetAVR_GCCpath(false);
        Q_EMIT deferredStartDone();
        return;
    }

    QString stage;
    try {
        stage = QStringLiteral("er #tmr 1");
        Prefs->mnuAutoOpen->setChecked(m_settings->boolValue(Setting::AutoOpenLastProj));
        if (Prefs->mnuAutoOpen->isChecked()) {
            stage = QStringLiteral("er #tmr 2");
            const QString last = m_settings->stringValue(Setting::LastOpened);
            if (!last.isEmpty() && QFileInfo(last).isDir()) {
                stage = QStringLiteral("er #tmr 3");
                OpenMainProject(last);
            }
        }
        StatusPanel[4]->setText(QStringLiteral("check for updates ..."));
        StatusPanel[4]->repaint();
        stage = QStringLiteral("er #tmr 4");
        Tools->GetAVR_GCCpath();
        stage = QStringLiteral("er #tmr 5");
        QMetaObject::invokeMethod(this, &TForm1::UpdateNotice, Qt::QueuedConnection);
    } catch (const std::exception &e) {
        ShowMessageBox(stage + QStringLiteral("  ") + QString::fromStdString(e.what()), QStringLiteral(" BŁĄD !"), Prompt::Error);
    }
    Q_EMIT deferredStartDone();
}

void TForm1::UpdateNotice()
{
    m_updatePanel->check(m_settings->stringValue(Setting::DownloadServer), programVersion());
}

void TForm1::RunUpdateWizard()
{
    // The least wizard: the download server's page for the program, in the browser.
    // Only an address the downloads would use (no user name or password in it).
    QString server;
    if (Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer), &server).isEmpty())
        QDesktopServices::openUrl(QUrl(server + QStringLiteral("/torvane/")));
    if (Prefs->mnuDarkTheme->isChecked())
        ApplyTheme(true);
}

bool TForm1::ApplyStyle(const QString &name)
{
    if (!Themes::apply(name))
        return false;
    if (m_settings)
        m_settings->setValue(Setting::Skin, name);
    return true;
}

void TForm1::ApplyTheme(bool dark)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    Editor->applyTheme(dark);
    if (!ApplyStyle(QString::fromLatin1(dark ? Themes::Dark : Themes::Light)))
        ApplyStyle(QString::fromLatin1(Themes::Light));
    Console->setDark(dark);
    Monitor->setDark(dark);
    QApplication::restoreOverrideCursor();
}

void TForm1::RebuildRecentMenu()
{
    mnuRecent->clear();
    for (const QString &folder : RecentProjectList.entries()) {
        QString caption = folder;
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction *a = mnuRecent->addAction(caption);
        a->setData(folder);
        connect(a, &QAction::triggered, this, [this, folder] { OpenRecentProject(folder); });
    }
    mnuRecent->setEnabled(!RecentProjectList.entries().isEmpty());
}

void TForm1::AddRecentProject(const QString &folder)
{
    if (RecentProjectList.add(folder) && !DataDir.isEmpty()) {
        if (!RecentProjectList.save(DataDir + QStringLiteral("recent_files.txt")))
            qCWarning(lcStartup) << "cannot write the recent list in" << DataDir;
    }
    RebuildRecentMenu();
}

void TForm1::OpenRecentProject(const QString &folder)
{
    if (!QFileInfo(folder).isDir()) {
        ShowMessageBox(QStringLiteral("Project not exists !"), QStringLiteral("ERROR"), Prompt::Error);
        return;
    }
    BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
    OpenMainProject(folder);
}
