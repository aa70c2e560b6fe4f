// Builds a generated project of 400 C files as F7 does (the build session: Release emptied,
// every product made anew) and, in the same run, with "make -j2" running the same compiler
// commands. Prints:
//   - a cold build (empty compile cache) against make -j2 of the same commands;
//   - a build after no change against the cold build;
//   - a build after one source changed against the cold build;
//   - a build after no change with ccache alone (Torvane's own lookup off), against the cold
//     build, and the build with the lookup against it;
//   - for reference, a cold build without the cache against make;
//   - where a build after no change spends its time, step by step.
// Usage: bench_build [files] [rounds] [--profile]   (400 files, 4 rounds of the cold builds by
// default: on a shared machine one build's time wanders by several per cent; --profile fills the cache with one build and prints only the steps)
#include "BuildDriver.h"
#include "BuildSession.h"
#include "CompileCache.h"
#include "ProjectSession.h"
#include "RunCaptured.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

#include <sys/resource.h>

namespace {

// A build run to its end the way the command line waits for one: started, then this thread's
// own loop turns until the finished signal.
BuildDriver::Result runToEnd(BuildDriver &driver, const QList<BuildCommand> &commands, const QString &binDir,
                             const QString &projectDir, bool warnAsError, const CompileCache *cache = nullptr)
{
    QEventLoop loop;
    BuildDriver::Result result;
    const auto c = QObject::connect(&driver, &BuildDriver::finished, [&](const BuildDriver::Result &r) {
        result = r;
        loop.quit();
    });
    if (driver.start(commands, binDir, projectDir, warnAsError, cache))
        loop.exec();
    QObject::disconnect(c);
    return result;
}

BuildReport buildToEnd(BuildSession &session, const BuildOptions &options)
{
    QEventLoop loop;
    BuildReport report;
    const auto c = QObject::connect(&session, &BuildSession::finished, [&](const BuildReport &r) {
        report = r;
        loop.quit();
    });
    QString refused;
    if (session.start(options, &refused)) {
        loop.exec();
    } else {
        report.failed = true;
        report.error = refused;
    }
    QObject::disconnect(c);
    return report;
}
QString shellQuote(const QString &a)
{
    QString q = a;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

void writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
}

// Wall time and the processor time of this process and its children, in seconds. On a machine
// shared with other work the processor time is the steadier measure; both are printed.
struct Cost {
    double wall = 0, cpu = 0;
};
double cpuSeconds()
{
    double s = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        s += u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    }
    return s;
}
class Meter
{
public:
    Meter() : m_cpu(cpuSeconds()) { m_wall.start(); }
    Cost cost() const { return {m_wall.elapsed() / 1000.0, cpuSeconds() - m_cpu}; }

private:
    QElapsedTimer m_wall;
    double m_cpu;
};
Cost best(const Cost &a, const Cost &b)
{
    return {qMin(a.wall, b.wall), qMin(a.cpu, b.cpu)};
}
const Cost None{1e9, 1e9};

// The machine's load when the figures were taken (Linux; empty elsewhere).
QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray();
}

QByteArray unitSource(int f, int functions, int variant)
{
    QByteArray c = "#include <avr/io.h>\n#include <stdint.h>\nstatic volatile uint16_t acc;\n";
    for (int k = 0; k < functions; ++k) {
        c += "static uint16_t f" + QByteArray::number(k) + "(uint16_t x)\n{\n"
             "    uint16_t y = x * " + QByteArray::number(k + 3 + variant) + " + (x >> 2);\n"
             "    for (uint8_t i = 0; i < 8; ++i)\n        y ^= (y << 1) + i;\n"
             "    if (y & 1)\n        PORTB ^= 1;\n    return y;\n}\n";
    }
    c += "void unit" + QByteArray::number(f) + "_run(void)\n{\n";
    for (int k = 0; k < functions; ++k)
        c += "    acc += f" + QByteArray::number(k) + "(acc);\n";
    c += "}\n";
    return c;
}

// Functions per generated file: 400 files of them fill most of an ATmega2560's flash.
constexpr int Functions = 6;

