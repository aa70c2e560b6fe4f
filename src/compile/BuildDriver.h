#pragma once

#include "BuildCommands.h"
#include "CompileCache.h"
#include "GccOutputParser.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Runs one build's commands: the C compiles in threads, as many at a time as the machine has
// cores, then the assembler compiles, link, listing, images and size report one after
// another, each in a thread of its own. The caller's thread only receives the threads' reports
// (queued) and goes on with its own events, so stop() ends the build at any point and nothing
// waits inside a call. A step fails when its tool cannot start, exits with an error, or (with
// "Warnings as ERRORS") prints a warning; what the console echoes (file and project names)
// never decides it.
class BuildDriver : public QObject
{
    Q_OBJECT
public:
    explicit BuildDriver(QObject *parent = nullptr);
    // A build still running is stopped: its tools end and no report of it arrives any more.
    ~BuildDriver() override;

    struct Result {
        bool failed = false;
        bool stopped = false;      // stop() ended it
        bool toolMissing = false;  // a tool of the toolchain could not be started
        bool warnings = false;     // a tool printed a warning
        bool errors = false;       // a tool printed an error
        int compiles = 0;
        // The messages of the tools' output (never of the echoes), in the order the console
        // shows them: the compiles as they finished, then the sequential steps.
        QList<Diagnostic> diagnostics;
        std::optional<SizeFigures> flash; // avr-size's report, when it printed one
        std::optional<SizeFigures> ram;
        CompileCacheReport cache;
    };

    // Starts a build and returns at once; finished() reports its end, never from inside this
    // call. False (and nothing started) while a build runs. With `cache`, which must outlive the
    // build, every compile runs through it (the console still shows the compiler's own command)
    // and the result says how many were reused.
    bool start(const QList<BuildCommand> &commands, const QString &binDir, const QString &projectDir, bool warnAsError,
               const CompileCache *cache = nullptr);
    bool running() const { return m_run != nullptr; }
    // Ends the running build: no step starts any more and the running ones are ended, with what
    // they started. The build then fails with "Build stopped." in the console.
    void stop();
    // A step that prints nothing for this long is ended and fails the build (a source or
    // header that is a FIFO or a device would keep the compiler waiting for ever).
    static constexpr int DefaultSilenceLimitMs = 120000;
    void setSilenceLimit(int ms) { m_silenceMs = ms; }
    // The result of the last build that ended (empty before the first).
    const Result &lastResult() const { return m_last; }
    // How many compiles run at the same time.
    static int parallelLimit();

Q_SIGNALS:
    // Text for the console, in order; each call is one or more whole lines.
    void console(const QString &text);
    void progress(int position, int maximum);
    // After the size report ran, so the window can repair its device line.
    void sizeReportDone();
    void finished(const BuildDriver::Result &result);

private:
    struct Run;
    void compiled(int index);
    void compilesEnded();
    void nextStep();
    void stepEnded();
    void finish();

    bool m_stop = false;
    int m_silenceMs = DefaultSilenceLimitMs;
    std::unique_ptr<Run> m_run; // the running build
    Result m_last;
};
