#include "TForm1.h"

#include "BuildController.h"

#include "ChipLists.h"
#include "ProgrammerTable.h"
#include "ConsolePane.h"
#include "EditorArea.h"
#include "EditorTab.h"
#include "ExplorerPane.h"
#include "HardwareArbiter.h"
#include "HelpPane.h"
#include "MonitorPane.h"
#include "PinsPane.h"
#include "PopupComboBox.h"
#include "PreferencesPane.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "Settings.h"
#include "SimulatorTarget.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TargetBar.h"
#include "Themes.h"
#include "ToolsPane.h"
#include "TvFormSR.h"
#include "TvTools.h"
#include "TvVoice.h"
#include "UpdatePanel.h"
#include "UserButtonsBar.h"
#include "WiFiPane.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

QString TForm1::programVersion()
{
    return QString::asprintf("%d.%d.%d.%d", TORVANE_VERSION_MAJOR, TORVANE_VERSION_MINOR, TORVANE_VERSION_PATCH,
                             TORVANE_VERSION_TWEAK);
}

TForm1::TForm1(const QString &cmdLineArg, QWidget *parent) : QMainWindow(parent)
{
    // FormCreate.
    setObjectName(QStringLiteral("Form1"));
    CmdLineArg = cmdLineArg;
    setWindowTitle(QStringLiteral("Torvane"));
    resize(1186, 781);
    setMinimumSize(800, 550);

    // The sessions first: every view built below shows them.
    Project = new ProjectSession(this);
    Builder = new BuildSession(Project, this);
    // The status bar and the console before the menus and the target bar, which report into both.
    createStatusBar();
    Console = new ConsolePane(Project, this);
    createActions();
    createMenus();
    TvBootload1 = new TTvBootload(this);
    connect(TvBootload1, &TTvBootload::workerEnded, this, [this](bool waitedClose) {
        if (waitedClose) { // closeEvent refused a close for the worker and dimmed the window
            setEnabled(true);
            setWindowOpacity(1.0);
            close();
        }
    }, Qt::QueuedConnection);
    createProgramming();
    createTargetBar();
    createCentre();

    Timer1.setInterval(1000);
    Timer1.setSingleShot(false);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::DeferredStart);

    wireBuildSession();
    TvFormSR1 = new TTvFormSR(this);
    createWiFi();

    // The settings exist from the start, so every command works even when the start-up load
    // stops early (a data folder that cannot be made): reads then give the defaults.
    DataDir = Paths::dataDir();
    m_settings = new Settings(settingsFile(), QString::fromLatin1(TorvaneRegKey), TvFormSR1->MainAppRegKey(), this);
    Target->setSettings(m_settings);
    Editor->setSettings(m_settings);
    WiFi->setSettings(m_settings);
    Help->setSettings(m_settings);
    Tools->setSettings(m_settings);
    Monitor->setSettings(m_settings);
    Prefs->setSettings(m_settings);
    UserButtons->setSettings(m_settings);
    // The user buttons get a row of their own: beside the target bar they would fall into the
    // overflow menu.
    addToolBarBreak();
    addToolBar(UserButtons->ubToolbar);
    connect(this, &TForm1::startupLoaded, UserButtons, &UserButtonsBar::BuildUserToolbar);
    // Settings and project files that are not UTF-8 come from the Windows build, in its code page.
    if (const auto page = CodePage::fromName(m_settings->stringValue(Setting::IniCodePage)))
        IniFile::setLegacyCodePage(*page);

    // The programmer list is filled now, but its change runs only at the first user choice, so
    // the second box shows its placeholder until then.
    Target->Choice->cbProgrammer->addItems(ProgrammerTable::names());
    Target->Choice->cbProgrammer->setCurrentIndex(0);
    createRegisterHelp();
    applyToolbarIcons();
    // The editors give the window's shortcuts (Ctrl+Y, Ctrl+/ ...) to the window's commands;
    // every action exists by now.
    EditorTab::setWindowShortcuts(EditorTab::shortcutsOf(this));
}

TForm1::~TForm1() = default;

