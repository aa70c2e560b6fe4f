#pragma once

#include "BuildSession.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class ConsolePane;
class EditorArea;
class ExplorerPane;
class ProgressPanel;
class TargetBar;

// F7, F8 and F12 of the window: the build's options from the window's ticks, the tabs saved,
// the build session started, and its report drawn when it ends. The build runs in the
// session's workers while the window goes on; what would pull the project away under it is
// held until the end.
class BuildController : public QObject
{
    Q_OBJECT
public:
    struct Parts {
        BuildSession *session = nullptr;
        ConsolePane *console = nullptr;
        EditorArea *editor = nullptr;
        ExplorerPane *explorer = nullptr;
        TargetBar *target = nullptr;
        ProgressPanel *progress = nullptr;
        // The ticks the build reads.
        QAction *warnAsError = nullptr, *floatSupport = nullptr, *compileCache = nullptr, *fwPrefixes = nullptr;
        QAction *stop = nullptr;
        // Disabled while a build runs, each given back its state afterwards.
        QList<QAction *> held;
        QMenu *recent = nullptr;
        std::function<bool()> recentEnabled;
        std::function<bool()> hardwareBusy; // Stop belongs to the hardware job after the build
        std::function<QString()> binDir;
        std::function<QString()> settingsFile;
        std::function<QStringList()> userButtons;
    };
    BuildController(const Parts &parts, QObject *parent = nullptr);

    BuildOptions options() const;
    // Writes the project file, creates Release and composes the commands, building nothing.
    QList<BuildCommand> compose(QString *error);

    // Starts a build of the open project (with `upload`, the upload follows a build that made a
    // program); returns at once.
    void build(bool upload = false);
    void stop();
    bool running() const { return m_running; }

    // The last build's outcome.
    const BuildReport &lastReport() const { return m_last; }
    bool failed() const { return m_failed; }
    bool uploadAllowed() const { return m_uploadAllowed; }

Q_SIGNALS:
    // After the report is drawn and the window given back.
    void finished(const BuildReport &report);

private:
    void ended(const BuildReport &report);
    void release();

    Parts m_parts;
    bool m_running = false;
    bool m_upload = false;
    bool m_warnAsError = true; // as the running build was started
    BuildReport m_last;
    bool m_failed = false;
    bool m_uploadAllowed = false;
    QList<bool> m_wasEnabled;
    QString m_selected;
};
