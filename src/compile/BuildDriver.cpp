#include "BuildDriver.h"

#include "OutputLines.h"
#include "Paths.h"
#include "RunCaptured.h"
#include "TCompileThread.h"

#include <QDir>
#include <QEventLoop>

#include <algorithm>
#include <memory>
#include <vector>

BuildDriver::BuildDriver(QObject *parent) : QObject(parent) {}

int BuildDriver::parallelLimit()
{
    // More compiles than cores only make them share the cores, and the last ones finish later.
    return std::max(1, QThread::idealThreadCount());
}

static bool has(const QList<Diagnostic> &diagnostics, Diagnostic::Kind kind)
{
    return std::any_of(diagnostics.begin(), diagnostics.end(), [kind](const Diagnostic &d) { return d.kind == kind; });
}

BuildDriver::Result BuildDriver::run(const QList<BuildCommand> &commands, const QString &binDir, const QString &projectDir,
                                     bool warnAsError)
{
    Result r;
    m_last = Result();
    m_running = true;
    auto toolPath = [&binDir](const QString &tool) { return binDir + Paths::exeName(tool); };
    QList<BuildCommand> parallel, sequential;
    for (const BuildCommand &c : commands)
        (c.parallel ? parallel : sequential).append(c);
    const int total = int(commands.size());
    int done = 0;
    Q_EMIT progress(0, total);

    // The compiles start in order, at most parallelLimit() at a time; each report starts the
    // next one. Reports come back queued, in the order the compiles finish.
    std::vector<std::unique_ptr<TCompileThread>> threads;
    int finished = 0;
    size_t next = 0;
    auto startNext = [&] {
        if (next < threads.size())
            threads[next++]->start(QThread::HighPriority);
    };
    QEventLoop loop;
    for (int i = 0; i < parallel.size(); ++i) {
        const BuildCommand &c = parallel[i];
        auto t = std::make_unique<TCompileThread>(i, toolPath(c.tool), c.args, projectDir,
                                                  QLatin1Char('"') + binDir + c.echo + QLatin1Char('"'));
        connect(t.get(), &TCompileThread::compiled, this, [&, i](int) {
            startNext(); // first, so a core never waits for the console
            TCompileThread *th = threads[size_t(i)].get();
            QString text = th->echo + QStringLiteral("\n\n");
            if (!th->started)
                text += QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(parallel[i].tool)), th->error);
            if (!th->ResLine.isEmpty())
                text += th->ResLine + QLatin1Char('\n');
            text += QLatin1Char('\n');
            r.diagnostics << th->diagnostics;
            Q_EMIT console(text);
            ++finished;
            Q_EMIT progress(++done, total);
            if (finished == int(parallel.size()))
                loop.quit();
        }, Qt::QueuedConnection);
        threads.push_back(std::move(t));
    }
    for (int i = 0; i < parallelLimit(); ++i)
        startNext();
    if (!parallel.isEmpty())
        loop.exec();
    r.compiles = int(parallel.size());

    for (auto &t : threads) {
        if (!t->started)
            r.toolMissing = true;
        r.warnings = r.warnings || has(t->diagnostics, Diagnostic::Kind::Warning);
        r.errors = r.errors || has(t->diagnostics, Diagnostic::Kind::Error);
        if (!t->started || t->exitCode != 0 || (warnAsError && t->CompileBreak))
            r.failed = true;
    }
    threads.clear();

    if (!r.failed) {
        for (const BuildCommand &c : std::as_const(sequential)) {
            Q_EMIT console(c.echo + QLatin1Char('\n'));
            RunOptions options;
            options.workingDirectory = projectDir;
            if (!c.stdoutFile.isEmpty())
                options.standardOutputFile = QDir(projectDir).filePath(c.stdoutFile);
            LineSplitter splitter;
            GccOutputParser parser;
            QList<Diagnostic> found;
            auto take = [&](const QStringList &lines) {
                QString shown;
                for (const QString &line : lines) {
                    if (line.trimmed().isEmpty())
                        continue;
                    shown += line + QLatin1Char('\n');
                    const GccOutputParser::Parsed p = parser.parseLine(line);
                    found << p.diagnostics;
                    if (c.sizeReport && p.program)
                        r.flash = p.program;
                    if (c.sizeReport && p.data)
                        r.ram = p.data;
                }
                if (!shown.isEmpty())
                    Q_EMIT console(shown);
            };
            const RunResult run = RunCaptured(toolPath(c.tool), c.args, [&](const QString &chunk) {
                take(splitter.feed(chunk));
                return false;
            }, options);
            take({splitter.finish()});
            found << parser.finish();
            r.diagnostics << found;
            Q_EMIT progress(++done, total);
            if (c.sizeReport)
                Q_EMIT sizeReportDone();
            if (!run.started) {
                r.toolMissing = true;
                r.failed = true;
                Q_EMIT console(QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(c.tool)), run.error));
                break;
            }
            const bool warned = has(found, Diagnostic::Kind::Warning);
            r.warnings = r.warnings || warned;
            r.errors = r.errors || has(found, Diagnostic::Kind::Error);
            if (!run.ok() || (warnAsError && warned)) {
                r.failed = true;
                if (run.crashed || run.exitCode != 0)
                    Q_EMIT console(QStringLiteral("%1 %2\n").arg(c.tool, run.crashed ? QStringLiteral("crashed")
                                                                                       : QStringLiteral("ended with code %1").arg(run.exitCode)));
                break;
            }
        }
    }
    m_running = false;
    m_last = r;
    return r;
}
