#include "BuildDriver.h"

#include "DirectCache.h"
#include "OutputLines.h"
#include "Paths.h"
#include "RunCaptured.h"
#include "TCompileThread.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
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
                                     bool warnAsError, const CompileCache *cache)
{
    Result r;
    m_last = Result();
    m_running = true;
    auto toolPath = [&binDir](const QString &tool) { return binDir + Paths::exeName(tool); };

    // Each compile through the cache writes its own stats log, so what this build reused is
    // counted from this build's compiles alone, whatever else uses the cache meanwhile.
    std::unique_ptr<QTemporaryDir> statsDir;
    if (cache) {
        statsDir = std::make_unique<QTemporaryDir>(Paths::tempPath() + QStringLiteral("tv-cachestats-XXXXXX"));
        if (!statsDir->isValid()) {
            r.cache.note = QStringLiteral("cannot write in %1").arg(QDir::toNativeSeparators(Paths::tempPath()));
            cache = nullptr;
        }
    }
    r.cache.used = cache != nullptr;
    // Torvane's own lookup answers what it can before ccache is started at all.
    std::unique_ptr<DirectCache> direct;
    if (cache && cache->directLookup())
        direct = std::make_unique<DirectCache>(cache->folder() + QStringLiteral("/direct"), cache->compilerCheck(),
                                               cache->baseEnvironment());
    auto lookup = [&](const BuildCommand &c) { return direct && c.compile && DirectCache::answers(c.args); };
    int cacheRuns = 0;
    struct Launch {
        QString program;
        QStringList args;
        std::optional<QProcessEnvironment> environment;
        QString statsLog;
    };
    auto launch = [&](const BuildCommand &c) {
        Launch l{toolPath(c.tool), c.args, std::nullopt, QString()};
        if (cache && c.compile) {
            l.statsLog = statsDir->filePath(QString::number(cacheRuns++) + QStringLiteral(".log"));
            l.program = cache->launcher();
            l.args.prepend(cache->compiler());
            l.environment = cache->environment(l.statsLog);
        }
        return l;
    };
    auto count = [&r](const BuildCommand &c, const Launch &l, bool reusedDirectly) {
        if (reusedDirectly) {
            ++r.cache.compiles;
            ++r.cache.reused;
            ++r.cache.direct;
            r.cache.reusedSources << c.args.last();
            return;
        }
        if (l.statsLog.isEmpty())
            return;
        ++r.cache.compiles;
        if (CompileCache::wasReused(l.statsLog)) {
            ++r.cache.reused;
            r.cache.reusedSources << c.args.last();
        }
    };
    QList<BuildCommand> parallel, sequential;
    for (const BuildCommand &c : commands)
        (c.parallel ? parallel : sequential).append(c);
    const int total = int(commands.size());
    int done = 0;
    Q_EMIT progress(0, total);

    // The compiles start in order, at most parallelLimit() at a time: each worker takes the
    // next one as soon as its last one ended, as make does. Reports come back queued, in the
    // order the compiles finish.
    std::vector<std::unique_ptr<TCompileThread>> threads;
    std::vector<Launch> launches;
    int finished = 0;
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<QThread>> workers;
    QEventLoop loop;
    for (int i = 0; i < parallel.size(); ++i) {
        const BuildCommand &c = parallel[i];
        launches.push_back(launch(c));
        const Launch &l = launches.back();
        auto t = std::make_unique<TCompileThread>(i, l.program, l.args, projectDir,
                                                  QLatin1Char('"') + binDir + c.echo + QLatin1Char('"'));
        if (l.environment)
            t->setEnvironment(*l.environment);
        if (lookup(c))
            t->setDirectCache(direct.get(), cache->compiler(), c.args);
        connect(t.get(), &TCompileThread::compiled, this, [&, i](int) {
            TCompileThread *th = threads[size_t(i)].get();
            QString text = th->echo + QStringLiteral("\n\n");
            if (!th->started)
                text += QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(parallel[i].tool)), th->error);
            if (!th->ResLine.isEmpty())
                text += th->ResLine + QLatin1Char('\n');
            text += QLatin1Char('\n');
            r.diagnostics << th->diagnostics;
            if (th->started)
                count(parallel[i], launches[size_t(i)], th->reusedDirectly);
            Q_EMIT console(text);
            ++finished;
            Q_EMIT progress(++done, total);
            if (finished == int(parallel.size()))
                loop.quit();
        }, Qt::QueuedConnection);
        threads.push_back(std::move(t));
    }
    for (int i = 0; i < std::min(parallelLimit(), int(parallel.size())); ++i) {
        workers.push_back(std::unique_ptr<QThread>(QThread::create([&threads, &next] {
            for (size_t k = next++; k < threads.size(); k = next++)
                threads[k]->compile();
        })));
        workers.back()->start(QThread::HighPriority);
    }
    if (!parallel.isEmpty())
        loop.exec();
    // The loop ends early only when the application quits: no compile starts any more, the
    // running ones are stopped, and their reports, which would find this function gone, are
    // dropped.
    const bool cut = finished < int(parallel.size());
    if (cut) {
        next = threads.size();
        for (auto &t : threads)
            t->cancel();
    }
    for (auto &w : workers)
        w->wait();
    workers.clear();
    if (cut)
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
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
            Launch l = launch(c);
            DirectCache::Lookup answer;
            if (lookup(c)) {
                answer = direct->restore(cache->compiler(), c.args, projectDir);
                if (answer.outcome == DirectCache::Outcome::Recompile && l.environment)
                    l.environment->insert(QStringLiteral("CCACHE_RECACHE"), QStringLiteral("1"));
                if (answer.outcome == DirectCache::Outcome::Absent) {
                    l.program = cache->compiler();
                    l.args = c.args;
                }
            }
            RunOptions options;
            options.workingDirectory = projectDir;
            options.environment = l.environment;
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
            QString printed;
            RunResult run;
            const bool reusedDirectly = answer.outcome == DirectCache::Outcome::Hit;
            if (reusedDirectly) {
                take(splitter.feed(QString::fromUtf8(answer.output)));
                run.started = true;
                run.exitCode = 0;
            } else {
                const qint64 startedSecs = QDateTime::currentSecsSinceEpoch();
                run = RunCaptured(l.program, l.args, [&](const QString &chunk) {
                    printed += chunk;
                    take(splitter.feed(chunk));
                    return false;
                }, options);
                if (lookup(c) && run.ok())
                    direct->record(cache->compiler(), c.args, projectDir, startedSecs, printed.toUtf8());
            }
            take({splitter.finish()});
            found << parser.finish();
            r.diagnostics << found;
            Q_EMIT progress(++done, total);
            if (c.sizeReport)
                Q_EMIT sizeReportDone();
            if (run.started)
                count(c, l, reusedDirectly);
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
    if (direct)
        direct->finish();
    m_running = false;
    m_last = r;
    return r;
}
