#include "BuildDriver.h"

#include "DirectCache.h"
#include "OutputLines.h"
#include "Paths.h"
#include "TCompileThread.h"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {
bool has(const QList<Diagnostic> &diagnostics, Diagnostic::Kind kind)
{
    return std::any_of(diagnostics.begin(), diagnostics.end(), [kind](const Diagnostic &d) { return d.kind == kind; });
}

// How one command is started: the tool itself, or the cache's launcher in front of it.
struct Launch {
    QString program;
    QStringList args;
    std::optional<QProcessEnvironment> environment;
    QString statsLog;
    bool lookup = false;   // Torvane's lookup first
    bool uncached = false; // a compile the cache must not keep
};
} // namespace

// Everything one build holds while it runs; it goes when the build ends.
struct BuildDriver::Run {
    QList<BuildCommand> parallel, sequential;
    QString binDir, projectDir;
    bool warnAsError = false;
    const CompileCache *cache = nullptr;
    int silenceMs = 0;
    // Each compile through the cache writes its own stats log, so what this build reused is
    // counted from this build's compiles alone, whatever else uses the cache meanwhile.
    std::unique_ptr<QTemporaryDir> statsDir;
    // Torvane's own lookup answers what it can before ccache is started at all; it also tells
    // the compiles that read files no cache would see, which run without any.
    std::unique_ptr<DirectCache> direct;
    int cacheRuns = 0;
    int total = 0;
    int done = 0;
    Result r;

    std::vector<std::unique_ptr<TCompileThread>> threads; // the compiles
    std::vector<Launch> launches;
    std::atomic<size_t> next{0};
    std::vector<std::unique_ptr<QThread>> workers;
    int workersLeft = 0;

    int stepIndex = -1; // the sequential step running
    std::unique_ptr<TCompileThread> step;
    Launch stepLaunch;

    QString toolPath(const QString &tool) const { return binDir + Paths::exeName(tool); }

    Launch launch(const BuildCommand &c)
    {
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
    }

    std::unique_ptr<TCompileThread> makeStep(int id, const BuildCommand &c, const Launch &l)
    {
        auto t = std::make_unique<TCompileThread>(id, l.program, l.args, projectDir,
                                                  QLatin1Char('"') + binDir + c.echo + QLatin1Char('"'));
        if (l.environment)
            t->setEnvironment(*l.environment);
        if (l.lookup)
            t->setDirectCache(direct.get(), cache->compiler(), c.args);
        if (!c.stdoutFile.isEmpty())
            t->setStandardOutputFile(QDir(projectDir).filePath(c.stdoutFile));
        t->setSilenceLimit(silenceMs);
        return t;
    }

    void count(const BuildCommand &c, const Launch &l, bool reusedDirectly)
    {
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
    }

    // What ended a step badly, for the console; empty when it ran to its end.
    QString endText(const BuildCommand &c, const TCompileThread &t) const
    {
        if (t.silent)
            return QStringLiteral("%1 printed nothing for %2 s and was ended: does the build read a pipe or a device?\n")
                .arg(c.tool)
                .arg(silenceMs / 1000);
        if (t.cancelled)
            return QString();
        if (!t.started)
            return QStringLiteral("cannot start %1: %2\n").arg(QDir::toNativeSeparators(toolPath(c.tool)), t.error);
        return QString();
    }

    // No compile starts any more and the running ones end at their next check.
    void cancel()
    {
        next = threads.size();
        for (auto &t : threads)
            t->cancel();
        if (step)
            step->cancel();
    }

    ~Run()
    {
        cancel();
        for (auto &w : workers)
            w->wait();
        if (step)
            step->wait();
    }
};

BuildDriver::BuildDriver(QObject *parent) : QObject(parent) {}

BuildDriver::~BuildDriver()
{
    if (!m_run)
        return;
    // Its queued reports go with this object; the threads end before what they use does.
    std::unique_ptr<Run> run = std::move(m_run);
    run->cancel();
    for (auto &w : run->workers)
        w->wait();
    if (run->step)
        run->step->wait();
    if (run->direct)
        run->direct->finish();
}

int BuildDriver::parallelLimit()
{
    // More compiles than cores only make them share the cores, and the last ones finish later.
    return std::max(1, QThread::idealThreadCount());
}

void BuildDriver::stop()
{
    if (!m_run)
        return;
    m_stop = true;
    m_run->cancel();
}

