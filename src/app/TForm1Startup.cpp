// Start-up, the deferred start, settings items, themes and the update hooks of the main window.
#include "TForm1.h"

#include "ConsolePane.h"
#include "MonitorPane.h"

#include "ChipLists.h"
#include "TargetBar.h"
#include "EditorArea.h"
#include "ToolsPane.h"
#include "EditorTab.h"
#include "FileRead.h"
#include "NetworkAdapters.h"
#include "ProgressPanel.h"
#include "Settings.h"
#include "Themes.h"
#include "TTvBootload.h"
#include "ToolsStore.h"
#include "TvFormSR.h"
#include "TvTools.h"
#include "Downloader.h"
#include "UpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLabel>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcStartup, "torvane.app.startup")

namespace {
struct StartupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw StartupError(QStringLiteral("Cannot create directory %1").arg(QDir::toNativeSeparators(path)).toStdString());
}

// Writes a stored tool; a tool this build does not carry is only logged, because start-up must
// go on to the deferred start either way.
void saveStored(const QString &item, const QString &target)
{
    QString error;
    if (!ToolsStore::SaveStoredItem(item, target, &error))
        qCInfo(lcStartup) << error;
}
} // namespace

QString TForm1::settingsFile() const
{
    return DataDir + QStringLiteral("torvane.ini");
}

void TForm1::StartupLoad()
{
    if (StartupDone)
        return;
    try {
        setWindowTitle(QStringLiteral("Torvane  ") + programVersion());
        // The data folder must exist and take files: everything below is kept there.
        DataDir = Paths::dataDir();
        makeFolder(DataDir);
        QFile probe(DataDir + QStringLiteral(".write-test"));
        if (!probe.open(QIODevice::WriteOnly))
            throw StartupError(QStringLiteral("Cannot write to %1").arg(QDir::toNativeSeparators(DataDir)).toStdString());
        probe.close();
        probe.remove();
        DataDirShort = ShortPathOf(DataDir);
        makeFolder(DataDir + QStringLiteral("ucPDF/"));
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
        // The ticks of the Settings menu, as stored.
        mnuUtf8->setChecked(s.boolValue(Setting::Utf8Encode));
        mnuFloat->setChecked(s.boolValue(Setting::FloatSupport));
        const QString puttySpeed = s.stringValue(Setting::MasterPuttySpeed);
        if (puttySpeed != QLatin1String("putty"))
            Target->ApplyTerminalSpeedSetting(puttySpeed);
        mnuWarnAsError->setChecked(s.boolValue(Setting::WarnAsError));
        mnuVoice->setChecked(s.boolValue(Setting::Voice));
        mnuVerifyUpload->setChecked(s.boolValue(Setting::VerifyUpload));
        // Without ccache there is no cache to use: the item says so by being off and greyed.
        mnuCompileCache->setEnabled(CompileCache::available());
        mnuCompileCache->setChecked(mnuCompileCache->isEnabled() && s.boolValue(Setting::CompileCache));
        mnuCodeFolding->setChecked(s.boolValue(Setting::CodeFolding));
        mnuFwPrefixes->setChecked(s.boolValue(Setting::FWprefixes));
        Tools->BeginnerComments = s.boolValue(Setting::Comfbeg);
        Editor->ShowAboutTab(programVersion());
        BuildProgress->setProgress(QStringLiteral("build "), 0, QString());
        AuthorName = s.stringValue(Setting::AuthorName);
        // "&" in a name is shown, not taken as a keyboard mnemonic.
        mnuAuthorItem->setText(QString(AuthorName).replace(QLatin1Char('&'), QLatin1String("&&")));
        ExtEditorPath = s.stringValue(Setting::ExtEditor);
        mnuExtEditorItem->setText(QFileInfo(ExtEditorPath).fileName().replace(QLatin1Char('&'), QLatin1String("&&")));
        mnuExtEditor->setChecked(!ExtEditorPath.trimmed().isEmpty());
        DefaultMcu = s.stringValue(Setting::DefaultMcu);
        mnuDefaultMcuItem->setText(DefaultMcu);
        DefaultFCpu = s.stringValue(Setting::DefaultFCpu);
        Target->ShowDefaults(DefaultFCpu);
        bool isInt = false;
        const qlonglong hz = DefaultFCpu.toLongLong(&isInt);
        mnuDefaultFCpuItem->setText(QLocale(QLocale::English).toString(isInt ? hz : 8000000LL) + QStringLiteral(" Hz"));
        // A stored style that no longer exists falls back to the light one.
        if (!Themes::apply(s.stringValue(Setting::Skin)))
            Themes::apply(QString::fromLatin1(Themes::Light));
        mnuDarkTheme->setChecked(s.boolValue(Setting::DarkStyle));
        ApplyTheme(mnuDarkTheme->isChecked());
        // The size chosen with "Font size" serves the tree and the console as well as the editors.
        const int fontSize = s.intValue(Setting::FontSize);
        Editor->setFontSize(fontSize > 0 ? fontSize : 10);
        // The tools the program carries are written out again when one went missing.
        if (!QFileInfo::exists(DataDir + Paths::exeName(QStringLiteral("putty"))))
            saveStored(QStringLiteral("putty_v071.exe"), DataDirShort + Paths::exeName(QStringLiteral("putty")));
        if (QFileInfo::exists(settingsFile()))
            IniReadList(settingsFile(), QStringLiteral("user_buttons"), QStringLiteral("bt"), Editor->UserButtonList);
        makeFolder(DataDir + QStringLiteral("AStyle/"));
        if (!QFileInfo::exists(DataDir + QStringLiteral("AStyle/") + Paths::exeName(QStringLiteral("AStyle"))))
            saveStored(QStringLiteral("AStyle.exe"), DataDir + QStringLiteral("AStyle/") + Paths::exeName(QStringLiteral("AStyle")));
        // The UPDI avrdude build and its configuration are rewritten at every start.
        const QString avrdudeDir = DataDir + QStringLiteral("avrdude/");
        makeFolder(avrdudeDir);
        // The temporary tool folder is this user's own: in the shared one, another user could
        // hold the name or swap the tool that is written there.
        if (const QString scratch = Paths::privateTempPath(); !scratch.isEmpty()) {
            makeFolder(scratch + QStringLiteral("avrdude/"));
            saveStored(QStringLiteral("avrdude_updi.conf"), scratch + QStringLiteral("avrdude/avrdude.conf"));
            saveStored(QStringLiteral("avrdude_updi.exe"), scratch + QStringLiteral("avrdude/") + Paths::exeName(QStringLiteral("avrdude_updi")));
        }
        bool missing = false;
        for (const QString &f : ToolsStore::avrdudePackageFiles()) {
            if (!QFileInfo::exists(avrdudeDir + f))
                missing = true;
        }
        if (s.boolValue(Setting::UpdRestart) || missing) {
            QString error;
            if (!ToolsStore::ExtractAvrdudePackage(avrdudeDir, &error))
                qCInfo(lcStartup) << error;
            s.setValue(Setting::UpdRestart, false);
        }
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
    } catch (const std::exception &e) {
        ShowMessageBox(QStringLiteral("BŁĄD nr 6: ") + QString::fromStdString(e.what()), QStringLiteral(" BŁĄD !"), Prompt::Error);
    }
}

