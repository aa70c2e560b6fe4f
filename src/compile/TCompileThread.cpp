/*
 * Runs one compile on a worker thread and keeps its printed lines and parsed diagnostics. When a
 * DirectCache is set, a hit replays the stored output through the same LineSplitter and parser,
 * and no program runs. Otherwise the compiler runs in its own process group, its output is
 * decoded, split into lines and parsed as it arrives. A cancel or a long silence ends the run.
 * Output from a run that ended well is recorded in the cache. Every path ends by emitting
 * compiled(FLineId).
 */
#include "TCompileThread.h"

#include "DirectCache.h"
#include "OutputLines.h"
#include "ProcessGroup.h"
#include "RunCaptured.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>

TCompileThread::TCompileThread(int lineId, const QString &program, const QStringList &args, const QString &workingDir,
                               const QString &echoText, QObject *parent)
    : QThread(parent), FLineId(lineId), echo(echoText), m_program(program), m_args(args), m_dir(workingDir)
{
}

// Sets the cancel flag first, so a running compile ends its program at its next check and wait()
// returns.
TCompileThread::~TCompileThread()
{
    m_cancel = true;
    wait();
}

void TCompileThread::run()
{
    compile();
}

void TCompileThread::compile()
{
    QStringList lines;
    GccOutputParser parser;
    // Blank lines reach neither ResLine nor the parser. Each other line is parsed at once, and any
    // message it completes is appended.
    auto take = [&](const QString &line) {
        if (line.trimmed().isEmpty())
            return;
        lines << line;
        diagnostics << parser.parseLine(line).diagnostics;
    };
    // Works on copies, so the CCACHE_RECACHE entry and the program switch below apply only to this
    // run.
    std::optional<QProcessEnvironment> env = m_env;
    QString program = m_program;
    QStringList args = m_args;
    qint64 startedSecs = 0;
    // Cancelled before starting: no program runs, yet compiled is still emitted, as on every other
    // path.
    if (m_cancel) {
        cancelled = true;
        error = QStringLiteral("stopped");
        Q_EMIT compiled(FLineId);
        return;
    }
    if (m_direct) {
        const DirectCache::Lookup found = m_direct->restore(m_directCompiler, m_directArgs, m_dir);
        if (found.outcome == DirectCache::Outcome::Hit) {
            // The compiler's words as it printed them, read as they were read the first time.
            LineSplitter splitter;
            for (const QString &line : splitter.feed(QString::fromUtf8(found.output)))
                take(line);
            take(splitter.finish());
            // Releases the message the parser still holds back for possible notes.
            diagnostics << parser.finish();
            ResLine = lines.join(QLatin1Char('\n'));
            CompileBreak = !lines.isEmpty();
            started = true;
            // A hit counts as a clean run, so ok() is true for it.
            exitCode = 0;
            reusedDirectly = true;
            Q_EMIT compiled(FLineId);
            return;
        }
        // An #include now finds another file: ccache's manifest cannot see that, so its result
        // is not taken either.
        if (found.outcome == DirectCache::Outcome::Recompile && env)
            env->insert(QStringLiteral("CCACHE_RECACHE"), QStringLiteral("1"));
        // Absent means the cache never saw these arguments, so the compiler itself runs in place
        // of m_program.
        if (found.outcome == DirectCache::Outcome::Absent) {
            program = m_directCompiler;
            args = m_directArgs;
        }
        // Taken before the run and handed to record().
        startedSecs = QDateTime::currentSecsSinceEpoch();
    }
    QString printed;
    QProcess proc;
    if (m_stdoutFile.isEmpty()) {
        proc.setProcessChannelMode(QProcess::MergedChannels);
    } else {
        proc.setProcessChannelMode(QProcess::SeparateChannels);
        proc.setStandardOutputFile(m_stdoutFile, QIODevice::Truncate);
        proc.setReadChannel(QProcess::StandardError);
    }
    proc.setWorkingDirectory(m_dir);
    if (env)
        proc.setProcessEnvironment(*env);
    // Its own group, known to the command line's interrupt handler as well, so that Ctrl+C on a
    // build ends ccache, cc1 and as with it.
    ProcessGroup::adopt(proc);
    proc.start(program, args);
    started = proc.waitForStarted(10000);
    if (!started) {
        error = proc.errorString();
    } else {
        OutputDecoder decoder;
        LineSplitter splitter;
        QElapsedTimer quiet;
        quiet.start();
        // Keeps reading after the exit while bytes remain, so the final output is not lost.
        while (proc.state() != QProcess::NotRunning || proc.bytesAvailable() > 0) {
            if (m_cancel) {
                cancelled = true;
                ProcessGroup::end(proc);
                break;
            }
            // Silence is counted from the last non-empty chunk. With the default 120000 ms, two
            // minutes without output end the run.
            if (quiet.elapsed() > m_silenceMs && proc.state() != QProcess::NotRunning) {
                silent = true;
                ProcessGroup::end(proc);
                break;
            }
            // Waits only when nothing is buffered already.
            if (proc.bytesAvailable() == 0)
                proc.waitForReadyRead(100);
            const QByteArray chunk = proc.read(OutputChunkBytes - decoder.heldBytes());
            if (!chunk.isEmpty())
                quiet.restart();
            const QString text = decoder.decode(chunk);
            // `printed` keeps the full decoded text, blank lines included, and that is what the
            // cache stores.
            printed += text;
            for (const QString &line : splitter.feed(text))
                take(line);
        }
        // Flushes the decoder's held bytes, then the splitter's last line without a line break.
        const QString rest = decoder.finish();
        printed += rest;
        for (const QString &line : splitter.feed(rest))
            take(line);
        take(splitter.finish());
        proc.waitForFinished(-1);
        // -1 after a cancel, a silence end or a crash, so ok() is false.
        exitCode = proc.exitStatus() == QProcess::NormalExit && !cancelled && !silent ? proc.exitCode() : -1;
        crashed = proc.exitStatus() == QProcess::CrashExit && !cancelled && !silent;
        if (m_direct && ok())
            m_direct->record(m_directCompiler, m_directArgs, m_dir, startedSecs, printed.toUtf8());
    }
    // Also runs when the program failed to start, so any held message is still released.
    diagnostics << parser.finish();
    ResLine = lines.join(QLatin1Char('\n'));
    CompileBreak = !lines.isEmpty();
    Q_EMIT compiled(FLineId);
}