bool BuildDriver::start(const QList<BuildCommand> &commands, const QString &binDir, const QString &projectDir,
                        bool warnAsError, const CompileCache *cache)
{
    if (m_run)
        return false;
    m_last = Result();
    m_stop = false;
    m_run = std::make_unique<Run>();
    Run &run = *m_run;
    run.binDir = binDir;
    run.projectDir = projectDir;
    run.warnAsError = warnAsError;
    run.silenceMs = m_silenceMs;
    if (cache) {
        run.statsDir = std::make_unique<QTemporaryDir>(Paths::tempPath() + QStringLiteral("tv-cachestats-XXXXXX"));
        if (!run.statsDir->isValid()) {
            run.r.cache.note = QStringLiteral("cannot write in %1").arg(QDir::toNativeSeparators(Paths::tempPath()));
            cache = nullptr;
        }
    }
    run.cache = cache;
    run.r.cache.used = cache != nullptr;
    if (cache) {
        run.direct = std::make_unique<DirectCache>(cache->folder() + QStringLiteral("/direct"), cache->compilerCheck(),
                                                   cache->baseEnvironment());
        if (!run.direct->usable() && cache->directLookup())
            run.r.cache.note = QStringLiteral("its own lookup is off: ") + run.direct->problem();
    }
    for (const BuildCommand &c : commands)
        (c.parallel ? run.parallel : run.sequential).append(c);
    run.total = int(commands.size());
    Q_EMIT progress(0, run.total);

    // The compiles start in order, at most parallelLimit() at a time: each worker takes the
    // next one as soon as its last one ended, as make does. Reports come back queued, in the
    // order the compiles finish.
    for (int i = 0; i < run.parallel.size(); ++i) {
        run.launches.push_back(run.launch(run.parallel[i]));
        auto t = run.makeStep(i, run.parallel[i], run.launches.back());
        connect(t.get(), &TCompileThread::compiled, this, [this, i](int) { compiled(i); }, Qt::QueuedConnection);
        run.threads.push_back(std::move(t));
    }
    const int workers = std::min(parallelLimit(), int(run.parallel.size()));
    run.workersLeft = workers;
    for (int i = 0; i < workers; ++i) {
        Run *r = &run;
        run.workers.push_back(std::unique_ptr<QThread>(QThread::create([r] {
            for (size_t k = r->next++; k < r->threads.size(); k = r->next++)
                r->threads[k]->compile();
        })));
        // A worker's end is queued behind the reports it sent, so when the last worker has
        // ended every report has been read.
        connect(run.workers.back().get(), &QThread::finished, this, [this] {
            if (m_run && --m_run->workersLeft == 0)
                compilesEnded();
        }, Qt::QueuedConnection);
        run.workers.back()->start(QThread::HighPriority);
    }
    if (workers == 0)
        QMetaObject::invokeMethod(this, &BuildDriver::compilesEnded, Qt::QueuedConnection);
    return true;
}

void BuildDriver::compiled(int i)
{
    // A stopped build reports nothing more, not even the compiles the stop ended.
    if (!m_run || m_stop)
        return;
    Run &run = *m_run;
    TCompileThread *th = run.threads[size_t(i)].get();
    QString text = th->echo + QStringLiteral("\n\n");
    text += run.endText(run.parallel[i], *th);
    if (!th->ResLine.isEmpty())
        text += th->ResLine + QLatin1Char('\n');
    text += QLatin1Char('\n');
    run.r.diagnostics << th->diagnostics;
    if (th->started && !th->cancelled)
        run.count(run.parallel[i], run.launches[size_t(i)], th->reusedDirectly);
    Q_EMIT console(text);
    Q_EMIT progress(++run.done, run.total);
}

void BuildDriver::compilesEnded()
{
    if (!m_run)
        return;
    Run &run = *m_run;
    for (auto &w : run.workers)
        w->wait();
    run.workers.clear();
    run.r.compiles = int(run.parallel.size());
    for (auto &t : run.threads) {
        if (!t->started && !t->cancelled && !t->silent)
            run.r.toolMissing = true;
        run.r.warnings = run.r.warnings || has(t->diagnostics, Diagnostic::Kind::Warning);
        run.r.errors = run.r.errors || has(t->diagnostics, Diagnostic::Kind::Error);
        if (!t->ok() || (run.warnAsError && t->CompileBreak))
            run.r.failed = true;
    }
    run.threads.clear();
    nextStep();
}

void BuildDriver::nextStep()
{
    Run &run = *m_run;
    ++run.stepIndex;
    if (run.stepIndex >= run.sequential.size() || run.r.failed || m_stop) {
        finish();
        return;
    }
    const BuildCommand &c = run.sequential[run.stepIndex];
    Q_EMIT console(c.echo + QLatin1Char('\n'));
    run.stepLaunch = run.launch(c);
    run.step = run.makeStep(int(run.parallel.size()) + run.stepIndex, c, run.stepLaunch);
    // The step runs in its own thread; its end comes back as an event of this one.
    connect(run.step.get(), &QThread::finished, this, &BuildDriver::stepEnded, Qt::QueuedConnection);
    run.step->start(QThread::HighPriority);
}

void BuildDriver::stepEnded()
{
    if (!m_run || !m_run->step)
        return;
    Run &run = *m_run;
    run.step->wait();
    const std::unique_ptr<TCompileThread> step = std::move(run.step);
    const BuildCommand &c = run.sequential[run.stepIndex];
    Result &r = run.r;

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
    shown += run.endText(c, *step);
    if (!shown.isEmpty())
        Q_EMIT console(shown);
    r.diagnostics << found;
    Q_EMIT progress(++run.done, run.total);
    if (c.sizeReport)
        Q_EMIT sizeReportDone();
    if (step->started && !step->cancelled)
        run.count(c, run.stepLaunch, step->reusedDirectly);
    if (step->cancelled) {
        finish();
        return;
    }
    if (!step->started && !step->silent) {
        r.toolMissing = true;
        r.failed = true;
        finish();
        return;
    }
    const bool warned = has(found, Diagnostic::Kind::Warning);
    r.warnings = r.warnings || warned;
    r.errors = r.errors || has(found, Diagnostic::Kind::Error);
    if (!step->ok() || (run.warnAsError && warned)) {
        r.failed = true;
        if (step->crashed || (!step->silent && step->exitCode != 0))
            Q_EMIT console(QStringLiteral("%1 %2\n").arg(c.tool, step->crashed ? QStringLiteral("crashed")
                                                                                 : QStringLiteral("ended with code %1").arg(step->exitCode)));
        finish();
        return;
    }
    nextStep();
}

void BuildDriver::finish()
{
    // The build is over before anyone hears of it, so a receiver may start the next one.
    std::unique_ptr<Run> run = std::move(m_run);
    Result r = run->r;
    if (m_stop) {
        r.failed = true;
        r.stopped = true;
        Q_EMIT console(QStringLiteral("Build stopped.\n"));
    }
    if (run->direct)
        run->direct->finish();
    run.reset();
    m_last = r;
    Q_EMIT finished(r);
}