void TForm1::DeferredStart()
{
    Timer1.stop();
    const QString program = Paths::programPath();
    if (!IsFileAssociated(QStringLiteral("tvc"), program, true))
        RegisterFileAssociation(QStringLiteral("tvc"), QStringLiteral("Torvane project"), program, true, program);

    if (CmdLineArg == QLatin1String("v-usb")) {
        // In this user's own temporary folder: a folder or link of another user's under this
        // name in the shared one would be opened, and its main.c emptied.
        const QString base = Paths::privateTempPath();
        const QString scratch = base + QStringLiteral("tvcp_tmp");
        if (!base.isEmpty())
            QDir().mkpath(scratch);
        if (!base.isEmpty() && QFileInfo(scratch).isDir() && !QFileInfo(scratch).isSymLink()) {
            QFile main(scratch + QStringLiteral("/main.c"));
            if (main.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                main.close();
                OpenMainProject(scratch);
            }
        }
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
        mnuAutoOpen->setChecked(m_settings->boolValue(Setting::AutoOpenLastProj));
        if (mnuAutoOpen->isChecked()) {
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
    m_update->check(m_settings->stringValue(Setting::DownloadServer), programVersion());
}

void TForm1::RunUpdateWizard()
{
    // The least wizard: the download server's page for the program, in the browser.
    // Only an address the downloads would use (no user name or password in it).
    QString server;
    if (Downloader::checkServer(m_settings->stringValue(Setting::DownloadServer), &server).isEmpty())
        QDesktopServices::openUrl(QUrl(server + QStringLiteral("/torvane/")));
    if (mnuDarkTheme->isChecked())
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

void TForm1::wireSettingItems()
{
    struct Tick {
        QAction *item;
        Setting setting;
    };
    const Tick ticks[] = {
        {mnuAutoOpen, Setting::AutoOpenLastProj}, {mnuVoice, Setting::Voice}, {mnuVerifyUpload, Setting::VerifyUpload},
        {mnuCompileCache, Setting::CompileCache},
        {mnuUtf8, Setting::Utf8Encode},           {mnuFloat, Setting::FloatSupport},
        {mnuWarnAsError, Setting::WarnAsError},   {mnuCodeFolding, Setting::CodeFolding},
        {mnuFwPrefixes, Setting::FWprefixes},
    };
    for (const Tick &t : ticks) {
        // "triggered" comes only from the user, so loading a state never writes it back.
        connect(t.item, &QAction::triggered, this, [this, t](bool on) { m_settings->setValue(t.setting, on); });
    }
    connect(mnuDarkTheme, &QAction::triggered, this, [this](bool on) {
        // Reopening the project rebuilds the tabs in the new colours, so their unsaved work is
        // settled first; kept work leaves theme and tabs as they are.
        if (!ProjectDir().isEmpty() && !ConfirmCloseUnsaved()) {
            mnuDarkTheme->setChecked(!on);
            return;
        }
        m_settings->setValue(Setting::DarkStyle, on);
        ApplyTheme(on);
        if (!ProjectDir().isEmpty())
            OpenMainProject(ProjectDir());
    });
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