void TForm1::createActions()
{
    auto make = [this](const QString &text, const QKeySequence &key = {}) {
        auto *a = new QAction(text, this);
        if (!key.isEmpty())
            a->setShortcut(key);
        return a;
    };
    actOpen = make(tr("Open"), QKeySequence(Qt::CTRL | Qt::Key_O));
    connect(actOpen, &QAction::triggered, this, &TForm1::OpenProjectExecute);
    actSaveAll = make(tr("Save all"), QKeySequence(Qt::CTRL | Qt::Key_S));
    actSaveAll->setEnabled(false);
    connect(actSaveAll, &QAction::triggered, this, [this] { Editor->SaveAllTabs(); });
    actSaveAs = make(tr("Save As..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    connect(actSaveAs, &QAction::triggered, this, [this] { Editor->SaveAsClick(); });
    actBuild = make(tr("Build"), QKeySequence(Qt::Key_F7));
    connect(actBuild, &QAction::triggered, this, [this] { Build->build(); });
    actClean = make(tr("Clean"), QKeySequence(Qt::Key_F8));
    // Every build is a full one: Clean builds as F7 does.
    connect(actClean, &QAction::triggered, this, [this] { Build->build(); });
    actBuildAndUpload = make(tr("Build && Upload"), QKeySequence(Qt::Key_F12));
    connect(actBuildAndUpload, &QAction::triggered, this, [this] { Build->build(true); });
    actUpload = make(tr("AVR Upload"), QKeySequence(Qt::Key_F9));
    connect(actUpload, &QAction::triggered, this, [this] { Target->AvrUploadExecute(); });
    actUpload->setToolTip(QStringLiteral(" AVR Upload  ( F9 ) "));
    actCheckMcu = make(tr("Check MCU type"));
    actCheckMcu->setToolTip(QStringLiteral(" Check MCU type "));
    connect(actCheckMcu, &QAction::triggered, this, [this] { Target->CheckMcuExecute(); });
    actReset = make(tr("RESET"), QKeySequence(Qt::Key_F10));
    actReset->setToolTip(QStringLiteral(" RESET  ( F10 ) "));
    connect(actReset, &QAction::triggered, this, [this] { Target->ResetExecute(); });
    actStop = make(tr("Stop"), QKeySequence(Qt::Key_Escape));
    actStop->setToolTip(QStringLiteral(" Stop the running build, upload, check or reset  ( Esc ) "));
    actStop->setEnabled(false);
    connect(actStop, &QAction::triggered, this, [this] {
        if (Build->running())
            Build->stop();
        else
            Target->StopExecute();
    });
    actDebugSim = make(tr("Debug in simulator"));
    actDebugSim->setObjectName(QStringLiteral("actDebugSim"));
    connect(actDebugSim, &QAction::triggered, this, [this] { Simulator->debug(); });
    actZip = make(tr("ZIP Project"), QKeySequence(Qt::Key_F2));
    connect(actZip, &QAction::triggered, this, [this] { Tools->actZipProjectExecute(); });
    actExclude = make(tr("Exclude from project"));
    actFW = make(tr("FW"));
    actFW->setToolTip(QStringLiteral(" Generate TvBuild Files "));
    connect(actFW, &QAction::triggered, this, &TForm1::actGenerateTvBuildFilesExecute);
    actCopy = make(tr("Copy"));
    actCopyHL = make(tr("Copy with Syntax HighLighting"));
    actCut = make(tr("Cut"));
    actPaste = make(tr("Paste"));
    actFormat = make(tr("Format"), QKeySequence(Qt::SHIFT | Qt::Key_F1));
    connect(actFormat, &QAction::triggered, this, [this] { Editor->actFormatCodeExecute(); });
    actNewProject = make(tr("New"), QKeySequence(Qt::CTRL | Qt::Key_N));
    actNewProject->setToolTip(QStringLiteral(" New project  ( Ctrl+N ) "));
    SetBuildActionsEnabled(false);
    for (QAction *a : {actUpload, actCopy, actCopyHL, actCut, actPaste, actFormat})
        a->setEnabled(false);
}

void TForm1::createMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    file->addAction(actNewProject);
    file->addAction(actOpen);
    mnuRecent = file->addMenu(tr("Recent projects"));
    mnuRecent->setEnabled(false);
    file->addAction(actSaveAll);
    file->addAction(actSaveAs);
    file->addAction(actZip);
    file->addAction(tr("Generate TvBuild (FW) files"), this, &TForm1::actGenerateTvBuildFilesExecute);
    file->addSeparator();
    file->addAction(tr("Exit"), this, &QWidget::close);

    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    for (QAction *a : {actCopy, actCopyHL, actCut, actPaste, actFormat})
        edit->addAction(a);
    m_editMenu = edit;

    QMenu *build = m_buildMenu = menuBar()->addMenu(tr("&Build"));
    for (QAction *a : {actBuild, actClean, actBuildAndUpload, actUpload, actCheckMcu, actReset, actStop, actDebugSim, actExclude, actFW})
        build->addAction(a);

    QMenu *set = menuBar()->addMenu(tr("&Settings"));
    PreferencesPane::Parts prefs;
    prefs.project = Project;
    prefs.console = Console;
    prefs.chipNames = [this] { return Target->chipNames(); };
    prefs.clockNames = [this] { return Target->clockNames(); };
    Prefs = new PreferencesPane(prefs, set, this);
    // Switching the theme reopens the project, which rebuilds the tabs in the new colours: their
    // unsaved work is settled first, and kept work leaves theme and tabs as they are.
    connect(Prefs->mnuDarkTheme, &QAction::triggered, this, [this](bool on) {
        if (!ProjectDir().isEmpty() && !ConfirmCloseUnsaved()) {
            Prefs->mnuDarkTheme->setChecked(!on);
            return;
        }
        m_settings->setValue(Setting::DarkStyle, on);
        ApplyTheme(on);
        if (!ProjectDir().isEmpty())
            OpenMainProject(ProjectDir());
    });
    mnuDownloadServer = set->addAction(tr("Download server"), this, [this] { Tools->DownloadServerClick(); });
    mnuUserButtons = set->addAction(tr("User buttons"), this, [this] { UserButtons->Userbuttons1Click(); });
    mnuTerminalSpeed = set->addMenu(tr("Terminal speed")); // filled with the terminal button's speeds
    createEditorActions(m_editMenu, set);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    mnuDownloadToolchain = help->addAction(tr("Download toolchain"), this, [this] { Tools->DownloadToolchain(); });
    mnuDownloadT10 = help->addAction(tr("Download ATtiny10 toolchain"), this, [this] { Tools->DownloadTiny10Toolchain(); });
    mnuExtractAvrdude = help->addAction(tr("Extract Avrdude"), this, [this] { Tools->ExtractAvrdude1Click(); });
    mnuExtractEclipse = help->addAction(tr("Extract AVR Plugin 2.41 for Eclipse"), this,
                                        [this] { Tools->ExtractAVRPlugin24forEclipse1Click(); });
    help->addSeparator();
    help->addAction(tr("About"), this, [this] {
        Editor->RemoveAboutTab();
        ShowMessageBox(QStringLiteral("Torvane\n\nver. ") + programVersion(), tr("About"), Prompt::Information);
    });
}

void TForm1::createTargetBar()
{
    QToolBar *bar = addToolBar(tr("Programming"));
    bar->setObjectName(QStringLiteral("tbProgramming"));
    bar->addAction(actNewProject);
    bar->addAction(actOpen);
    bar->addAction(actBuild);
    bar->addAction(actBuildAndUpload);
    bar->addAction(actUpload);
    bar->addAction(actFW);
    bar->addSeparator();

    TargetBar::Parts parts;
    parts.project = Project;
    parts.boot = TvBootload1;
    parts.avrdudeRunner = TvAvrDude1;
    parts.avrdude = AvrDude;
    parts.simulator = Simulator;
    parts.hardware = Hardware;
    parts.console = Console;
    parts.progress = BuildProgress;
    parts.upload = actUpload;
    parts.check = actCheckMcu;
    parts.reset = actReset;
    parts.stop = actStop;
    parts.terminalSpeedMenu = mnuTerminalSpeed;
    parts.dataDir = [this] { return DataDir; };
    Target = new TargetBar(parts, bar, this);
    connect(Target, &TargetBar::programmerShown, this, [this](const QString &name, const QString &count) {
        StatusPanel[2]->setText(name);
        StatusPanel[3]->setText(count);
    });
    connect(Target, &TargetBar::choiceDone, this, [this] { Explorer->focusTree(); });
    connect(Target, &TargetBar::chipDiscovered, this, [this] { Editor->focusTabs(); });
    connect(Target, &TargetBar::voiceOff, this, [this] {
        const QSignalBlocker quiet(Prefs->mnuVoice);
        Prefs->mnuVoice->setChecked(false);
    });
    connect(Prefs->mnuVoice, &QAction::toggled, this, [this](bool on) { Target->Voice1->UseVoice = on; });
    createHelpAndTools(bar);
    createDevices();
}

void TForm1::createCentre()
{
    Console->watch(Builder);
    createEditor();
    Console->setLocationOpener([this](const QString &line) { return Editor->OpenConsoleLocation(line); });
    createExplorer();
    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    Explorer->explorerBox()->setParent(left);
    leftLayout->addWidget(Explorer->explorerBox());
    leftLayout->addWidget(Console->memoryPanel());
    startFwBlink();

    m_vSplit = new QSplitter(Qt::Vertical, this);
    m_vSplit->addWidget(Editor->editorBox());
    BottomTabs = new QTabWidget(this);
    BottomTabs->setObjectName(QStringLiteral("BottomTabs"));
    BottomTabs->setDocumentMode(true);
    BottomTabs->addTab(Console->consoleBox(), tr("Console"));
    m_vSplit->addWidget(BottomTabs);
    // The serial monitor and its plotter: the monitor's port is lent to every hardware job,
    // which finds it through the arbiter's lock folder.
    Monitor = new MonitorPane({Hardware->lockFolder(), Target}, this);
    BottomTabs->addTab(Monitor->monitorBox(), tr("Monitor"));
    BottomTabs->addTab(Monitor->plotterBox(), tr("Plotter"));
    m_buildMenu->addAction(Monitor->showAction());
    connect(Monitor->showAction(), &QAction::triggered, this, [this] {
        BottomTabs->setCurrentWidget(Monitor->monitorBox());
        Monitor->focusPane();
    });
    routeSimulatorUart();
    Pins = new PinsPane(Simulator, Project, this);
    BottomTabs->addTab(Pins->pinsBox(), tr("Pins"));
    connect(Pins, &PinsPane::shown, this, [this] { BottomTabs->setCurrentWidget(Pins->pinsBox()); });
    connect(Simulator, &SimulatorTarget::consoleWanted, this, [this] { BottomTabs->setCurrentWidget(Console->consoleBox()); });
    m_vSplit->setStretchFactor(0, 1);
    m_hSplit = new QSplitter(Qt::Horizontal, this);
    m_hSplit->addWidget(left);
    m_hSplit->addWidget(m_vSplit);
    m_hSplit->setStretchFactor(1, 1);
    setCentralWidget(m_hSplit);
}

void TForm1::createExplorer()
{
    ExplorerPane::Parts parts;
    parts.project = Project;
    parts.console = Console;
    parts.newProject = actNewProject;
    parts.exclude = actExclude;
    parts.projectOpen = [this] { return ProjectOpen; };
    parts.building = [this] { return Build && Build->running(); };
    parts.externalEditor = [this] { return Prefs->ExtEditorPath; };
    parts.writeProjectFile = [this] { Project->writeProjectFile(settingsFile(), UserButtons->UserButtonList); };
    Explorer = new ExplorerPane(parts, this);
    connect(Explorer, &ExplorerPane::openFileAsked, Editor, &EditorArea::OpenFileInEditor);
    connect(Explorer, &ExplorerPane::openProjectAsked, this, &TForm1::OpenProjectExecute);
    connect(Explorer, &ExplorerPane::newItemAsked, this, [this](ExplorerPane::NewKind kind, const QString &folderField) {
        if (kind == ExplorerPane::NewSource)
            Tools->NewSourceFileExecute(folderField);
        else if (kind == ExplorerPane::NewHeader)
            Tools->NewHeaderFileExecute(folderField);
        else
            Tools->NewFolderExecute(folderField);
    });
    connect(Explorer, &ExplorerPane::fileDeleting, Editor, &EditorArea::DropDeletedFileTab);
    connect(Explorer, &ExplorerPane::pathShown, Editor, &EditorArea::showPath);
    connect(Prefs, &PreferencesPane::externalEditorChanged, Explorer, &ExplorerPane::UpdateOpenExtEnabled);
}

void TForm1::createStatusBar()
{
    for (int i = 0; i < 6; ++i) {
        if (i == 1) {
            BuildProgress = new ProgressPanel(this);
            BuildProgress->setMinimumWidth(200);
            BuildProgress->setMaximumWidth(280);
            statusBar()->addWidget(BuildProgress);
            continue;
        }
        StatusPanel[i] = new QLabel(QStringLiteral(" "), this);
        StatusPanel[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        StatusPanel[i]->setTextFormat(Qt::PlainText);
        statusBar()->addWidget(StatusPanel[i], i == 4 ? 1 : 0);
    }
    m_updatePanel = new UpdatePanel(StatusPanel[4], this);
    connect(m_updatePanel, &UpdatePanel::answered, this, &TForm1::updateAnswered);
    connect(m_updatePanel, &UpdatePanel::updateWanted, this, [this] {
        ApplyStyle(QString::fromLatin1(Themes::Light));
        QMetaObject::invokeMethod(this, &TForm1::RunUpdateWizard, Qt::QueuedConnection);
    });
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // FormShow: the window appears first and loads its settings afterwards.
    if (!StartupDone)
        QMetaObject::invokeMethod(this, &TForm1::StartupLoad, Qt::QueuedConnection);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // The build's report goes to this window's panes: it must end first.
    if (Build->running()) {
        ShowMessageBox(tr("Wait for the build to end"), QStringLiteral("Torvane"), Prompt::Information);
        event->ignore();
        return;
    }
    // The bootloader's worker holds the port and may be mid-page: the window waits for it,
    // dimmed, and closes by itself when the worker ends. Asked before the save question, so
    // that question comes once, when the close really happens.
    if (TvBootload1->busy()) {
        if (!TvBootload1->FWaitOnClose) {
            TvBootload1->FWaitOnClose = true;
            if (TvBootload1->OnWaitThreadEnd)
                TvBootload1->OnWaitThreadEnd();
            setEnabled(false);
            setWindowOpacity(230.0 / 255.0);
            ShowMessageBox(QStringLiteral("Wait for TvBootloader Thread end"), QStringLiteral("Torvane"), Prompt::Information);
        }
        event->ignore();
        return;
    }
    // avrdude may be writing the flash, or hang on a port that went away: the user chooses to
    // stop it, or to let the window close by itself when it has ended, or to keep working. The
    // question comes again at every close while it runs, so a programmer that never ends can
    // still be stopped; Cancel (Escape) calls a waiting close off.
    if (TvAvrDude1->busy()) {
        const int answer = ShowMessageBox(QStringLiteral("avrdude is still running.\r\nStop it and close Torvane ?\r\n\r\n"
                                                         "Yes: stop it now and close.  No: close when it has ended."),
                                          QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No | Prompt::Cancel);
        if (answer == Prompt::Yes) {
            AvrDude->stop();
        } else if (answer != Prompt::No) {
            if (TvAvrDude1->closeWaiting()) {
                TvAvrDude1->cancelClose();
                setWindowOpacity(1.0);
            }
            event->ignore();
            return;
        }
    }
    const bool alreadyWaiting = TvAvrDude1->closeWaiting();
    if (!TvAvrDude1->queryClose()) {
        // Dimmed but not disabled: Stop and Escape keep working while the window waits.
        setWindowOpacity(230.0 / 255.0);
        if (!alreadyWaiting)
            ShowMessageBox(QString::fromLatin1(TTvAvrDude::WaitText), QStringLiteral("Torvane"), Prompt::Information);
        event->ignore();
        return;
    }
    // FormCloseQuery.
    if (Editor->hasUnsavedTabs()) {
        const int answer = ShowMessageBox(QStringLiteral("There are unsaved files. Save all ? "),
                                          QStringLiteral("Question"), Prompt::Question,
                                          Prompt::Yes | Prompt::No | Prompt::Cancel);
        if (answer == Prompt::Cancel) {
            event->ignore();
            return;
        }
        if (answer == Prompt::Yes && !Editor->SaveAllTabs()) {
            // A file that could not be saved keeps the window open, so no work is lost.
            event->ignore();
            return;
        }
    }
    // FormClose.
    Simulator->stop();
    if (m_settings) {
        const QList<int> h = m_hSplit->sizes();
        const QList<int> v = m_vSplit->sizes();
        if (!h.isEmpty())
            m_settings->setValue(Setting::Pexp, h.first());
        if (v.size() > 1)
            m_settings->setValue(Setting::Pcon, v.at(1));
        if (!ProjectDir().isEmpty())
            ProjectFile::writeString(ProjectDir(), QStringLiteral("project"), QStringLiteral("programmer"), Project->programmer());
        ApplyStyle(QString::fromLatin1(Themes::Light));
    }
    // The datasheet viewer is a window of its own: left open, it would keep the program running
    // with no main window to come back to.
    Help->closeViewer();
    event->accept();
}

void TForm1::createWiFi()
{
    actBlsSettings = new QAction(QStringLiteral("BLS"), this);
    actBlsSettings->setObjectName(QStringLiteral("actBlsSettings"));
    actBlsSettings->setShortcut(QKeySequence(Qt::Key_F5));
    actBlsSettings->setToolTip(QStringLiteral(" Bootloader port / WiFi module  ( F5 ) "));
    addAction(actBlsSettings);
    WiFiPane::Parts parts;
    parts.project = Project;
    parts.boot = TvBootload1;
    parts.box = Target;
    parts.console = Console;
    parts.settingsAction = actBlsSettings;
    WiFi = new WiFiPane(parts, this);
    connect(actBlsSettings, &QAction::triggered, WiFi, &WiFiPane::BlsSettingsExecute);
    connect(Target, &TargetBar::wifiUploadStarting, WiFi, &WiFiPane::ApplyOwnerHeader);
}

void TForm1::createHelpAndTools(QToolBar *bar)
{
    HelpPane::Parts help;
    help.project = Project;
    help.toolchain = &Toolchain;
    help.status = statusBar();
    help.dataDir = [this] { return DataDir; };
    Help = new HelpPane(help, bar, this);

    ToolsPane::Parts tools;
    tools.project = Project;
    tools.toolchain = &Toolchain;
    tools.console = Console;
    tools.progress = BuildProgress;
    tools.status = statusBar();
    tools.downloadServer = mnuDownloadServer;
    tools.dataDir = [this] { return DataDir; };
    tools.closeProject = [this] { return CloseMainProject(); };
    tools.settingsFile = [this] { return settingsFile(); };
    tools.userButtons = [this] { return UserButtons->UserButtonList; };
    tools.author = [this] { return Prefs->AuthorName; };
    tools.defaultMcu = [this] { return Prefs->DefaultMcu; };
    tools.defaultFCpu = [this] { return Prefs->DefaultFCpu; };
    Tools = new ToolsPane(tools, bar, this);
    connect(Tools, &ToolsPane::toolchainShown, Console, &ConsolePane::ShowToolchain);
    connect(Tools, &ToolsPane::toolchainSwitched, this, [this] { FullRebuildPending = true; });
    // While a toolchain is unpacked no project may open; the console says so in its busy colour.
    connect(Tools, &ToolsPane::unpacking, this, [this](bool busy) {
        actOpen->setEnabled(!busy);
        mnuRecent->setEnabled(!busy && !RecentProjectList.entries().isEmpty());
        Console->setConsoleColour(busy ? QColor(0xFF, 0xFF, 0xD9) : QColor(Qt::white));
        if (busy)
            Console->repaintNow();
    });
    connect(actNewProject, &QAction::triggered, this, [this] {
        Tools->NewProjectExecute();
        Help->SetDatasheetHint();
    });
    connect(Tools, &ToolsPane::projectMade, this, &TForm1::OpenMainProject);
    connect(Tools, &ToolsPane::itemMade, this, [this](const QString &path, bool isFile) {
        Explorer->ReadProjectFolder();
        Explorer->selectPath(path);
        if (isFile)
            Editor->OpenFileInEditor(path);
    });
}

void TForm1::createRegisterHelp()
{
    actRegisterHelp = new QAction(tr("Register help"), this);
    actRegisterHelp->setObjectName(QStringLiteral("actRegisterHelp"));
    actRegisterHelp->setShortcut(QKeySequence(Qt::Key_F1));
    actRegisterHelp->setToolTip(QStringLiteral(" Register help  ( F1 ) "));
    connect(actRegisterHelp, &QAction::triggered, this, [this] { Help->RegisterHelpExecute(Editor->editorAt(Editor->PageControl1->currentIndex())); });
    addAction(actRegisterHelp);
    if (m_editMenu) {
        m_editMenu->addSeparator();
        m_editMenu->addAction(actRegisterHelp);
    }
    // Every editor that comes to the front gets the menu item; a new tab always does.
    connect(Editor->PageControl1, &QTabWidget::currentChanged, this, [this](int index) { Help->attachEditor(Editor->editorAt(index)); });
}