void makeProject(const QString &dir, int files, int functions)
{
    QDir().mkpath(dir);
    writeFile(dir + "/tvproj.txt", "[project]\r\nmcu=atmega2560\r\nf_cpu=16000000\r\n");
    QByteArray mainC = "#include <avr/io.h>\n";
    for (int f = 1; f < files; ++f)
        mainC += "void unit" + QByteArray::number(f) + "_run(void);\n";
    mainC += "int main(void)\n{\n";
    for (int f = 1; f < files; ++f)
        mainC += "    unit" + QByteArray::number(f) + "_run();\n";
    mainC += "    for (;;) {}\n}\n";
    writeFile(dir + "/main.c", mainC);
    for (int f = 1; f < files; ++f)
        writeFile(dir + QStringLiteral("/unit%1.c").arg(f, 3, 10, QLatin1Char('0')), unitSource(f, functions, 0));
}

// The build's commands as a Makefile: the compiles are independent targets, the rest follow.
QByteArray makefile(const QList<BuildCommand> &cmds, const QString &binDir)
{
    QByteArray mk = "all: done\n";
    QStringList objects;
    auto line = [&binDir](const BuildCommand &c) {
        QStringList parts{binDir + c.tool};
        for (const QString &a : c.args)
            parts << shellQuote(a);
        return parts.join(QLatin1Char(' ')).toUtf8();
    };
    for (const BuildCommand &c : cmds) {
        if (!c.parallel)
            continue;
        const QString obj = c.args.at(c.args.indexOf(QStringLiteral("-o")) + 1);
        objects << obj;
        mk += obj.toUtf8() + ":\n\t" + line(c) + "\n";
    }
    mk += "done: " + objects.join(QLatin1Char(' ')).toUtf8() + "\n";
    for (const BuildCommand &c : cmds) {
        if (!c.parallel)
            mk += "\t" + line(c) + (c.stdoutFile.isEmpty() ? QByteArray() : " > " + shellQuote(c.stdoutFile).toUtf8()) + "\n";
    }
    return mk;
}
// A build after no change taken apart: each step run on its own, as the build runs it, with
// the warm cache; each step's best of two rounds. What is left of the whole build beyond the
// steps is the session's own work (console text, report, project file).
void profile(BuildSession &session, const BuildOptions &options, const QString &dir, const Cost &whole)
{
    auto wall = [](const std::function<void()> &step) {
        QElapsedTimer t;
        t.start();
        step();
        return t.nsecsElapsed() / 1e9;
    };
    QStringList names;
    QHash<QString, double> seconds;
    bool inSum = true; // the steps that make up the build; the others compare
    QSet<QString> compared;
    auto step = [&](const QString &what, const std::function<void()> &run) {
        const double s = wall(run);
        if (!names.contains(what))
            names << what;
        if (!inSum)
            compared.insert(what);
        seconds[what] = seconds.contains(what) ? qMin(seconds[what], s) : s;
    };
    int reused = 0, direct = 0, compileCount = 0;
    for (int round = 0; round < 2; ++round) {
        inSum = true;
        QList<BuildCommand> cmds;
        step(QStringLiteral("Release emptied, project scan, stamp, commands"), [&] {
            QDir(dir + "/Release").removeRecursively();
            QString error;
            cmds = session.compose(options, &error);
        });
        step(QStringLiteral("compile_commands.json"), [&] {
            QString error;
            BuildSession::writeCompileCommands(dir, options.binDir, cmds, &error);
        });
        std::optional<CompileCache> cache;
        step(QStringLiteral("toolchain identity (cache prepared)"), [&] {
            QString why;
            cache = CompileCache::prepare(options.binDir, options.compileCacheFolder, &why);
        });
        if (!cache)
            return;
        QList<BuildCommand> compiles, rest;
        for (const BuildCommand &c : std::as_const(cmds))
            (c.compile ? compiles : rest).append(c);
        compileCount = int(compiles.size());
        BuildDriver driver;
        step(QStringLiteral("the compiles, through Torvane's own lookup"), [&] {
            const CompileCacheReport r = runToEnd(driver, compiles, options.binDir, dir, true, &*cache).cache;
            reused = r.reused;
            direct = r.direct;
        });
        for (const BuildCommand &c : std::as_const(rest)) {
            RunOptions o;
            o.workingDirectory = dir;
            if (!c.stdoutFile.isEmpty())
                o.standardOutputFile = QDir(dir).filePath(c.stdoutFile);
            const int out = int(c.args.indexOf(QStringLiteral("-o")));
            const QString product = out >= 0 ? c.args.value(out + 1) : c.stdoutFile.isEmpty() ? c.args.last() : c.stdoutFile;
            step(c.tool + QStringLiteral(" -> ") + QFileInfo(product).fileName(), [&] {
                RunCaptured(options.binDir + c.tool, c.args, [](const QString &) { return false; }, o);
            });
        }
        // What the lookup saves: the same compiles through ccache alone, and the bare start of
        // as many ccache processes.
        inSum = false;
        cache->setDirectLookup(false);
        step(QStringLiteral("for comparison: the compiles through ccache alone"),
             [&] { runToEnd(driver, compiles, options.binDir, dir, true, &*cache); });
        QList<BuildCommand> starts;
        for (int i = 0; i < compiles.size(); ++i) {
            BuildCommand c;
            c.tool = QStringLiteral("ccache");
            c.args = {QStringLiteral("--version")};
            c.parallel = true;
            starts << c;
        }
        const QString launcherDir = QFileInfo(CompileCache::findLauncher()).absolutePath() + QLatin1Char('/');
        step(QStringLiteral("for comparison: %1 starts of ccache --version").arg(starts.size()),
             [&] { runToEnd(driver, starts, launcherDir, dir, false); });
    }
    double sum = 0;
    std::printf("where a build after no change spends its time (whole build %.2f s; %d of %d compiles reused, %d by the "
                "lookup; each step best of 2):\n",
                whole.wall, reused, compileCount, direct);
    for (const QString &n : std::as_const(names)) {
        const double s = seconds.value(n);
        std::printf("  %-52s %7.3f s  %6.1f %%\n", qPrintable(n), s, 100 * s / whole.wall);
        if (!compared.contains(n))
            sum += s;
    }
    std::printf("  %-52s %7.3f s  %6.1f %%\n", "the rest (console, report, project file)", whole.wall - sum,
                100 * (whole.wall - sum) / whole.wall);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList numbers = QCoreApplication::arguments().mid(1);
    const bool profileOnly = numbers.removeAll(QStringLiteral("--profile")) > 0;
    const int files = numbers.size() > 0 ? qMax(2, numbers.at(0).toInt()) : 400;
    const int rounds = numbers.size() > 1 ? qMax(1, numbers.at(1).toInt()) : 4;
    if (!CompileCache::available()) {
        std::fprintf(stderr, "ccache is not installed: there is no compile cache to measure\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("Bench"));
    const QString cacheDir = tmp.filePath(QStringLiteral("cache"));
    makeProject(dir, files, Functions);

    ProjectSession project;
    if (!project.open(dir)) {
        std::fprintf(stderr, "%s\n", qPrintable(project.openError()));
        return 1;
    }
    BuildSession session(&project);
    BuildOptions options;
    options.binDir = QFileInfo(QStandardPaths::findExecutable(QStringLiteral("avr-gcc"))).absolutePath() + QLatin1Char('/');
    options.settingsFile = tmp.filePath(QStringLiteral("torvane.ini"));
    options.compileCacheFolder = cacheDir;
    QString error;
    const QList<BuildCommand> cmds = session.compose(options, &error);
    if (cmds.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    writeFile(dir + "/Makefile", makefile(cmds, options.binDir));

    bool ok = true;
    // One build as F7 runs it.
    auto torvane = [&](bool cache, int expectReused, bool directLookup = true) {
        BuildOptions o = options;
        o.compileCache = cache;
        o.directLookup = directLookup;
        QString console;
        const auto keep = QObject::connect(&session, &BuildSession::console, [&console](const QString &text) { console += text; });
        const Meter m;
        const BuildReport r = buildToEnd(session, o);
        const Cost c = m.cost();
        QObject::disconnect(keep);
        if (r.failed || !QFile::exists(dir + "/Release/Bench.hex")) {
            std::fprintf(stderr, "a build FAILED: %s\n%s\n", qPrintable(r.error), qPrintable(console.right(3000)));
            ok = false;
        }
        if (expectReused >= 0 && r.compileCache.reused != expectReused) {
            std::fprintf(stderr, "%d compiles reused, %d expected\n", r.compileCache.reused, expectReused);
            ok = false;
        }
        return c;
    };
    auto coldTorvane = [&] {
        QDir(cacheDir).removeRecursively();
        return torvane(true, 0);
    };
    auto make = [&] {
        QDir(dir + "/Release").removeRecursively();
        QDir().mkpath(dir + "/Release");
        QProcess p;
        p.setWorkingDirectory(dir);
        p.setProcessChannelMode(QProcess::MergedChannels);
        const Meter m;
        p.start(QStringLiteral("make"), {QStringLiteral("-s"), QStringLiteral("-j2")});
        p.waitForFinished(-1);
        const Cost c = m.cost();
        if (p.exitCode() != 0) {
            std::fprintf(stderr, "make failed:\n%s\n", p.readAll().right(2000).constData());
            ok = false;
        }
        return c;
    };

    const QByteArray loadAverage0 = loadAverage();
    if (profileOnly) {
        coldTorvane();
        Cost same = None;
        for (int r = 0; r < 2; ++r)
            same = best(same, torvane(true, files));
        std::printf("load average at the start: %s\n", loadAverage0.constData());
        profile(session, options, dir, same);
        return ok ? 0 : 1;
    }

    // The cold pairs alternate which side goes first, so load from elsewhere on the machine does
    // not always fall on the same side; the best of each side is compared.
    Cost bestMake = None, bestCold = None;
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            bestCold = best(bestCold, coldTorvane());
            bestMake = best(bestMake, make());
        } else {
            bestMake = best(bestMake, make());
            bestCold = best(bestCold, coldTorvane());
        }
    }
    const Cost plain = best(torvane(false, -1), torvane(false, -1));

    // The cache is warm from the last cold build.
    Cost bestSame = None, bestOne = None;
    for (int r = 0; r < 3; ++r)
        bestSame = best(bestSame, torvane(true, files));
    // The same with Torvane's own lookup off: every compile a ccache hit, once one build has
    // filled ccache (the cold build compiled what the lookup had never seen without it).
    torvane(true, -1, false);
    Cost bestCcache = None;
    for (int r = 0; r < 3; ++r)
        bestCcache = best(bestCcache, torvane(true, files, false));
    for (int r = 0; r < 3; ++r) {
        writeFile(dir + "/unit007.c", unitSource(7, Functions, r + 1));
        bestOne = best(bestOne, torvane(true, files - 1));
    }

    auto row = [](const char *what, const Cost &c, const char *against, const Cost &ref, const char *target) {
        std::printf("  %-38s %7.2f s (cpu %7.2f s)   %-12s %.3f (cpu %.3f)%s\n", what, c.wall, c.cpu, against, c.wall / ref.wall,
                    c.cpu / ref.cpu, target);
    };
    std::printf("load average at the start: %s, at the end: %s\n", loadAverage0.constData(), loadAverage().constData());
    std::printf("build of %d C files as F7 runs it (cold: best of %d; the others: best of 3), %d compiles at once\n", files,
                rounds, BuildDriver::parallelLimit());
    std::printf("  %-38s %7.2f s (cpu %7.2f s)\n", "make -j2, same commands", bestMake.wall, bestMake.cpu);
    row("Torvane, cold (empty compile cache)", bestCold, "/ make:", bestMake, "  target <= 1.05");
    row("Torvane, after no change", bestSame, "/ cold:", bestCold, "  target <= 0.05");
    row("Torvane, after one source changed", bestOne, "/ cold:", bestCold, "  target <= 0.10");
    row("after no change, ccache alone", bestCcache, "/ cold:", bestCold, "");
    row("after no change, lookup + ccache", bestSame, "/ ccache:", bestCcache, "");
    row("Torvane, compile cache off (best of 2)", plain, "/ make:", bestMake, "");
    profile(session, options, dir, bestSame);
    if (!ok)
        std::printf("  a build FAILED\n");
    return ok ? 0 : 1;
}
