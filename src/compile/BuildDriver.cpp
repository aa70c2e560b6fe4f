#include "BuildDriver.h"

#include "Paths.h"
#include "RunCaptured.h"
#include "TCompileThread.h"

#include <QDir>
#include <QEventLoop>

#include <memory>
#include <vector>

BuildDriver::BuildDriver(QObject *parent) : QObject(parent) {}

static bool mentions(const QString &text, const char *word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

BuildDriver::Result BuildDriver::run(const QList<BuildCommand> &commands, const QString &binDir, const QString &projectDir,
                                     bool warnAsError)
{
    Result r;
    m_running = true;
    auto toolPath = [&binDir](const QString &tool) { return binDir + Paths::exeName(tool); };
    QList<BuildCommand> parallel, sequential;
    for (const BuildCommand &c : commands)
        (c.parallel ? parallel : sequential).append(c);
    const int total = int(commands.size());
    int done = 0;
    Q_EMIT progress(0, total);

    // All C compiles at once; their reports come back queued, in the order they finish.
    std::vector<std::unique_ptr<TCompileThread>> threads;
    int finished = 0;
    QEventLoop loop;
    for (int i = 0; i < parallel.size(); ++i) {
        const BuildCommand &c = parallel[i];
        auto t = std::make_unique<TCompileThread>(i, toolPath(c.tool), c.args, projectDir,
                                                  QLatin1Char('"') + binDir + c.echo + QLatin1Char('"'));
        connect(t.get(), &TCompileThread::compiled, this, [&, i](int) {
            TCompileThread *th = threads[size_t(i)].get();
            QString text = th->echo + QStringLiteral("\n\n");
            if (!th->started)
                text += QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(parallel[i].tool)), th->error);
            if (!th->ResLine.isEmpty())
                text += th->ResLine + QLatin1Char('\n');
            text += QLatin1Char('\n');
            Q_EMIT console(text);
            ++finished;
            Q_EMIT progress(++done, total);
            if (finished == int(parallel.size()))
                loop.quit();
        }, Qt::QueuedConnection);
        threads.push_back(std::move(t));
    }
    for (auto &t : threads)
        t->start(QThread::HighPriority);
    if (!parallel.isEmpty())
        loop.exec();
    r.compiles = int(parallel.size());

    for (auto &t : threads) {
        if (!t->started)
            r.toolMissing = true;
        const bool warned = mentions(t->ResLine, "warning");
        r.warnings = r.warnings || warned;
        r.errors = r.errors || mentions(t->ResLine, "error");
        if (!t->started || t->exitCode != 0 || (warnAsError && t->CompileBreak))
            r.failed = true;
    }
    threads.clear();

    if (!r.failed) {
        for (const BuildCommand &c : std::as_const(sequential)) {
            Q_EMIT console(c.echo + QLatin1Char('\n'));
            QString output;
            RunOptions options;
            options.workingDirectory = projectDir;
            if (!c.stdoutFile.isEmpty())
                options.standardOutputFile = QDir(projectDir).filePath(c.stdoutFile);
            QString pending;
            const RunResult run = RunCaptured(toolPath(c.tool), c.args, [&](const QString &chunk) {
                pending += chunk;
                // Whole lines to the console; a line split between chunks waits for its end.
                const int nl = pending.lastIndexOf(QLatin1Char('\n'));
                if (nl < 0)
                    return false;
                QString lines;
                for (const QString &l : pending.left(nl).split(QLatin1Char('\n'))) {
                    QString line = l;
                    if (line.endsWith(QLatin1Char('\r')))
                        line.chop(1);
                    if (!line.trimmed().isEmpty())
                        lines += line + QLatin1Char('\n');
                }
                pending.remove(0, nl + 1);
                output += lines;
                if (!lines.isEmpty())
                    Q_EMIT console(lines);
                return false;
            }, options);
            if (!pending.trimmed().isEmpty()) {
                output += pending + QLatin1Char('\n');
                Q_EMIT console(pending + QLatin1Char('\n'));
            }
            Q_EMIT progress(++done, total);
            if (c.sizeReport)
                Q_EMIT sizeReportDone();
            if (!run.started) {
                r.toolMissing = true;
                r.failed = true;
                Q_EMIT console(QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(c.tool)), run.error));
                break;
            }
            const bool warned = mentions(output, "warning");
            r.warnings = r.warnings || (warned && !c.sizeReport);
            r.errors = r.errors || (mentions(output, "error") && !c.sizeReport);
            if (!run.ok() || (warnAsError && warned && !c.sizeReport)) {
                r.failed = true;
                if (run.crashed || run.exitCode != 0)
                    Q_EMIT console(QStringLiteral("%1 %2\n").arg(c.tool, run.crashed ? QStringLiteral("crashed")
                                                                                       : QStringLiteral("ended with code %1").arg(run.exitCode)));
                break;
            }
        }
    }
    m_running = false;
    return r;
}
