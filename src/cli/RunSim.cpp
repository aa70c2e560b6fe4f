/*
 * Runs the project on a simulated chip from the command line. runSim first checks the options that
 * addRunSimOptions registered, then opens and builds the project and loads its ELF (or HEX) into a
 * SimSession. A local QEventLoop then runs until one of three events quits it: the awaited text
 * arrives on the UART, the session reports its end, or SIGINT/SIGTERM writes into a pipe. While it
 * runs, the chip's UART bytes go to a duplicate of the real stdout, and the process's own stdout
 * points at stderr. Afterwards the session is stopped, the signal handlers are reset, and the way
 * the run ended becomes exit status 0 or 1.
 */
#include "RunSim.h"

#include "BuildSession.h"
#include "CliProject.h"
#include "Paths.h"
#include "ProjectSession.h"
#include "SimSession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// Ctrl+C and SIGTERM write a byte into a pipe the event loop watches: a signal handler may do
// little more, and the run then ends as any other (flash written, trace closed).
int g_signalPipe[2] = {-1, -1};

// Only write(2) is called here, which is async-signal-safe. The byte's value does not matter; what
// counts is that the read end becomes readable. runSim creates the pipe before it installs this
// handler.
void onSignal(int)
{
    const char c = 1;
    if (write(g_signalPipe[1], &c, 1) < 0) {
        // nothing more can be done inside a signal handler
    }
}

// With --until-text and no --seconds, the run still ends after this much simulated time. A text
// that never comes then ends as TimeUp, which is reported as a failure.
constexpr double DefaultTextSeconds = 10.0;

} // namespace

// main calls this before parse(), so these options exist for every command, but only runSim reads
// them.
void addRunSimOptions(QCommandLineParser &p)
{
    p.addOption({QStringLiteral("sim"), QStringLiteral("run on the simulated chip")});
    p.addOption({QStringLiteral("seconds"), QStringLiteral("seconds of simulated time"), QStringLiteral("S")});
    p.addOption({QStringLiteral("until-text"), QStringLiteral("stop when the chip sent this text"), QStringLiteral("text")});
    p.addOption({QStringLiteral("debug"), QStringLiteral("wait halted for avr-gdb on a private socket")});
    p.addOption({QStringLiteral("gdb"), QStringLiteral("debugger port on 127.0.0.1 as well"), QStringLiteral("port")});
    p.addOption({QStringLiteral("vcd"), QStringLiteral("VCD trace file"), QStringLiteral("file")});
    p.addOption({QStringLiteral("pins"), QStringLiteral("pins to trace"), QStringLiteral("list")});
}

