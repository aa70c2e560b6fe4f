#pragma once

#include "ProjectSession.h"
#include "RecentProjects.h"
#include "BuildCommands.h"
#include "BuildSession.h"
#include "AvrDudeSession.h"
#include "Toolchain.h"

#include <QIcon>
#include <QMainWindow>
#include <QTimer>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTabWidget;
class QToolBar;
class Settings;
class TTvFormSR;
class TTvBootload;
class UpdatePanel;
class EditorArea;
class ConsolePane;
class MonitorPane;
class TargetBar;
class SimulatorTarget;
class PinsPane;
class WiFiPane;
class HelpPane;
class ToolsPane;
class ExplorerPane;
class PreferencesPane;
class UserButtonsBar;
class ProgressPanel;
class BuildController;
class TTvAvrDude;
class HardwareArbiter;
class TTvUsbDetector;
class TTvFT232a;
class TTvLibUSB;
class TTvVUSB;
class TvDeviceSource;

// The main window: it makes the sessions and the panes and wires them together; the logic of
// each lives in its own pane or library.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // cmdLineArg: the first command-line argument, or empty.
    explicit TForm1(const QString &cmdLineArg, QWidget *parent = nullptr);
    ~TForm1() override;

    static QString programVersion();

    QString CmdLineArg;
    QString DataDir;      // ends in a separator
    QString DataDirShort; // the same, as the short form the tools are written to
    // The open project; the window's boxes, tree and captions are views on it.
    ProjectSession *Project = nullptr;
    const QString &ProjectDir() const { return Project->folder(); } // no trailing separator
    const QString &ProjectName() const { return Project->name(); }
    const QString &McuName() const { return Project->mcuName(); }
    const QString &FCpu() const { return Project->fCpu(); }
    const QStringList &ExcludedFiles() const { return Project->excludedFiles(); }
    RecentProjects RecentProjectList;
    bool StartupDone = false;
    bool ProjectOpen = false;
    bool FullRebuildPending = false;

    Settings *settings() const { return m_settings; }
    TTvBootload *TvBootload1 = nullptr;
    QString settingsFile() const;

    // Start-up, in the order the window runs them.
    void StartupLoad();
    void DeferredStart();

    void OpenMainProject(const QString &folder);
    // False when the open tabs must stay: the user kept them, or a save failed.
    bool CloseMainProject();
    // Asks about modified tabs before they are closed (Yes saves, No drops the changes, Cancel
    // or Escape keeps everything); false when the caller must not go on.
    bool ConfirmCloseUnsaved();
    void OpenProjectExecute();
    void AddRecentProject(const QString &folder);
    void OpenRecentProject(const QString &folder);

    // The panes.
    TargetBar *Target = nullptr;
    ExplorerPane *Explorer = nullptr;
    EditorArea *Editor = nullptr;
    PreferencesPane *Prefs = nullptr; // the Settings menu's preferences
    UserButtonsBar *UserButtons = nullptr;
    WiFiPane *WiFi = nullptr;
    ToolsPane *Tools = nullptr;
    HelpPane *Help = nullptr;
    ConsolePane *Console = nullptr;
    MonitorPane *Monitor = nullptr;
    PinsPane *Pins = nullptr;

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
    // The "Simulator" programmer row and "Debug in simulator".
    SimulatorTarget *Simulator = nullptr;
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
    // The version stamp (FW).
    void actGenerateTvBuildFilesExecute();
    QTimer tmrFwBlink; // blinks the FW button for a while after start
    int fwBlinkCount = 0;

    // The bootloader settings button; F5 routes to it.
    QAction *actBlsSettings = nullptr;
    void createWiFi();

    // The toolchain found; the tools pane finds and installs it, the build and the editors read it.
    ToolchainState Toolchain;
    QAction *mnuDownloadServer = nullptr;
    QAction *actRegisterHelp = nullptr;

    // Themes: both write "skin".
    bool ApplyStyle(const QString &name);
    void ApplyTheme(bool dark);

    // The bottom area: the console's tab, the serial monitor's, its plotter's and the simulator's pins.
    QTabWidget *BottomTabs = nullptr;
    QLabel *StatusPanel[6] = {};
    ProgressPanel *BuildProgress = nullptr; // status panel 1
    QTimer Timer1;

    QAction *actOpen = nullptr, *actSaveAll = nullptr, *actSaveAs = nullptr, *actBuild = nullptr, *actClean = nullptr,
            *actBuildAndUpload = nullptr, *actUpload = nullptr, *actZip = nullptr, *actExclude = nullptr,
            *actFW = nullptr, *actCopy = nullptr, *actCopyHL = nullptr, *actCut = nullptr, *actPaste = nullptr,
            *actFormat = nullptr, *actFind = nullptr, *actReplace = nullptr, *actDeleteLine = nullptr, *actComment = nullptr,
            *actPrint = nullptr, *mnuFontSize = nullptr, *actNewProject = nullptr, *mnuUserButtons = nullptr;
    QAction *mnuDownloadToolchain = nullptr, *mnuDownloadT10 = nullptr, *mnuExtractAvrdude = nullptr, *mnuExtractEclipse = nullptr;
    QMenu *mnuRecent = nullptr, *mnuTerminalSpeed = nullptr;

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

private:
    void createActions();
    void createMenus();
    void createTargetBar();
    void createCentre();
    void createStatusBar();
    void createProgramming();
    void createDevices();
    void startFwBlink();
    void RebuildRecentMenu();
    void UpdateNotice();
    void RunUpdateWizard();
    void SetBuildActionsEnabled(bool on);
    void createEditor();
    void createEditorActions(QMenu *edit, QMenu *settings);
    void createExplorer();
    void createHelpAndTools(QToolBar *bar);
    void createRegisterHelp();
    QMenu *m_editMenu = nullptr;
    QMenu *m_buildMenu = nullptr;
    Settings *m_settings = nullptr;
    TTvFormSR *TvFormSR1 = nullptr;
    UpdatePanel *m_updatePanel = nullptr;
    QSplitter *m_hSplit = nullptr;
    QSplitter *m_vSplit = nullptr;
};
