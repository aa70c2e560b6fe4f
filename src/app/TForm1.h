#pragma once

#include "ProjectTree.h"
#include "RecentProjects.h"
#include "BuildCommands.h"
#include "Toolchain.h"
#include "ToolchainInstall.h"

#include <QDateTime>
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
class QToolButton;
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
class PictureTab;
class ProjectTreeView;
class FindDialog;
class QPrinter;
class QTreeWidgetItem;
class ProgressPanel;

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
    QString ProjectDir;   // no trailing separator; empty until a project is opened
    QString ProjectName;
    QString McuName;
    QString FCpu;
    QStringList ExcludedFiles;
    RecentProjects RecentProjectList;
    QStringList UserButtonList;
    QStringList ProjectSubfolders;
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
    void CloseMainProject();
    void OpenProjectExecute();
    void AddRecentProject(const QString &folder);
    void OpenRecentProject(const QString &folder);

    // Target bar.
    void SelectMcuByName(const QString &name);
    void ProgrammerChange();
    void ChipChange(int row);
    void FamilyChange(bool updi);

    // Project explorer.
    void ReadProjectFolder();
    void CollectProjectFiles();
    QString NodePath(QTreeWidgetItem *node) const;
    QString NodeRelFolder(QTreeWidgetItem *node) const;
    void UpdateTreeMenu();
    void DeleteFileClick();
    void DeleteFolderClick();
    enum NewKind { NewSource, NewHeader, NewFolder };
    void NewItemClick(NewKind kind);
    void DropFiles(const QStringList &paths, QTreeWidgetItem *target);
    void actExcludeExecute();
    QList<ProjectTree::Entry> ProjectEntries;
    QList<QPair<QString, qint64>> SourceFiles;
    QList<QPair<QString, qint64>> HeaderFiles;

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
    void BuildMainProject();
    QList<BuildCommand> ComposeBuildCommands(QString *error);
    void DeleteFolderTree(const QString &folder);
    void AnalyseSizeReport();
    void LocateFirstError();
    void AvrUploadExecute();
    void GenerujTvBuild();
    void actGenerateTvBuildFilesExecute();
    void RefreshStamp();
    QString sBuildVersion, sBuildNumber, sBuildDate, sBuildTime;
    bool BuildFailed = false;
    bool UploadAllowed = false;
    double LastFlashBytes = 0, LastFlashPercent = 0, LastRamBytes = 0, LastRamPercent = 0;
    QColor consoleColour() const;
    QLabel *Label3 = nullptr; // "FW ver: "
    QLabel *lbFLASH = nullptr, *lbFLASHold = nullptr, *lbFlashProc = nullptr, *lbRAM = nullptr, *lbRAMold = nullptr,
           *lbRAMProc = nullptr;
    QProgressBar *barFLASH = nullptr, *barFlashLast = nullptr, *barRAM = nullptr, *barRAMLast = nullptr;
    QTimer Timer3;
    int Timer3Count = 0;

    // Toolchain and tools.
    ToolchainState Toolchain;
    bool ToolchainDownloading = false;
    void GetAVR_GCCpath();
    void DownloadToolchain();
    void DownloadTiny10Toolchain();
    void UnpackToolchain(ToolchainInstall::Kind kind);
    void ExtractAvrdude1Click();
    void ExtractAVRPlugin24forEclipse1Click();
    void actZipProjectExecute();
    // The archive name "ZIP Project" proposes for a project at a moment.
    static QString ProposedZipName(const QString &projectName, const QDateTime &when);
    QTimer unzipTimer3, unzipTimer4;

    // Themes: both write "skin".
    bool ApplyStyle(const QString &name);
    void ApplyTheme(bool dark);

    // Widgets the tests and the other parts reach by these names.
    QComboBox *ComboBox1 = nullptr; // chip
    QComboBox *ComboBox2 = nullptr; // F_CPU
    QComboBox *ComboBox3 = nullptr; // programmer
    QComboBox *ComboBox4 = nullptr; // speed, port or module
    QRadioButton *rbISP_TPI = nullptr;
    QRadioButton *rbUPDI = nullptr;
    QToolButton *Image5 = nullptr; // datasheet
    QCheckBox *cbxT10toolchain = nullptr;
    QLabel *lbAvrGccVer = nullptr;
    QLabel *lbProjName = nullptr;
    ProjectTreeView *TreeView1 = nullptr;
    QToolButton *btnReveal = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QPlainTextEdit *mConsole = nullptr;
    QLabel *edProjName = nullptr;
    QLabel *StatusPanel[6] = {};
    ProgressPanel *BuildProgress = nullptr; // status panel 1
    QTimer Timer1;

    QAction *actOpen = nullptr, *actSaveAll = nullptr, *actBuild = nullptr, *actClean = nullptr,
            *actBuildAndUpload = nullptr, *actUpload = nullptr, *actZip = nullptr, *actExclude = nullptr,
            *actFW = nullptr, *actCopy = nullptr, *actCopyHL = nullptr, *actCut = nullptr, *actPaste = nullptr,
            *actFormat = nullptr, *actFind = nullptr, *actReplace = nullptr, *actDeleteLine = nullptr, *actComment = nullptr,
            *actPrint = nullptr, *mnuFontSize = nullptr;
    QAction *mnuNewSource = nullptr, *mnuNewHeader = nullptr, *mnuNewFolder = nullptr, *mnuTreeOpen = nullptr,
            *mnuDeleteFile = nullptr, *mnuDeleteFolder = nullptr, *mnuOpenExt = nullptr;
    QMenu *TreePopup = nullptr;
    QAction *mnuAutoOpen = nullptr, *mnuVoice = nullptr, *mnuUtf8 = nullptr, *mnuFloat = nullptr,
            *mnuWarnAsError = nullptr, *mnuCodeFolding = nullptr, *mnuFwPrefixes = nullptr, *mnuDarkTheme = nullptr,
            *mnuExtEditor = nullptr;
    QAction *mnuAuthorItem = nullptr, *mnuBlsAddress = nullptr, *mnuBlsDefault = nullptr, *mnuExtEditorItem = nullptr,
            *mnuDefaultMcuItem = nullptr, *mnuDefaultFCpuItem = nullptr;
    QAction *mnuDownloadToolchain = nullptr, *mnuDownloadT10 = nullptr, *mnuExtractAvrdude = nullptr, *mnuExtractEclipse = nullptr;
    QMenu *mnuRecent = nullptr, *mnuBls = nullptr, *mnuTerminalSpeed = nullptr;
    QWidget *AboutTab = nullptr;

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
    QWidget *createMemoryPanel(QWidget *parent);
    void wireSettingItems();

    void RebuildRecentMenu();
    void RefreshFwLabel();
    void ApplyTerminalSpeedSetting(const QString &stored);
    void UpdateNotice();
    void RunUpdateWizard();
    void EnableBlsMenu();
    void SetBuildActionsEnabled(bool on);
    void UpdateSaveAllEnabled();
    void createEditorActions(QMenu *edit, QMenu *settings);
    void createTreeMenu();
    void TabSwitched(int index);
    void EditorModified(EditorTab *tab);
    bool saveTab(EditorTab *tab);
    void refreshCaption(int index);
    void ApplyEditorSettings(EditorTab *tab);
    void setFontSizeEverywhere(int size);
    bool m_watcherPaused = false;
    bool m_building = false;
    QMenu *m_editMenu = nullptr;
    QPointer<FindDialog> m_find;
    QPointer<FindDialog> m_replace;
    void FCpuEdited(const QString &text);
    void SetDatasheetHint();

    void startDownload(ToolchainInstall::Kind kind);
    void setConsoleColour(const QColor &c);
    void archiveProgress(const QString &prefix, int percent);

    Settings *m_settings = nullptr;
    TTvFormSR *TvFormSR1 = nullptr;
    UpdateCheck *m_update = nullptr;
    QAction *m_tiny10Action = nullptr;
    BuildDriver *m_build = nullptr;
    Downloader *WebCopy1 = nullptr;
    Downloader *WebCopy3 = nullptr;
    QProgressDialog *m_downloadDialog = nullptr;
    QSplitter *m_hSplit = nullptr;
    QSplitter *m_vSplit = nullptr;
    QString m_updateVersion;
    bool m_updateAvailable = false;
};
