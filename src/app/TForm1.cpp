#include "TForm1.h"

#include "ChipLists.h"
#include "HardwareArbiter.h"
#include "ConsolePane.h"
#include "MonitorPane.h"
#include "TargetBar.h"
#include "WiFiPane.h"
#include "TvVoice.h"
#include "PopupComboBox.h"
#include "TTvAvrDude.h"
#include "EditorTab.h"
#include "FindDialog.h"
#include "PdfViewWindow.h"
#include "ExplorerPane.h"
#include "ProgressPanel.h"
#include "ProjectFile.h"
#include "Settings.h"
#include "Themes.h"
#include "TTvBootload.h"
#include "TvFormSR.h"
#include "TvTools.h"
#include "UpdateCheck.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QUrl>
#include <QEvent>
#include <QMouseEvent>
#include <QTextBlock>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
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
    createActions();
    createMenus();
    // The status bar and the console before the target bar, which reports into both.
    createStatusBar();
    Console = new ConsolePane(Project, this);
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
    createCompletion();

    for (QTimer *t : {&unzipTimer3, &unzipTimer4}) {
        t->setInterval(100);
        t->setSingleShot(true);
    }
    connect(&unzipTimer3, &QTimer::timeout, this, [this] { UnpackToolchain(ToolchainInstall::Kind::Standard); });
    connect(&unzipTimer4, &QTimer::timeout, this, [this] { UnpackToolchain(ToolchainInstall::Kind::Tiny10); });
    Timer1.setInterval(1000);
    Timer1.setSingleShot(false);
    connect(&Timer1, &QTimer::timeout, this, &TForm1::DeferredStart);

    m_update = new UpdateCheck(this);
    connect(m_update, &UpdateCheck::finished, this, [this](bool newer, const QString &version, const QString &error) {
        m_updateAvailable = newer;
        m_updateVersion = version;
        QString text;
        if (!error.isEmpty())
            text = tr("update check: %1").arg(error);
        else if (newer)
            text = QStringLiteral("<FONT color=\"#2244ff\"><B><blink>Click here && get update: ver.") + version
                   + QStringLiteral("</blink></B></font>");
        else
            text = QStringLiteral("It's most current version of Torvane");
        StatusPanel[4]->setTextFormat(newer ? Qt::RichText : Qt::PlainText);
        StatusPanel[4]->setText(text);
        StatusPanel[4]->setCursor(newer ? Qt::PointingHandCursor : Qt::ArrowCursor);
        Q_EMIT updateAnswered(text);
    });

    wireBuildSession();
    TvFormSR1 = new TTvFormSR(this);
    createWiFi();

    // The settings exist from the start, so every command works even when the start-up load
    // stops early (a data folder that cannot be made): reads then give the defaults.
    DataDir = Paths::dataDir();
    m_settings = new Settings(settingsFile(), QString::fromLatin1(TorvaneRegKey), TvFormSR1->MainAppRegKey(), this);
    Target->setSettings(m_settings);
    WiFi->setSettings(m_settings);
    Monitor->setSettings(m_settings);
    wireSettingItems();
    refreshDownloadServerItem();
    connect(m_settings, &Settings::changed, this, [this](Setting id) {
        if (id == Setting::DownloadServer)
            refreshDownloadServerItem();
    });
    wireToolItems();
    // Settings and project files that are not UTF-8 come from the Windows build, in its code page.
    if (const auto page = CodePage::fromName(m_settings->stringValue(Setting::IniCodePage)))
        IniFile::setLegacyCodePage(*page);

    // The programmer list is filled now, but its change runs only at the first user choice, so
    // the second box shows its placeholder until then.
    Target->cbProgrammer->addItems(ChipLists::programmers());
    Target->cbProgrammer->setCurrentIndex(0);
    createRegisterHelp();
    applyToolbarIcons();
    // The editors give the window's shortcuts (Ctrl+Y, Ctrl+/ ...) to the window's commands;
    // every action exists by now.
    EditorTab::setWindowShortcuts(EditorTab::shortcutsOf(this));
}

