#pragma once

#include "Templates.h"
#include "ToolchainInstall.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class ConsoleOutput;
class DownloadDialogs;
class Downloader;
class ProgressPanel;
class ProjectSession;
class QAction;
class QCheckBox;
class QDateTime;
class QStatusBar;
class QToolBar;
class QWidget;
class Settings;
struct ToolchainState;

// The tools: finding the avr-gcc toolchain, downloading and unpacking it (the ATtiny10 one too,
// with its choice in the target bar), the download server, what the tools store carries (avrdude,
// the Eclipse plug-in), "ZIP Project", and new projects, files and folders from their templates.
// What the console shows of the toolchain, the window's commands held while a toolchain is
// unpacked, and opening what was made are left to the window by signals.
class ToolsPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        ToolchainState *toolchain = nullptr; // the window's: the build and the editors read it too
        ConsoleOutput *console = nullptr;
        ProgressPanel *progress = nullptr; // the status bar's progress panel
        QStatusBar *status = nullptr;
        QAction *downloadServer = nullptr; // the Settings item, which names the server
        std::function<QString()> dataDir;
        // New projects: the open one is closed first (false: its unsaved tabs stay, nothing is
        // made); the settings file and user buttons go into the new project's file.
        std::function<bool()> closeProject;
        std::function<QString()> settingsFile;
        std::function<QStringList()> userButtons;
        std::function<QString()> author, defaultMcu, defaultFCpu;
    };
    // Puts the ATtiny10 toolchain choice into `bar`, hidden until that toolchain is installed.
    ToolsPane(const Parts &parts, QToolBar *bar, QWidget *window);
    void setSettings(Settings *settings);

    // askToDownload: a missing or old toolchain offers the download (the deferred start's own run).
    void GetAVR_GCCpath(bool askToDownload = true);
    void DownloadToolchain();
    void DownloadTiny10Toolchain();
    void UnpackToolchain(ToolchainInstall::Kind kind);
    // Settings, "Download server": where the toolchains, datasheets and the update check come from.
    void DownloadServerClick();
    void ExtractAvrdude1Click();
    void ExtractAVRPlugin24forEclipse1Click();
    void actZipProjectExecute();
    // The archive name "ZIP Project" proposes for a project at a moment.
    static QString ProposedZipName(const QString &projectName, const QDateTime &when);
    // At start: the ATtiny10 choice is offered only when that toolchain is installed.
    void ShowTiny10Choice(bool offered, bool chosen);

    // New items from their templates. folderField: the folder as the new-item dialogs take it
    // ("\" + the folder relative to the project).
    void NewProjectExecute();
    // Writes tv_build.c and tv_build.h into the folder, asking before each one it would replace.
    // Notes what was kept or could not be written in the console; false when a write failed.
    static bool WriteStampFiles(const QString &folder, const QString &mcu, const QString &fCpu, const QString &date,
                                ConsoleOutput *console);
    // The stamp files of the open project, dated today; a failed write is said in a message box.
    bool GenerateStamp();
    void NewSourceFileExecute(const QString &folderField);
    void NewHeaderFileExecute(const QString &folderField);
    void NewFolderExecute(const QString &folderField);
    bool BeginnerComments = true; // the new project's main.c explains itself

    QCheckBox *cbxT10toolchain = nullptr;
    bool ToolchainDownloading = false;
    // How long a download may hear nothing from the server before it is given up.
    int DownloadStallMs = 30000;
    QTimer unzipTimer3, unzipTimer4;

Q_SIGNALS:
    // The toolchain line under the console: its version, or what is wrong, with advice.
    void toolchainShown(const QString &text, bool problem, bool bold, const QString &advice);
    // The user switched between the toolchains: the next build starts from scratch.
    void toolchainSwitched();
    // A toolchain is being unpacked: the window holds the commands that would open a project.
    void unpacking(bool busy);
    // A new project is written: the window opens it.
    void projectMade(const QString &folder);
    // A new file or folder is on disk: the tree shows it, and a file opens in a tab.
    void itemMade(const QString &path, bool isFile);

private:
    void startDownload(ToolchainInstall::Kind kind);
    void refreshDownloadServerItem();
    // What to do without a toolchain: the packages, or the download server to set.
    QString MissingToolchainAdvice() const;
    void archiveProgress(const QString &prefix, int percent);
    // What a new file's template fills in: the project's chip and clock, today, the author.
    Templates::Values fileValues() const;

    Parts m_parts;
    QWidget *m_window;
    bool m_newProjectShown = false;
    ToolchainState &Toolchain;
    ConsoleOutput *Console;
    ProgressPanel *BuildProgress;
    Settings *m_settings = nullptr;
    DownloadDialogs *m_dialogs;
    QAction *m_tiny10Action = nullptr;
    Downloader *WebCopy1 = nullptr;
    Downloader *WebCopy3 = nullptr;
};
