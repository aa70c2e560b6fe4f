#pragma once

#include "BuildCommands.h"
#include "BuildDriver.h"
#include "CompileCache.h"
#include "FlashOverflow.h"
#include "GccOutputParser.h"

#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class ProjectSession;

// What a build is run with, besides the project itself.
struct BuildOptions {
    QString binDir;          // the toolchain's bin folder, ending in a separator; empty: PATH
    bool warnAsError = true; // "Warnings as ERRORS"
    bool floatSupport = false;
    bool fwPrefixes = false; // "FW version/build prefix"
    QString settingsFile;    // torvane.ini, which the build writes the last-opened folder into
    QStringList userButtons;
    bool compileCache = false;  // "Compile cache": compiles go through the cache when ccache is there
    QString compileCacheFolder; // empty: CompileCache::defaultFolder()
    bool directLookup = true;   // Torvane's own lookup before ccache; off only to measure ccache alone
};

// What a build did. The console text went out through BuildSession::console as it came.
struct BuildReport {
    bool failed = false;
    bool stopped = false;     // stop() ended it
    bool toolMissing = false; // a tool of the toolchain could not be started
    bool warnings = false;    // a tool printed a warning
    bool errors = false;      // a tool printed an error
    QString error;            // the build could not be composed (a bad address, chip or clock)
    QList<Diagnostic> diagnostics;     // the tools' messages in console order
    std::optional<Diagnostic> first;   // the first error or warning, the one to open
    std::optional<SizeFigures> flash;  // avr-size's report
    std::optional<SizeFigures> ram;
    // The program did not fit the chip's flash: what it needs against what the chip has.
    std::optional<FlashOverflow::Figures> flashOverflow;
    bool uploadAllowed = false;        // the report showed a program
    QStringList products;              // the files of Release/<name>.* that exist afterwards
    QString buildNumber;               // the number this build was given
    CompileCacheReport compileCache;   // how many compiles the cache gave
    qint64 elapsedMs = 0;
};

// One build of the open project, as F7 runs it: the build number goes up, Release is emptied,
// the project file, the firmware stamp and compile_commands.json are written, every source is
// compiled and the image made; a failed build gives its number back. start() prepares the
// build and returns; the tools run in worker threads whose reports arrive as events of the
// calling thread, and finished() tells the end. Nothing waits inside a call.
class BuildSession : public QObject
{
    Q_OBJECT
public:
    explicit BuildSession(ProjectSession *project, QObject *parent = nullptr);
    ~BuildSession() override;

    // Starts a build; finished() follows, never from inside this call. False, with the reason in
    // *refused and no signal, when no project is open or a build runs.
    bool start(const BuildOptions &options, QString *refused = nullptr);
    bool running() const { return m_running; }
    ProjectSession *project() const { return m_project; }
    // Ends the running build (Escape, Stop): it fails and gives its number back.
    void stop();
    // How long a build step may print nothing before it is ended (BuildDriver's default).
    void setSilenceLimit(int ms);

    // The build preparation alone: creates Release and its sub-folders, writes the project file,
    // reads the folder again, refreshes the stamp and composes the commands (empty with *error
    // when an input cannot go into a command). Project opens and file changes run it too.
    QList<BuildCommand> compose(const BuildOptions &options, QString *error);

    // Empties Release (the products of earlier builds) and builds nothing; a linked Release is
    // unlinked, as a build does. False with *error when something stayed.
    bool clean(QString *error);

    // compile_commands.json in the project folder: one entry per compile with the exact
    // program and arguments the build runs, so editors' language servers read the project with
    // avr-gcc's own include paths.
    static bool writeCompileCommands(const QString &projectDir, const QString &binDir, const QList<BuildCommand> &commands,
                                     QString *error);

    // The version and number of the latest build start, which the stamp takes (empty before the
    // first build of this run: the stamp is then left alone).
    const QString &buildVersion() const { return m_version; }
    const QString &buildNumber() const { return m_number; }

Q_SIGNALS:
    void started();
    // Console text in order; every call is one or more whole lines.
    void console(const QString &text);
    void progress(int position, int maximum);
    // The project file's build counter changed (start, failure, size report).
    void buildNumberChanged();
    // tv_build.c is about to be rewritten / was rewritten by the stamp refresh, so a tab that
    // shows it neither saves its older text over it nor takes the write for an edit.
    void stampAboutToChange(const QString &path);
    void stampChanged(const QString &path);
    void finished(const BuildReport &report);

private:
    // `work` in a thread of its own; `then` on this thread when it has ended.
    void runInWorker(const std::function<void()> &work, void (BuildSession::*then)());
    void startDriver();
    void driverConsole(const QString &text);
    void driverFinished(const BuildDriver::Result &result);
    // The end of every started build: the number, the stamp's time, the summary, finished().
    void complete();

    ProjectSession *m_project;
    BuildDriver *m_driver;
    // The running build.
    BuildOptions m_options;
    BuildReport m_report;
    QList<BuildCommand> m_commands;
    QElapsedTimer m_watch;
    std::optional<CompileCache> m_cache;
    QString m_cacheNote;
    QString m_mcu;
    bool m_deviceRepaired = false;
    bool m_stopAsked = false;
    // Preparing the cache, or the link that measures a program too big.
    std::unique_ptr<QThread> m_worker;
    bool m_running = false;
    QString m_version, m_number, m_date, m_time;
    QStringList m_notSources; // what compose() left out: not a regular file
};
