#pragma once

#include "ProjectTree.h"
#include "ProjectSession.h"
#include "RecentProjects.h"
#include "BuildCommands.h"
#include "BuildSession.h"
#include "AvrDudeSession.h"
#include "Toolchain.h"
#include "ToolchainInstall.h"
#include "CompletionWords.h"

#include <QDateTime>
#include <QHash>
#include <QElapsedTimer>
#include <QIcon>
#include <QUrl>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QRadioButton;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class QPixmap;
class QTreeWidget;
class Settings;
class TTvFormSR;
class TTvBootload;
class UpdateCheck;
class BuildDriver;
class QProgressBar;
class Downloader;
class QProgressDialog;
class EditorTab;
class ConsolePane;
class MonitorPane;
class TargetBar;
class WiFiPane;
class PictureTab;
class ExplorerPane;
class FindDialog;
class QPrinter;
class QTreeWidgetItem;
class QFileSystemWatcher;
class TfrmPdfView;
class DatasheetDownload;
class ProgressPanel;
class TTvAvrDude;
class HardwareArbiter;
class AvrDudeSession;
class TerminalLauncher;
class TvVoice;
class TfrmZivod;
class TTvUsbDetector;
class TTvFT232a;
class TTvLibUSB;
class TTvVUSB;
class TvDeviceSource;
struct TBLSINFO;
struct TWIFIitem;
class TTvUDPS;
class TfrmWiFiList;
class TfrmBaudrate;
class TfrmCodeComplete;
class QKeyEvent;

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
    QStringList UserButtonList;
    bool StartupDone = false;
    bool ProjectOpen = false;
    bool FullRebuildPending = false;
    int EditorFontSize = 10;
    QString AuthorName;
    QString ExtEditorPath;
    QString DefaultMcu;
    QString DefaultFCpu;
    bool BeginnerComments = true;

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
    // A double click on a compiler message in the console: its file at its line.
    bool OpenConsoleLocation(const QString &line);

    // Editor tabs.
    bool OpenFileInEditor(const QString &path);
    bool hasUnsavedTabs() const;
    bool SaveAllTabs();
    void CloseTab(int index);
    void RefreshFiles(); // the file watcher's tick
    void FontSizeClick();
    void CommentUncomment();
    void CopyWithSyntax();
    void PrintClick();
    void ShowFind(bool replace);
    EditorTab *editorAt(int index) const;
    QString TabCaption(const QString &path) const;
    QStringList OpenFiles;
    EditorTab *CurrentEditor = nullptr;
    QTimer TmrRefreshFiles;
    // The printer setup; tests replace it to print into a PDF file.
    static std::function<bool(QPrinter *)> PrintSetup;

    // "as BLS section" items.
    void BlsAddressClick();
    void BlsDefaultClick();

    // Build.
    void actBuildExecute();
    void actCleanBuildExecute();
    void actBuildAndUploadExecute();
    // The build itself runs in the build session; the window draws its report.
    BuildSession *Builder = nullptr;
    BuildOptions CurrentBuildOptions() const;
    BuildReport LastBuild;
    void BuildMainProject();
    void wireBuildSession();
    QList<BuildCommand> ComposeBuildCommands(QString *error);
    void LocateFirstError();

    // Programming: upload, chip check, reset and the terminal on the target's port.
    TTvAvrDude *TvAvrDude1 = nullptr;
    AvrDudeSession *AvrDude = nullptr;
    QString HexFilePath() const;
    QAction *actCheckMcu = nullptr, *actReset = nullptr;
    // Stop (tool bar, Escape): enabled while a hardware job runs; ends that job's runner.
    QAction *actStop = nullptr;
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

    bool BuildFailed = false;
    bool UploadAllowed = false;
    QTimer tmrFwBlink; // "Timer3": blinks the FW button for a while after start
    int fwBlinkCount = 0;

    // Toolchain and tools.
    ToolchainState Toolchain;
    bool ToolchainDownloading = false;
    // askToDownload: a missing or old toolchain offers the download (the deferred start's own run).
    void GetAVR_GCCpath(bool askToDownload = true);
    void DownloadToolchain();
    void DownloadTiny10Toolchain();
    void UnpackToolchain(ToolchainInstall::Kind kind);
    void ExtractAvrdude1Click();
    // How long a download may hear nothing from the server before it is given up.
    int DownloadStallMs = 30000;
    // Settings, "Download server": where the toolchains, datasheets and the update check come from.
    void DownloadServerClick();
    QAction *mnuDownloadServer = nullptr;
    // The chip's datasheet at its page, downloaded first when it is not in the data folder.
    void OpenDatasheet();
    QPointer<TfrmPdfView> PdfViewer;
    void ExtractAVRPlugin24forEclipse1Click();
    void actZipProjectExecute();
    // The archive name "ZIP Project" proposes for a project at a moment.
    static QString ProposedZipName(const QString &projectName, const QDateTime &when);
    QTimer unzipTimer3, unzipTimer4;

    // Themes: both write "skin".
    bool ApplyStyle(const QString &name);
    void ApplyTheme(bool dark);

    // Widgets the tests and the other parts reach by these names.
    QToolButton *btnDatasheet = nullptr; // "Image5": the chip's datasheet
    QCheckBox *cbxT10toolchain = nullptr;
    QToolButton *btnReveal = nullptr;
    QTabWidget *PageControl1 = nullptr;
    // The console and the build report; the other areas write to it as ConsoleOutput.
    ConsolePane *Console = nullptr;
    // The bottom area: the console's tab, the serial monitor's and its plotter's.
    QTabWidget *BottomTabs = nullptr;
    MonitorPane *Monitor = nullptr;
    QLabel *edProjName = nullptr;
    QLabel *StatusPanel[6] = {};
    ProgressPanel *BuildProgress = nullptr; // status panel 1
    QTimer Timer1;

    QAction *actOpen = nullptr, *actSaveAll = nullptr, *actBuild = nullptr, *actClean = nullptr,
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
    QWidget *AboutTab = nullptr;

    // Code completion: the word list, the popup, the editors' key handler, the closing brace.
    Completion::CompletionWords CompletionWords;
    QStringList OwnFunctionNames; // the project's functions, coloured in every tab
    TfrmCodeComplete *frmCodeComplete = nullptr;
    int ListX = 0, ListY = 0;      // the caret in the editor when completion was asked
    QString autoCompleteBufstr;    // the word completed
    void createCompletion();
    void LoadBaseCompletionWords();
    void RefreshCompletionWords();
    void AttachCompletion(EditorTab *tab);
    bool EditorKeyDown(EditorTab *e, QKeyEvent *k);
    bool AskCompletion(EditorTab *e, bool snippets);
    void InsertCompletion(EditorTab *e, const Completion::Entry &entry, bool snippets);
    void CodeListKeyPress(const QString &typed);
    void CodeListBackspace();
    void CodeListChoose();
    void RefillCodeList(EditorTab *e);
    void InsertClosingBrace(EditorTab *e);
    QString CompletionIncludeFolder();
    QString m_completionInclude, m_completionIncludeFor;

    // New projects and files, Format, the external editor, the defaults items and the user buttons.
    QAction *actNewProject = nullptr, *mnuUserButtons = nullptr;
    QToolBar *ubToolbar = nullptr;
    void NewProjectExecute();
    void NewSourceFileExecute(const QString &folderField);
    void NewHeaderFileExecute(const QString &folderField);
    void NewFolderExecute(const QString &folderField);
    void AuthorClick();
    void DefaultMcuClick();
    void DefaultFCpuClick();
    void ChooseExternalEditor();
    void actFormatCodeExecute();
    void BuildUserToolbar();
    static bool GetIconFromFile(const QString &file, QPixmap *bitmap);
    void Userbuttons1Click();
    // Opens a user button's file: a program is started, a document goes to the desktop's opener.
    void OpenUserButton(const QString &path);
    void createToolActions();
    void wireToolItems();
    bool m_newProjectShown = false;
    bool m_userButtonsShown = false;

    // Register help (F1 / the editor's menu: a register's page in the datasheet) and tool bar icons.
    QAction *actRegisterHelp = nullptr;
    void createRegisterHelp();
    void RegisterHelpExecute(); // the word at the caret of the current editor tab
    void ShowRegisterHelp(const QString &word);
    void DownloadForRegisterHelp(const QUrl &url, const QString &path, const QString &word);
    QString RegisterHeaderFolder();
    void applyToolbarIcons();
    QIcon m_fwIcon, m_fwIconLit; // the FW button's icon and its blink
    DatasheetDownload *m_helpDownload = nullptr;
    QString m_helpPendingWord;
    QString m_registerHeaders, m_registerHeadersOf;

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
    void UpdateSaveAllEnabled();
    void createEditorActions(QMenu *edit, QMenu *settings);
    void createExplorer();
    void TabSwitched(int index);
    // The explorer deletes a file: its tab goes without a question.
    void DropDeletedFileTab(const QString &path);
    void EditorModified(EditorTab *tab);
    bool saveTab(EditorTab *tab);
    void refreshCaption(int index);
    void ApplyEditorSettings(EditorTab *tab);
    void setFontSizeEverywhere(int size);
    bool m_watcherPaused = false;
    bool m_building = false;
    QMenu *m_editMenu = nullptr;
    QMenu *m_buildMenu = nullptr;
    QPointer<FindDialog> m_find;
    QPointer<FindDialog> m_replace;
    void SetDatasheetHint();

    void startDownload(ToolchainInstall::Kind kind);
    // The "Downloading ..." dialog of one download: the file, its progress and Cancel.
    void showDownloadDialog(QObject *download, const QString &file, const std::function<void()> &cancel);
    void downloadProgress(QObject *download, qint64 received, qint64 total);
    void closeDownloadDialog(QObject *download);
    QHash<QObject *, QPointer<QProgressDialog>> m_downloadDialogs;
    void refreshDownloadServerItem();
    // What to do without a toolchain: the packages, or the download server to set.
    QString MissingToolchainAdvice() const;
    void archiveProgress(const QString &prefix, int percent);

    Settings *m_settings = nullptr;
    TTvFormSR *TvFormSR1 = nullptr;
    UpdateCheck *m_update = nullptr;
    QAction *m_tiny10Action = nullptr;
    Downloader *WebCopy1 = nullptr;
    Downloader *WebCopy3 = nullptr;
    DatasheetDownload *WebCopy2 = nullptr; // datasheets
    QSplitter *m_hSplit = nullptr;
    QSplitter *m_vSplit = nullptr;
    QString m_updateVersion;
    bool m_updateAvailable = false;
};
