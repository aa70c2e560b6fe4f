#pragma once

#include "BuildOutput.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

class ConsoleOutput;
class EditorCompletion;
class EditorTab;
class FindDialog;
class ProjectSession;
class QAction;
class QLabel;
class QMenu;
class QPrinter;
class QTabWidget;
class QToolButton;
class QWidget;
class Settings;
struct ToolchainState;

// The editor area: the path line and the tabs of open files, with what works on them — saving,
// closing, the disk watcher, find, print, comments, copy with syntax, the styler's settings and
// font size, completion, Format — and the user buttons' tool bar. It follows the project session;
// the explorer's requests and the build's markers reach it through the window.
class EditorArea : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        ProjectSession *project = nullptr;
        ConsoleOutput *console = nullptr;
        const ToolchainState *toolchain = nullptr; // the library headers completion reads
        // The window's actions the area keeps enabled as its tabs allow.
        QAction *saveAll = nullptr, *print = nullptr, *format = nullptr, *copy = nullptr, *copyHL = nullptr,
                *cut = nullptr, *paste = nullptr;
        // The Settings menu's choices.
        std::function<bool()> utf8;
        std::function<bool()> codeFolding;
        std::function<bool()> dark;
        std::function<QString()> dataDir;      // ends in a separator
    };
    EditorArea(const Parts &parts, QWidget *window);
    ~EditorArea() override;

    void setSettings(Settings *settings) { m_settings = settings; }
    // The path line above the tabs and the tabs, as the window lays them out.
    QWidget *editorBox() const { return m_box; }

    // Tabs.
    bool OpenFileInEditor(const QString &path);
    bool hasUnsavedTabs() const;
    // Saves every modified tab; false when one could not be saved, each such file then named
    // with the reason in *failures.
    bool SaveAllTabs(QStringList *failures = nullptr);
    // Asks where to save the tab's text (the file dialog starts at its file), writes it there and
    // the tab then shows and watches that file. False when cancelled or not written.
    bool SaveTabAs(EditorTab *tab, QString *failure = nullptr);
    void SaveAsClick(); // the tab in front
    void CloseTab(int index);
    void RefreshFiles(); // the file watcher's tick
    // While the build writes files, or a question about a tab is open, the watcher waits.
    void pauseWatcher(bool paused) { m_watcherPaused = paused; }
    // The explorer deletes a file: its tab goes without a question.
    void DropDeletedFileTab(const QString &path);
    // The user gave the unsaved changes up: no tab asks about them again.
    void DropChanges();
    // Every tab goes (the About tab is kept for later), as a project closes.
    void CloseAllTabs();
    EditorTab *editorAt(int index) const;
    EditorTab *editorOf(const QString &path) const;
    QString TabCaption(const QString &path) const;
    // The path line: the file in front, or what the explorer is doing ("..." for nothing).
    void showPath(const QString &text);
    void focusTabs();
    void ShowAboutTab(const QString &version);
    void RemoveAboutTab();

    // The build's report.
    void clearMarkers();
    // The first error or warning the tools printed: its file's tab at its line, with a marker.
    void LocateFirstError(const QList<Diagnostic> &diagnostics);
    // A double click on a compiler message in the console: its file at its line.
    bool OpenConsoleLocation(const QString &line);

    // The Edit menu.
    void copySelection();
    void cutSelection();
    void pasteClipboard();
    void deleteLine();
    void CommentUncomment();
    void CopyWithSyntax();
    void PrintClick();
    void ShowFind(bool replace);
    void actFormatCodeExecute();
    // The printer setup; tests replace it to print into a PDF file.
    static std::function<bool(QPrinter *)> PrintSetup;

    // The styler's settings.
    void FontSizeClick();
    void setFontSize(int size);
    void setCodeFolding(bool on);
    void applyTheme(bool dark);

    QLabel *edProjName = nullptr;
    QToolButton *btnReveal = nullptr;
    QTabWidget *PageControl1 = nullptr;
    QMenu *TabPopup = nullptr; // a tab's context menu
    QAction *mnuTabSaveAs = nullptr;
    QWidget *AboutTab = nullptr;
    QStringList OpenFiles;
    EditorTab *CurrentEditor = nullptr;
    QTimer TmrRefreshFiles;
    int EditorFontSize = 10;
    EditorCompletion *Completion = nullptr;

Q_SIGNALS:
    // The tab in front shows this file (empty for none): the explorer selects it.
    void tabShown(const QString &path);
    // "Font size" serves the tree and the console as well.
    void fontSizeChanged(int size);
    // tvproj.txt was saved from its tab: the firmware label reads it again.
    void projectFileSaved();

private:
    void TabSwitched(int index);
    void EditorModified(EditorTab *tab);
    bool saveTab(EditorTab *tab, QString *failure = nullptr);
    void tabSaved(EditorTab *tab);
    void refreshCaption(int index);
    void ApplyEditorSettings(EditorTab *tab);
    void UpdateSaveAllEnabled();

    Parts m_parts;
    ProjectSession *Project;
    ConsoleOutput *Console;
    Settings *m_settings = nullptr;
    QWidget *m_window;
    QWidget *m_box = nullptr;
    QString m_pathLine = QStringLiteral("..."); // what the path line shows
    bool m_watcherPaused = false;
    QPointer<FindDialog> m_find;
    QPointer<FindDialog> m_replace;
    QPointer<EditorTab> m_popupTab; // the tab whose menu is open
};
