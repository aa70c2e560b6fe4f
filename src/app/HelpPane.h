#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class DatasheetDownload;
namespace Datasheet {
struct Decision;
}
class DownloadDialogs;
class EditorTab;
class ProjectSession;
class QStatusBar;
class QToolBar;
class QToolButton;
class QUrl;
class QWidget;
class RegisterHelpMenuHook;
class Settings;
class TfrmPdfView;
struct ToolchainState;

// The chip's datasheet and register help: the PDF button in the target bar, the viewer, the
// datasheet downloads with their dialogs, and the "Register help" item of the editors' menus.
// The chip comes from the project session; the window routes F1 here with the editor in front.
class HelpPane : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        const ToolchainState *toolchain = nullptr; // where the chip's register headers are found
        QStatusBar *status = nullptr;              // where the answers are shown for a while
        std::function<QString()> dataDir;
    };
    // Puts the datasheet button into `bar`.
    HelpPane(const Parts &parts, QToolBar *bar, QWidget *window);
    void setSettings(Settings *settings) { m_settings = settings; }

    // The chip's datasheet at its page, downloaded first when it is not in the data folder.
    void OpenDatasheet();
    // The datasheet button names the chip it would open.
    void SetDatasheetHint();
    // The word at the caret of the editor in front (none: no editor tab is in front).
    void RegisterHelpExecute(EditorTab *current);
    void ShowRegisterHelp(const QString &word);
    // The editor's own context menu gets "Register help"; asking twice changes nothing.
    void attachEditor(EditorTab *editor);
    // The viewer is a window of its own: it must not outlive the main window.
    void closeViewer();

    QToolButton *btnDatasheet = nullptr; // "Image5": the chip's datasheet
    QPointer<TfrmPdfView> PdfViewer;
    // How long a download may hear nothing from the server before it is given up.
    int DownloadStallMs = 30000;

private:
    void DownloadForRegisterHelp(const Datasheet::Decision &d, const QString &word);
    QString RegisterHeaderFolder();
    void showStatus(const QString &text, int ms);
    QString mcuName() const;

    Parts m_parts;
    QWidget *m_window;
    Settings *m_settings = nullptr;
    DownloadDialogs *m_dialogs;
    RegisterHelpMenuHook *m_menuHook = nullptr;
    DatasheetDownload *WebCopy2 = nullptr; // the datasheet button's downloads
    DatasheetDownload *m_helpDownload = nullptr;
    QString m_helpPendingWord;
    QString m_registerHeaders, m_registerHeadersOf;
};
