#pragma once

#include "GccOutputParser.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>

class DirectCache;

// One C compile of a build, in its own thread: runs the compiler, keeps what it printed and
// reads its messages. The window appends the echo and the output to the console when the
// thread reports, in the order the compiles finish.
class TCompileThread : public QThread
{
    Q_OBJECT
public:
    TCompileThread(int lineId, const QString &program, const QStringList &args, const QString &workingDir,
                   const QString &echo, QObject *parent = nullptr);
    ~TCompileThread() override;

    const int FLineId;
    // Results, valid once compiled() was emitted.
    QString ResLine;        // the lines the compiler printed, joined with line breaks
    bool CompileBreak = false; // it printed at least one non-blank line
    QList<Diagnostic> diagnostics;
    int exitCode = -1;
    bool started = false;
    bool crashed = false;   // the program ended on a signal (other than a stop)
    bool silent = false;    // it printed nothing for the silence limit and was ended
    bool cancelled = false; // cancel() ended it or kept it from starting
    QString error;
    const QString echo;
    bool ok() const { return started && !crashed && !silent && !cancelled && exitCode == 0; }

    // Ends the program (with everything it started) at the next check, or keeps it from
    // starting. Thread-safe.
    void cancel() { m_cancel = true; }
    // A program that prints nothing for this long is ended: a compiler reading a FIFO or a
    // device waits for ever. Set before the compile.
    void setSilenceLimit(int ms) { m_silenceMs = ms; }
    // Standard output goes to this file instead of the captured lines (standard error is still
    // read). Set before the compile.
    void setStandardOutputFile(const QString &path) { m_stdoutFile = path; }
    // The compile itself, on the calling thread (run() calls it): a build's few worker threads
    // each go on to the next compile at once, with no thread started and no wait for the
    // window's thread between two compiles.
    void compile();
    // The compiler's environment, set before start(); the program's own when never set.
    void setEnvironment(const QProcessEnvironment &env) { m_env = env; }
    // Set before start(): `compiler` with `args` is first looked up in `cache`, and what it makes
    // is kept there after a compile that ended well. The program still runs on a miss, or
    // `compiler` itself when the cache has never seen `args`.
    void setDirectCache(DirectCache *cache, const QString &compiler, const QStringList &args)
    {
        m_direct = cache;
        m_directCompiler = compiler;
        m_directArgs = args;
    }
    bool reusedDirectly = false; // the lookup answered; no program ran

Q_SIGNALS:
    // Emitted from the worker when the compile is done; connect it queued.
    void compiled(int lineId);

protected:
    void run() override;

private:
    QString m_program;
    QStringList m_args;
    QString m_dir;
    std::optional<QProcessEnvironment> m_env;
    DirectCache *m_direct = nullptr;
    QString m_directCompiler;
    QStringList m_directArgs;
    QString m_stdoutFile;
    int m_silenceMs = 120000;
    std::atomic<bool> m_cancel{false};
};