TForm1::~TForm1()
{
    // The find dialogs give Paste its shortcut back when they go: while the actions still exist.
    delete m_find;
    delete m_replace;
}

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
    actSaveAll = make(tr("Save all"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    actSaveAll->setEnabled(false);
    connect(actSaveAll, &QAction::triggered, this, &TForm1::SaveAllTabs);
    actBuild = make(tr("Build"), QKeySequence(Qt::Key_F7));
    connect(actBuild, &QAction::triggered, this, &TForm1::actBuildExecute);
    actClean = make(tr("Clean"), QKeySequence(Qt::Key_F8));
    connect(actClean, &QAction::triggered, this, &TForm1::actCleanBuildExecute);
    actBuildAndUpload = make(tr("Build && Upload"), QKeySequence(Qt::Key_F12));
    connect(actBuildAndUpload, &QAction::triggered, this, &TForm1::actBuildAndUploadExecute);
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
    actStop->setToolTip(QStringLiteral(" Stop the running upload, check or reset  ( Esc ) "));
    actStop->setEnabled(false);
    connect(actStop, &QAction::triggered, this, [this] { Target->StopExecute(); });
    actZip = make(tr("ZIP Project"), QKeySequence(Qt::Key_F2));
    connect(actZip, &QAction::triggered, this, &TForm1::actZipProjectExecute);
    actExclude = make(tr("Exclude from project"));
    actFW = make(tr("FW"));
    actFW->setToolTip(QStringLiteral(" Generate TvBuild Files "));
    connect(actFW, &QAction::triggered, this, &TForm1::actGenerateTvBuildFilesExecute);
    actCopy = make(tr("Copy"));
    actCopyHL = make(tr("Copy with Syntax HighLighting"));
    actCut = make(tr("Cut"));
    actPaste = make(tr("Paste"));
    actFormat = make(tr("Format"));
    createToolActions();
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
    file->addAction(actZip);
    file->addAction(tr("Generate TvBuild (FW) files"), this, &TForm1::actGenerateTvBuildFilesExecute);
    file->addSeparator();
    file->addAction(tr("Exit"), this, &QWidget::close);

    QMenu *edit = menuBar()->addMenu(tr("&Edit"));
    for (QAction *a : {actCopy, actCopyHL, actCut, actPaste, actFormat})
        edit->addAction(a);
    m_editMenu = edit;

    QMenu *build = m_buildMenu = menuBar()->addMenu(tr("&Build"));
    for (QAction *a : {actBuild, actClean, actBuildAndUpload, actUpload, actCheckMcu, actReset, actStop, actExclude, actFW})
        build->addAction(a);

    QMenu *set = menuBar()->addMenu(tr("&Settings"));
    auto tick = [set](const QString &text) {
        QAction *a = set->addAction(text);
        a->setCheckable(true);
        return a;
    };
    mnuAutoOpen = tick(tr("Auto open last project"));
    mnuVoice = tick(tr("Use Voice"));
    mnuVerifyUpload = tick(tr("Verify after upload"));
    mnuCompileCache = tick(tr("Compile cache"));
    mnuUtf8 = tick(tr("Encode in UTF8"));
    mnuFloat = tick(tr("FLOAT Support"));
    mnuWarnAsError = tick(tr("Warnings as ERRORS"));
    mnuCodeFolding = tick(tr("Code Folding"));
    mnuFwPrefixes = tick(tr("FW version/build prefix"));
    mnuDarkTheme = tick(tr("Dark Theme"));
    set->addSeparator();
    QMenu *author = set->addMenu(tr("Author"));
    mnuAuthorItem = author->addAction(QString());
    mnuBls = set->addMenu(tr("as BLS section"));
    mnuBls->setEnabled(false);
    mnuBlsAddress = mnuBls->addAction(QStringLiteral("address = "));
    connect(mnuBlsAddress, &QAction::triggered, this, &TForm1::BlsAddressClick);
    mnuBlsDefault = mnuBls->addAction(QStringLiteral("Set Default address"));
    connect(mnuBlsDefault, &QAction::triggered, this, &TForm1::BlsDefaultClick);
    QMenu *ext = set->addMenu(tr("External editor"));
    mnuExtEditor = ext->menuAction();
    mnuExtEditor->setCheckable(true);
    mnuExtEditorItem = ext->addAction(QString());
    mnuDefaultMcuItem = set->addMenu(tr("Default MCU"))->addAction(QString());
    mnuDefaultFCpuItem = set->addMenu(tr("Default F_CPU"))->addAction(QString());
    connect(mnuAuthorItem, &QAction::triggered, this, &TForm1::AuthorClick);
    connect(mnuExtEditorItem, &QAction::triggered, this, &TForm1::ChooseExternalEditor);
    connect(mnuDefaultMcuItem, &QAction::triggered, this, &TForm1::DefaultMcuClick);
    connect(mnuDefaultFCpuItem, &QAction::triggered, this, &TForm1::DefaultFCpuClick);
    mnuDownloadServer = set->addAction(tr("Download server"), this, &TForm1::DownloadServerClick);
    mnuUserButtons = set->addAction(tr("User buttons"), this, &TForm1::Userbuttons1Click);
    mnuTerminalSpeed = set->addMenu(tr("Terminal speed")); // filled with the terminal button's speeds
    createEditorActions(m_editMenu, set);

    QMenu *help = menuBar()->addMenu(tr("&Help"));
    mnuDownloadToolchain = help->addAction(tr("Download toolchain"), this, &TForm1::DownloadToolchain);
    mnuDownloadT10 = help->addAction(tr("Download ATtiny10 toolchain"), this, &TForm1::DownloadTiny10Toolchain);
    mnuExtractAvrdude = help->addAction(tr("Extract Avrdude"), this, &TForm1::ExtractAvrdude1Click);
    mnuExtractEclipse = help->addAction(tr("Extract AVR Plugin 2.41 for Eclipse"), this, &TForm1::ExtractAVRPlugin24forEclipse1Click);
    help->addSeparator();
    help->addAction(tr("About"), this, [this] {
        const int i = PageControl1->indexOf(AboutTab);
        if (i >= 0)
            PageControl1->removeTab(i);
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
    connect(Target, &TargetBar::chipDiscovered, this, [this] { PageControl1->setFocus(); });
    connect(Target, &TargetBar::voiceOff, this, [this] {
        const QSignalBlocker quiet(mnuVoice);
        mnuVoice->setChecked(false);
    });
    connect(mnuVoice, &QAction::toggled, this, [this](bool on) { Target->Voice1->UseVoice = on; });
    // The datasheet button names the chip it would open.
    connect(Project, &ProjectSession::mcuChanged, this, &TForm1::SetDatasheetHint);

    btnDatasheet = new QToolButton(bar);
    btnDatasheet->setObjectName(QStringLiteral("btnDatasheet"));
    btnDatasheet->setText(QStringLiteral("PDF"));
    bar->addWidget(btnDatasheet);
    connect(btnDatasheet, &QToolButton::clicked, this, &TForm1::OpenDatasheet);

    cbxT10toolchain = new QCheckBox(QStringLiteral("Select special Tiny10 toolchain"), bar);
    cbxT10toolchain->setObjectName(QStringLiteral("cbxT10toolchain"));
    m_tiny10Action = bar->addWidget(cbxT10toolchain);
    m_tiny10Action->setVisible(false);
    connect(cbxT10toolchain, &QCheckBox::clicked, this, [this](bool on) {
        GetAVR_GCCpath();
        m_settings->setValue(Setting::SelT10Toolchain, on);
        FullRebuildPending = true;
    });
    createDevices();
}

void TForm1::createCentre()
{
    Console->watch(Builder);
    Console->setLocationOpener([this](const QString &line) { return OpenConsoleLocation(line); });
    createExplorer();
    auto *left = new QWidget(this);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    Explorer->explorerBox()->setParent(left);
    leftLayout->addWidget(Explorer->explorerBox());
    leftLayout->addWidget(Console->memoryPanel());
    startFwBlink();

    auto *right = new QWidget(this);
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    edProjName = new QLabel(QStringLiteral("..."), right);
    edProjName->setObjectName(QStringLiteral("edProjName"));
    edProjName->setTextFormat(Qt::PlainText);
    btnReveal = new QToolButton(right);
    btnReveal->setText(QStringLiteral("..."));
    connect(btnReveal, &QToolButton::clicked, this, [this] {
        // Opens the file's folder in the desktop's file manager.
        if (edProjName->text() != QLatin1String("..."))
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(edProjName->text()).absolutePath()));
    });
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(edProjName, 1);
    pathRow->addWidget(btnReveal);
    PageControl1 = new QTabWidget(right);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setTabsClosable(true);
    connect(PageControl1, &QTabWidget::tabCloseRequested, this, &TForm1::CloseTab);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::TabSwitched);
    rightLayout->addLayout(pathRow);
    rightLayout->addWidget(PageControl1);

    m_vSplit = new QSplitter(Qt::Vertical, this);
    m_vSplit->addWidget(right);
    BottomTabs = new QTabWidget(right);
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
    parts.building = [this] { return m_building; };
    parts.externalEditor = [this] { return ExtEditorPath; };
    parts.writeProjectFile = [this] { Project->writeProjectFile(settingsFile(), UserButtonList); };
    Explorer = new ExplorerPane(parts, this);
    connect(Explorer, &ExplorerPane::openFileAsked, this, &TForm1::OpenFileInEditor);
    connect(Explorer, &ExplorerPane::openProjectAsked, this, &TForm1::OpenProjectExecute);
    connect(Explorer, &ExplorerPane::newItemAsked, this, [this](ExplorerPane::NewKind kind, const QString &folderField) {
        if (kind == ExplorerPane::NewSource)
            NewSourceFileExecute(folderField);
        else if (kind == ExplorerPane::NewHeader)
            NewHeaderFileExecute(folderField);
        else
            NewFolderExecute(folderField);
    });
    connect(Explorer, &ExplorerPane::fileDeleting, this, &TForm1::DropDeletedFileTab);
    connect(Explorer, &ExplorerPane::pathShown, this, [this](const QString &text) { edProjName->setText(text); });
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
    // The update panel answers clicks only when it offers an update.
    StatusPanel[4]->installEventFilter(this);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == StatusPanel[4] && event->type() == QEvent::MouseButtonRelease && m_updateAvailable) {
        ApplyStyle(QString::fromLatin1(Themes::Light));
        QMetaObject::invokeMethod(this, &TForm1::RunUpdateWizard, Qt::QueuedConnection);
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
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
    // The build runs its tools from inside this window's event handling: it must end first.
    if (m_building) {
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
    // stop it, or to let the window close by itself when it has ended, or to keep working.
    if (TvAvrDude1->busy() && isEnabled()) {
        const int answer = ShowMessageBox(QStringLiteral("avrdude is still running.\r\nStop it and close Torvane ?\r\n\r\n"
                                                         "Yes: stop it now and close.  No: close when it has ended."),
                                          QStringLiteral("Question"), Prompt::Question, Prompt::Yes | Prompt::No | Prompt::Cancel);
        if (answer == Prompt::Yes) {
            AvrDude->stop();
        } else if (answer != Prompt::No) {
            event->ignore();
            return;
        }
    }
    if (!TvAvrDude1->queryClose()) {
        setEnabled(false);
        setWindowOpacity(230.0 / 255.0);
        ShowMessageBox(QString::fromLatin1(TTvAvrDude::WaitText), QStringLiteral("Torvane"), Prompt::Information);
        event->ignore();
        return;
    }
    // FormCloseQuery.
    if (actSaveAll->isEnabled()) {
        const int answer = ShowMessageBox(QStringLiteral("There are unsaved files. Save all ? "),
                                          QStringLiteral("Question"), Prompt::Question,
                                          Prompt::Yes | Prompt::No | Prompt::Cancel);
        if (answer == Prompt::Cancel) {
            event->ignore();
            return;
        }
        if (answer == Prompt::Yes && !SaveAllTabs()) {
            // A file that could not be saved keeps the window open, so no work is lost.
            event->ignore();
            return;
        }
    }
    // FormClose.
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
    if (PdfViewer)
        PdfViewer->close();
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
