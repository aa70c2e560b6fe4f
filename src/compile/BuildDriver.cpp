#include "BuildDriver.h"

#include "DirectCache.h"
#include "OutputLines.h"
#include "Paths.h"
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

void BuildDriver::stop()
{
    if (!m_running)
        return;
    m_stop = true;
    for (TCompileThread *t : std::as_const(m_live))
        t->cancel();
    if (m_loop)
        m_loop->quit();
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
    m_stop = false;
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
    // Torvane's own lookup answers what it can before ccache is started at all; it also tells
    // the compiles that read files no cache would see, which run without any.
    std::unique_ptr<DirectCache> direct;
    if (cache) {
        direct = std::make_unique<DirectCache>(cache->folder() + QStringLiteral("/direct"), cache->compilerCheck(),
                                               cache->baseEnvironment());
        if (!direct->usable() && cache->directLookup())
            r.cache.note = QStringLiteral("its own lookup is off: ") + direct->problem();
    }
    int cacheRuns = 0;
    struct Launch {
        QString program;
        QStringList args;
        std::optional<QProcessEnvironment> environment;
        QString statsLog;
        bool lookup = false;   // Torvane's lookup first
        bool uncached = false; // a compile the cache must not keep
    };
    auto launch = [&](const BuildCommand &c) {
        Launch l{toolPath(c.tool), c.args, std::nullopt, QString()};
        if (cache && c.compile) {
            if (direct->unseen(c.args, projectDir)) {
                l.uncached = true;
                return l;
            }
            l.statsLog = statsDir->filePath(QString::number(cacheRuns++) + QStringLiteral(".log"));
            l.program = cache->launcher();
            l.args.prepend(cache->compiler());
            l.environment = cache->environment(l.statsLog);
            l.lookup = cache->directLookup() && direct->usable() && DirectCache::answers(c.args);
        }
        return l;
    };
    auto makeStep = [&](int id, const BuildCommand &c, const Launch &l) {
        auto t = std::make_unique<TCompileThread>(id, l.program, l.args, projectDir,
                                                  QLatin1Char('"') + binDir + c.echo + QLatin1Char('"'));
        if (l.environment)
            t->setEnvironment(*l.environment);
        if (l.lookup)
            t->setDirectCache(direct.get(), cache->compiler(), c.args);
        if (!c.stdoutFile.isEmpty())
            t->setStandardOutputFile(QDir(projectDir).filePath(c.stdoutFile));
        t->setSilenceLimit(m_silenceMs);
        return t;
    };
    auto count = [&r](const BuildCommand &c, const Launch &l, bool reusedDirectly) {
        if (reusedDirectly) {
            ++r.cache.compiles;
            ++r.cache.reused;
            ++r.cache.direct;
            r.cache.reusedSources << c.args.last();
            return;
        }
        if (l.uncached)
            ++r.cache.compiles;
        if (l.statsLog.isEmpty())
            return;
        ++r.cache.compiles;
        if (CompileCache::wasReused(l.statsLog)) {
            ++r.cache.reused;
            r.cache.reusedSources << c.args.last();
        }
    };
    // What ended a step badly, for the console; empty when it ran to its end.
    auto endText = [&](const BuildCommand &c, const TCompileThread &t) {
        if (t.silent)
            return QStringLiteral("%1 printed nothing for %2 s and was ended: does the build read a pipe or a device?\n")
                .arg(c.tool)
                .arg(m_silenceMs / 1000);
        if (t.cancelled)
            return QString();
        if (!t.started)
            return QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(c.tool)), t.error);
        return QString();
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
        auto t = makeStep(i, c, launches.back());
        connect(t.get(), &TCompileThread::compiled, this, [&, i](int) {
            TCompileThread *th = threads[size_t(i)].get();
            QString text = th->echo + QStringLiteral("\n\n");
            text += endText(parallel[i], *th);
            if (!th->ResLine.isEmpty())
                text += th->ResLine + QLatin1Char('\n');
            text += QLatin1Char('\n');
            r.diagnostics << th->diagnostics;
            if (th->started && !th->cancelled)
                count(parallel[i], launches[size_t(i)], th->reusedDirectly);
            Q_EMIT console(text);
            ++finished;
            Q_EMIT progress(++done, total);
            if (finished == int(parallel.size()))
                loop.quit();
        }, Qt::QueuedConnection);
        m_live << t.get();
        threads.push_back(std::move(t));
    }
    for (int i = 0; i < std::min(parallelLimit(), int(parallel.size())); ++i) {
        workers.push_back(std::unique_ptr<QThread>(QThread::create([&threads, &next] {
            for (size_t k = next++; k < threads.size(); k = next++)
                threads[k]->compile();
        })));
        workers.back()->start(QThread::HighPriority);
    }
    if (!parallel.isEmpty() && !m_stop) {
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    // The loop ends early when the build is stopped or the application quits: no compile
    // starts any more, the running ones are ended, and their reports, which would find this
    // function gone, are dropped.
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
    m_live.clear();
    r.compiles = int(parallel.size());

    for (auto &t : threads) {
        if (!t->started && !t->cancelled && !t->silent)
            r.toolMissing = true;
        r.warnings = r.warnings || has(t->diagnostics, Diagnostic::Kind::Warning);
        r.errors = r.errors || has(t->diagnostics, Diagnostic::Kind::Error);
        if (!t->ok() || (warnAsError && t->CompileBreak))
            r.failed = true;
    }
    threads.clear();

    for (int i = 0; i < sequential.size() && !r.failed && !m_stop; ++i) {
        const BuildCommand &c = sequential[i];
        Q_EMIT console(c.echo + QLatin1Char('\n'));
        const Launch l = launch(c);
        const std::unique_ptr<TCompileThread> step = makeStep(int(parallel.size()) + i, c, l);
        // The step runs in its own thread while this one goes on with the window.
        QEventLoop wait;
        connect(step.get(), &QThread::finished, &wait, &QEventLoop::quit);
        m_live << step.get();
        m_loop = &wait;
        step->start(QThread::HighPriority);
        wait.exec();
        // Not finished: stopped, or the application quits; either way the step ends now.
        if (!step->isFinished()) {
            step->cancel();
            step->wait();
        }
        m_loop = nullptr;
        m_live.clear();

        GccOutputParser parser;
        QList<Diagnostic> found;
        QString shown;
        if (!step->ResLine.isEmpty()) {
            for (const QString &line : step->ResLine.split(QLatin1Char('\n'))) {
                shown += line + QLatin1Char('\n');
                const GccOutputParser::Parsed p = parser.parseLine(line);
                found << p.diagnostics;
                if (c.sizeReport && p.program)
                    r.flash = p.program;
                if (c.sizeReport && p.data)
                    r.ram = p.data;
            }
        }
        found << parser.finish();
        shown += endText(c, *step);
        if (!shown.isEmpty())
            Q_EMIT console(shown);
        r.diagnostics << found;
        Q_EMIT progress(++done, total);
        if (c.sizeReport)
            Q_EMIT sizeReportDone();
        if (step->started && !step->cancelled)
            count(c, l, step->reusedDirectly);
        if (step->cancelled)
            break;
        if (!step->started && !step->silent) {
            r.toolMissing = true;
            r.failed = true;
            break;
        }
        const bool warned = has(found, Diagnostic::Kind::Warning);
        r.warnings = r.warnings || warned;
        r.errors = r.errors || has(found, Diagnostic::Kind::Error);
        if (!step->ok() || (warnAsError && warned)) {
            r.failed = true;
            if (step->crashed || (!step->silent && step->exitCode != 0))
                Q_EMIT console(QStringLiteral("%1 %2\n").arg(c.tool, step->crashed ? QStringLiteral("crashed")
                                                                                     : QStringLiteral("ended with code %1").arg(step->exitCode)));
            break;
        }
    }
    if (m_stop) {
        r.failed = true;
        r.stopped = true;
        Q_EMIT console(QStringLiteral("Build stopped.\n"));
    }
    if (direct)
        direct->finish();
    m_running = false;
    m_last = r;
    return r;
}
