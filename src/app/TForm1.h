#pragma once

#include "ProjectTree.h"
#include "ProjectSession.h"
#include "RecentProjects.h"
#include "BuildCommands.h"
#include "BuildSession.h"
#include "AvrDudeSession.h"
#include "Toolchain.h"

#include <QDateTime>
#include <QHash>
#include <QElapsedTimer>
#include <QIcon>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class QPixmap;
class Settings;
class TTvFormSR;
class TTvBootload;
class UpdateCheck;
class EditorArea;
class EditorTab;
class ConsolePane;
class MonitorPane;
class TargetBar;
class SimulatorTarget;
class PinsPane;
class WiFiPane;
class HelpPane;
class ToolsPane;
class ExplorerPane;
class ProgressPanel;
class BuildController;
class TTvAvrDude;
class HardwareArbiter;
class AvrDudeSession;
class TTvUsbDetector;
class TTvFT232a;
class TTvLibUSB;
class TTvVUSB;
class TvDeviceSource;

// The main window. It owns the subsystem objects and wires them together; the logic of each
// subsystem lives in its own library.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // cmdLineArg: the first command-line argument, or empty.
    explicit TForm1(const QString &cmdLineArg, QWidget *parent = nullptr);
    ~TForm1() override;

    static QString programVersion();

    // Shared state of the window, by the names the other parts of the program use.
    QString CmdLineArg;
    QString DataDir;      // ends in a separator
    QString DataDirShort; // the same, as the short form the tools are written to
    // The open project; the window's boxes, tree and captions are views on it.
    ProjectSession *Project = nullptr;
    // The project's state by the names the rest of the program uses.
    const QString &ProjectDir() const { return Project->folder(); } // no trailing separator
    const QString &ProjectName() const { return Project->name(); }
    const QString &McuName() const { return Project->mcuName(); }
    const QString &FCpu() const { return Project->fCpu(); }
    const QStringList &ExcludedFiles() const { return Project->excludedFiles(); }
    const QStringList &ProjectSubfolders() const { return Project->files().ProjectSubfolders; }
    const QList<QPair<QString, qint64>> &SourceFiles() const { return Project->files().SourceFiles; }
    const QList<QPair<QString, qint64>> &HeaderFiles() const { return Project->files().HeaderFiles; }
    RecentProjects RecentProjectList;
    bool StartupDone = false;
    bool ProjectOpen = false;
    bool FullRebuildPending = false;
    QString AuthorName;
    QString ExtEditorPath;
    QString DefaultMcu;
    QString DefaultFCpu;

    Settings *settings() const { return m_settings; }
    TTvBootload *TvBootload1 = nullptr;
    QString settingsFile() const;

    // Start-up, in the order the window runs them.
    void StartupLoad();
    void DeferredStart();

    // Projects.
    void OpenMainProject(const QString &folder);
    // False when the open tabs must stay: the user kept them, or a save failed.
    bool CloseMainProject();
    // Asks about modified tabs before they are closed (Yes saves, No drops the changes, Cancel
    // or Escape keeps everything); false when the caller must not go on.
    bool ConfirmCloseUnsaved();
    void OpenProjectExecute();
    void AddRecentProject(const QString &folder);
    void OpenRecentProject(const QString &folder);

    // The target bar: chip, clock, programmer; upload, check, reset, stop, terminal and voice.
    TargetBar *Target = nullptr;

    // The project explorer: the tree, its menu, new items, deleting, drops and exclusion.
    ExplorerPane *Explorer = nullptr;

    // The editor area: the tabs and their commands, completion, Format and the user buttons.
    EditorArea *Editor = nullptr;

    // "as BLS section" items.
    void BlsAddressClick();
    void BlsDefaultClick();

    // Build: the controller runs F7, F8 and F12 in the build session; the window wires it.
    BuildSession *Builder = nullptr;
    BuildController *Build = nullptr;
    void wireBuildSession();
    QList<BuildCommand> ComposeBuildCommands(QString *error);

    // Programming: upload, chip check, reset and the terminal on the target's port.
    TTvAvrDude *TvAvrDude1 = nullptr;
    AvrDudeSession *AvrDude = nullptr;
    QString HexFilePath() const;
    QAction *actCheckMcu = nullptr, *actReset = nullptr;
    // Stop (tool bar, Escape): enabled while a hardware job runs; ends that job's runner.
    QAction *actStop = nullptr;
    // The "Simulator" programmer row, its pins panel (a tab below the editor) and "Debug in simulator".
    SimulatorTarget *Simulator = nullptr;
    PinsPane *Pins = nullptr;
    QAction *actDebugSim = nullptr;
    // Where the simulated chip's UART0 goes.
    void routeSimulatorUart();
    // Grants uploads, chip checks and resets one at a time (and the port against another
    // Torvane program); the window's hardware buttons follow it.
    HardwareArbiter *Hardware = nullptr;

    // Devices on the desk.
    TvDeviceSource *DeviceSource = nullptr;
    TTvUsbDetector *TvUsbDetector1 = nullptr;
    TTvFT232a *TvFT232a = nullptr;
    TTvLibUSB *TvLibUSB1 = nullptr;
    TTvVUSB *TvVUSB1 = nullptr;
    void GenerujTvBuild();
    void actGenerateTvBuildFilesExecute();

    // The WiFi modules and the bootloader settings button; F5 routes to it.
    WiFiPane *WiFi = nullptr;
    QAction *actBlsSettings = nullptr;
    void createWiFi();

    QTimer tmrFwBlink; // "Timer3": blinks the FW button for a while after start
    int fwBlinkCount = 0;

    // The toolchain found; the tools pane finds and installs it, the build and the editors read it.
    ToolchainState Toolchain;
    // The tools: toolchain downloads and unpacking, the download server, the tools store's items, ZIP.
    ToolsPane *Tools = nullptr;
    QAction *mnuDownloadServer = nullptr;
    // The chip's datasheet (the PDF button) and register help (F1, the editors' menus).
    HelpPane *Help = nullptr;
    QAction *actRegisterHelp = nullptr;

    // Themes: both write "skin".
    bool ApplyStyle(const QString &name);
    void ApplyTheme(bool dark);

    // Widgets the tests and the other parts reach by these names.
    // The console and the build report; the other areas write to it as ConsoleOutput.
    ConsolePane *Console = nullptr;
    // The bottom area: the console's tab, the serial monitor's, its plotter's and the simulator's pins.
    QTabWidget *BottomTabs = nullptr;
    MonitorPane *Monitor = nullptr;
    QLabel *StatusPanel[6] = {};
    ProgressPanel *BuildProgress = nullptr; // status panel 1
    QTimer Timer1;

    QAction *actOpen = nullptr, *actSaveAll = nullptr, *actSaveAs = nullptr, *actBuild = nullptr, *actClean = nullptr,
            *actBuildAndUpload = nullptr, *actUpload = nullptr, *actZip = nullptr, *actExclude = nullptr,
            *actFW = nullptr, *actCopy = nullptr, *actCopyHL = nullptr, *actCut = nullptr, *actPaste = nullptr,
            *actFormat = nullptr, *actFind = nullptr, *actReplace = nullptr, *actDeleteLine = nullptr, *actComment = nullptr,
            *actPrint = nullptr, *mnuFontSize = nullptr;
    QAction *mnuAutoOpen = nullptr, *mnuVoice = nullptr, *mnuVerifyUpload = nullptr, *mnuUtf8 = nullptr, *mnuFloat = nullptr,
            *mnuWarnAsError = nullptr, *mnuCodeFolding = nullptr, *mnuFwPrefixes = nullptr, *mnuDarkTheme = nullptr,
            *mnuExtEditor = nullptr;
    QAction *mnuCompileCache = nullptr;
    QAction *mnuAuthorItem = nullptr, *mnuBlsAddress = nullptr, *mnuBlsDefault = nullptr, *mnuExtEditorItem = nullptr,
            *mnuDefaultMcuItem = nullptr, *mnuDefaultFCpuItem = nullptr;
    QAction *mnuDownloadToolchain = nullptr, *mnuDownloadT10 = nullptr, *mnuExtractAvrdude = nullptr, *mnuExtractEclipse = nullptr;
    QMenu *mnuRecent = nullptr, *mnuBls = nullptr, *mnuTerminalSpeed = nullptr;

    // The external editor, the defaults items and the user buttons item.
    QAction *actNewProject = nullptr, *mnuUserButtons = nullptr;
    void AuthorClick();
    void DefaultMcuClick();
    void DefaultFCpuClick();
    void ChooseExternalEditor();
    void createToolActions();
    void wireToolItems();

    // The tool bar's icons.
    void applyToolbarIcons();
    QIcon m_fwIcon, m_fwIconLit; // the FW button's icon and its blink

Q_SIGNALS:
    void startupLoaded();
    void deferredStartDone();
    void projectOpened(const QString &folder);
    void updateAnswered(const QString &panelText);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createActions();
    void createMenus();
    void createTargetBar();
    void createCentre();
    void createStatusBar();
    void createProgramming();
    void createDevices();
    void startFwBlink();
    void wireSettingItems();

    void RebuildRecentMenu();
    void UpdateNotice();
    void RunUpdateWizard();
    void EnableBlsMenu();
    void SetBuildActionsEnabled(bool on);
    void createEditor();
    void createEditorActions(QMenu *edit, QMenu *settings);
    void createExplorer();
    QMenu *m_editMenu = nullptr;
    void createHelpAndTools(QToolBar *bar);
    void createRegisterHelp();
    QMenu *m_buildMenu = nullptr;

    Settings *m_settings = nullptr;
    TTvFormSR *TvFormSR1 = nullptr;
    UpdateCheck *m_update = nullptr;
    QSplitter *m_hSplit = nullptr;
    QSplitter *m_vSplit = nullptr;
    bool m_updateAvailable = false;
};