// The options are checked in order before anything is built or simulated, so a wrong option costs
// no build. The return value is 0 when the run ended as asked, 1 otherwise.
int runSim(const QCommandLineParser &p, const QString &projectArg)
{
    // Every early return prints one stderr line and gives exit status 1. run writes no JSON
    // result.
    auto fail = [](const QString &why) {
        err() << "torvane-cli: " << why << "\n";
        err().flush();
        return 1;
    };
    if (!p.isSet(QStringLiteral("sim")))
        return fail(QStringLiteral("run needs --sim: the simulated chip is the only target it runs on"));

    SimSession::Options o;
    // 0 means no end in simulated time. A value above 0 becomes stopAfterSeconds and also turns
    // pacing off below.
    double seconds = 0;
    if (p.isSet(QStringLiteral("seconds"))) {
        bool ok = false;
        seconds = p.value(QStringLiteral("seconds")).toDouble(&ok);
        // The negated comparison also rejects NaN, which fails every comparison. For example, "0"
        // and "-2" are refused, "0.5" is kept, and anything above a million seconds is refused.
        if (!ok || !(seconds > 0) || seconds > 1e6)
            return fail(QStringLiteral("--seconds takes a number of seconds above 0, not \"%1\"").arg(p.value(QStringLiteral("seconds"))));
    }
    // value() of an unset option is empty, so an empty untilText means no text is awaited. An
    // explicitly empty --until-text is refused just below rather than read as none.
    const QByteArray untilText = p.value(QStringLiteral("until-text")).toUtf8();
    if (p.isSet(QStringLiteral("until-text")) && untilText.isEmpty())
        return fail(QStringLiteral("--until-text needs a text"));
    // Example: --until-text OK alone gives seconds = 10, so the run is unpaced and bounded.
    if (!untilText.isEmpty() && seconds == 0)
        seconds = DefaultTextSeconds;
    // Only --gdb sets gdbPort here. Below, gdbPort >= 0 is what turns debugging on and prints the
    // TCP attach line, so port 0 counts as a request.
    if (p.isSet(QStringLiteral("gdb"))) {
        bool ok = false;
        const int port = p.value(QStringLiteral("gdb")).toInt(&ok);
        if (!ok || port < 0 || port > 65535)
            return fail(QStringLiteral("--gdb takes a port number (0 picks a free one), not \"%1\"").arg(p.value(QStringLiteral("gdb"))));
        o.gdbPort = port;
    }
    o.vcdFile = p.value(QStringLiteral("vcd"));
    // SkipEmptyParts makes "PB5,,PD1" two pins and a lone comma no pins. The file and the pins
    // must come together; either one alone is refused.
    o.vcdPins = p.value(QStringLiteral("pins")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (!o.vcdFile.isEmpty() && o.vcdPins.isEmpty())
        return fail(QStringLiteral("--vcd needs the pins to trace: --pins PB5,PD1"));
    if (o.vcdFile.isEmpty() && !o.vcdPins.isEmpty())
        return fail(QStringLiteral("--pins names the pins of a trace: give its file with --vcd"));
    // seconds > 0, including the 10 s default from --until-text, runs unpaced; only a run without
    // an end is paced to real time.
    o.stopAfterSeconds = seconds;
    // A run with an end is a test: as fast as it goes. Without one a person watches it.
    o.paced = seconds == 0;

    ProjectSession project;
    QString error;
    // false: a folder without a project file is not turned into a project.
    if (!openProject(project, projectArg, false, &error))
        return fail(error);
    // Refused before the build: nothing to wait for when the chip cannot be simulated.
    if (!SimEngine::carries(project.mcuName()))
        return fail(SimEngine::refusal(project.mcuName()));
    // F_CPU must be an unsigned integer of hertz after trimming spaces. "16000000" passes;
    // "16000000UL" and "16 MHz" fail toUInt, and 0 is refused as well.
    bool clockOk = false;
    o.program.mcu = project.mcuName();
    o.program.frequency = project.fCpu().trimmed().toUInt(&clockOk);
    if (!clockOk || o.program.frequency == 0)
        return fail(QStringLiteral("the project's F_CPU \"%1\" is not a clock in hertz").arg(project.fCpu()));

    // This uses the same data folder, compiler lookup and build options as the build command, so
    // the simulated program is the one `build` produces. The build's text goes to stderr, keeping
    // stdout for the chip.
    const QString dataDir = Paths::dataDir();
    QDir().mkpath(dataDir);
    const Compiler compiler = findCompiler(dataDir);
    BuildSession build(&project);
    err() << "Compiler: " << compilerText(compiler) << "\n";
    QObject::connect(&build, &BuildSession::console, [](const QString &text) {
        err() << text;
        err().flush();
    });
    // buildToEnd blocks until the build finishes. A failed build stops the run here, before any
    // program file is read.
    const BuildReport report = buildToEnd(build, buildOptions(dataDir, compiler));
    if (report.failed)
        return fail(QStringLiteral("the build failed") + (report.error.isEmpty() ? QString() : QStringLiteral(": ") + report.error));

    // The ELF carries the EEPROM data and the symbols a debugger needs; the HEX will do without.
    const QString elf = project.productPath(QStringLiteral("elf"));
    // The HEX is used only when no ELF file exists. An error from loadFile ends the run.
    const QString program = QFileInfo::exists(elf) ? elf : project.productPath(QStringLiteral("hex"));
    if (!o.program.loadFile(program, &error))
        return fail(error);

    // stdout carries only what the chip sends: simavr prints some notes of its own with printf
    // (a damaged status register, for one), so from here on the process's stdout is stderr, and
    // the UART goes to a copy of the real stdout.
    std::fflush(stdout);
    // dup gives a second descriptor for the real stdout, wrapped in its own FILE. The fflush
    // before it writes pending stdio text to the real stdout now, instead of later through the
    // redirected descriptor.
    FILE *uart = fdopen(dup(STDOUT_FILENO), "w");
    if (!uart)
        return fail(QStringLiteral("cannot write to stdout"));
    // From here on, descriptor 1 is stderr. The scope guard below closes, and so flushes, the UART
    // copy on every return that follows.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    const auto closeUart = qScopeGuard([uart] { std::fclose(uart); });

    SimSession session;
    QEventLoop loop;
    // Between reports, tail keeps at most untilText.size()-1 bytes. Example with "READY": reports
    // "RE" then "ADY" leave tail "RE" after the first, so the second gives "READY" and the text is
    // found.
    QByteArray tail; // the end of what came so far, so a text split between reports is still seen
    bool seen = false;
    double seenAt = 0;
    SimSession::End end = SimSession::End::Stopped;
    QString endDetail;
    double endAt = 0;
    bool endReported = false;
    // Every UART byte is written and flushed at once, also after the text was seen. Matching stops
    // after the first hit.
    QObject::connect(&session, &SimSession::uartOutput, [&](const QByteArray &bytes, double at) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), uart);
        std::fflush(uart);
        if (untilText.isEmpty() || seen)
            return;
        tail += bytes;
        if (tail.contains(untilText)) {
            seen = true;
            seenAt = at;
            loop.quit();
        } else if (tail.size() > untilText.size()) {
            tail = tail.right(untilText.size() - 1);
        }
    });
    // endReported separates an end reported by the session from a loop quit caused by the text or
    // by a signal.
    QObject::connect(&session, &SimSession::ended, [&](SimSession::End e, const QString &detail, double at) {
        end = e;
        endDetail = detail;
        endAt = at;
        endReported = true;
        loop.quit();
    });

    // The pipe exists before the handlers are installed, so onSignal never writes to descriptor
    // -1.
    if (pipe(g_signalPipe) != 0)
        return fail(QStringLiteral("cannot watch for Ctrl+C"));
    // A readable read end quits the loop. The byte is not read back, because the loop is not
    // entered again.
    QSocketNotifier interrupt(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupt, &QSocketNotifier::activated, [&] {
        loop.quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    QStringList gdb;
    // --gdb implies --debug. Both start the chip halted through debugInSimulator, which returns
    // the avr-gdb command line, or an empty list with error set.
    const bool debug = p.isSet(QStringLiteral("debug")) || o.gdbPort >= 0;
    if (debug)
        gdb = session.debugInSimulator(o, program, &error);
    else if (!session.start(o, &error))
        return fail(error);
    if (debug) {
        if (gdb.isEmpty())
            return fail(error);
        // The attach command goes to stderr, since stdout now carries only the chip's bytes.
        err() << "The chip waits for the debugger. Attach with:\n  " << SimSession::commandLine(gdb) << "\n";
        if (o.gdbPort >= 0) {
            // gdbPort() is read after the start, so with --gdb 0 the printed port is the one
            // actually picked.
            const QString tcp = QStringLiteral("127.0.0.1:%1").arg(session.gdbPort());
            err() << "The debugger's port " << tcp << " is open as well: any local user can reach it. Attach with:\n  "
                  << SimSession::commandLine(SimSession::gdbCommand(program, tcp)) << "\n";
        }
    }
    err() << "Simulating " << o.program.mcu << " at " << o.program.frequency << " Hz"
          << (seconds > 0 ? QStringLiteral(" for up to %1 s of simulated time").arg(seconds) : QStringLiteral(" in real time; Ctrl+C ends it"))
          << "\n";
    err().flush();
    // Blocks until one of the quit() calls above: text seen, session ended, or a signal.
    loop.exec();
    // stop() runs whichever event quit the loop. After that the default handlers are restored, so
    // another Ctrl+C ends the process as usual.
    session.stop();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);

    // seen is checked first, so the text wins over any end reported in the same run.
    if (seen) {
        err() << "\"" << QString::fromUtf8(untilText) << "\" came after " << QString::number(seenAt, 'f', 4) << " s of simulated time\n";
        return 0;
    }
    // No reported end means a signal quit the loop. A plain run counts that as success; a run
    // waiting for text counts it as failure.
    if (!endReported) {
        if (!untilText.isEmpty())
            return fail(QStringLiteral("stopped before \"%1\" came").arg(QString::fromUtf8(untilText)));
        err() << "Stopped\n";
        return 0;
    }
    // Example: --until-text OK without --seconds that never sees OK ends as TimeUp after 10 s and
    // returns 1, naming the 10 s.
    switch (end) {
    case SimSession::End::TimeUp:
        if (!untilText.isEmpty())
            return fail(QStringLiteral("\"%1\" did not come within %2 s of simulated time").arg(QString::fromUtf8(untilText)).arg(seconds));
        err() << "Ran " << seconds << " s of simulated time\n";
        return 0;
    case SimSession::End::ProgramEnded:
        if (!untilText.isEmpty())
            return fail(QStringLiteral("%1 after %2 s, before \"%3\" came").arg(endDetail).arg(endAt, 0, 'f', 4).arg(QString::fromUtf8(untilText)));
        err() << "The program ended: " << endDetail << "\n";
        return 0;
    case SimSession::End::Crashed:
        return fail(QStringLiteral("%1 after %2 s of simulated time").arg(endDetail).arg(endAt, 0, 'f', 4));
    case SimSession::End::Stopped:
        break;
    }
    err() << "Stopped\n";
    // A Stopped end from the session counts as success only when no text was awaited.
    return untilText.isEmpty() ? 0 : 1;
}
