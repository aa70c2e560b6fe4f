// torvane-cli: the workbench's sessions without a window, for scripts and CI.
#include "BootTypes.h"
#include "CodePage.h"
#include "BuildSession.h"
#include "HardwareArbiter.h"
#include "HexImage.h"
#include "Paths.h"
#include "ProjectSession.h"
#include "Registry.h"
#include "IniFile.h"
#include "OutputLines.h"
#include "ProjectFile.h"
#include "AvrDudeCommands.h"
#include "AvrDudeSession.h"
#include "TTvAvrDude.h"
#include "TTvBootload.h"
#include "TTvUsbDetector.h"
#include "Toolchain.h"
#include "MonitorSession.h"
#include "ProcessGroup.h"
#include "CliProject.h"
#include "RunSim.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QSocketNotifier>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <csignal>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The usage is printed in full on --help (stdout, status 0). It is also printed on stderr with
// status 1 when no command is given, after a parse error and after an unknown command.
const char *const Usage =
    "Usage: torvane-cli [--json] COMMAND [options] [PROJECT]\n"
    "\n"
    "Commands:\n"
    "  build [--no-cache] [PROJECT]\n"
    "                              build the project as F7 does (same products, build number and\n"
    "                              stamp); the compiler used first, then the console text on stdout,\n"
    "                              FLASH/RAM use at the end\n"
    "  clean [PROJECT]             empty the project's Release folder (the products); builds nothing\n"
    "  compile-commands [PROJECT]  write compile_commands.json with the build's avr-gcc commands\n"
    "  check [--programmer R] [--port P] [--baud B] [--speed N] [PROJECT]\n"
    "                              tell which chip is connected: Torvane's bootloader on a serial\n"
    "                              port, or avrdude's probe through a USBasp or an FT232R\n"
    "  upload [--programmer R] [--port P] [--baud B] [--speed N] [--hex FILE] [PROJECT]\n"
    "                              write the image (the project's Release/<name>.hex by default);\n"
    "                              progress on stderr\n"
    "  ports                       list the serial ports with their USB identity\n"
    "  monitor --port P [--baud B] [--eol none|cr|lf|crlf] [--timestamps] [--reconnect]\n"
    "                              the port's bytes to stdout, stdin's lines to the port; the port\n"
    "                              is lent to every upload, check or reset and taken back after.\n"
    "                              A port that goes away ends the monitor (exit code 1); with\n"
    "                              --reconnect it is waited for and reopened when it is back\n"
    "  run --sim [--seconds S | --until-text TEXT] [--gdb PORT] [--vcd FILE --pins PB5,...] [PROJECT]\n"
    "                              build as `build` does, then run the program on a simulated chip\n"
    "                              of the project's type at its F_CPU; what the chip sends on UART0\n"
    "                              goes to stdout, the build's text to stderr. --seconds stops after\n"
    "                              S seconds of simulated time, --until-text when TEXT was sent (or\n"
    "                              after --seconds, 10 by default); both run as fast as this machine\n"
    "                              can, without them the chip runs in real time until Ctrl+C.\n"
    "                              --debug waits halted for avr-gdb on a socket only you can open\n"
    "                              and prints the avr-gdb command; --gdb also opens 127.0.0.1:PORT\n"
    "                              (0 picks one), which any local user can reach; --vcd traces the\n"
    "                              --pins to FILE\n"
    "\n"
    "PROJECT is the project folder, or any file in it (tvproj.tvc); the current folder when omitted.\n"
    "A folder without a project file (tvproj.txt) is refused: nothing is written into it.\n"
    "Options:\n"
    "  --json        machine-readable result on stdout\n"
    "  --create      build and compile-commands make a folder without tvproj.txt a project\n"
    "  --programmer R  a row of the target bar: \"TvBoot RS232\" (default), \"ZRB-USBASP\",\n"
    "                \"ZRB-FT232R\" (\"TvBoot WiFi\" needs the window's module search)\n"
    "  --speed N     the programmer's speed row, counted from 0 (USBasp: 1 = Normal SCK SPEED)\n"
    "  --port P      serial port of the bootloader (/dev/ttyUSB0); USBasp and FT232R take none\n"
    "  --baud B      its baud rate (default 115200)\n"
    "  --hex FILE    the image to upload instead of the project's\n"
    "  --sim         run: on a simulated chip (simavr)\n"
    "  --no-cache    build compiles every source, whatever the \"Compile cache\" setting says\n"
    "  -h, --help    this text\n"
    "Exit status: 0 when the command did what it says, 1 otherwise (the reason on stderr).\n";

// A command that ends before its work is done: the reason on stderr and, with --json, a result
// object on stdout as every other outcome has, so a script never reads an empty answer.
void printJsonError(const QString &error)
{
    // Both ok=false and failed=true are set, so a script that tests build's "failed" or check's
    // and upload's "ok" reads a failure either way.
    out() << QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                       {QStringLiteral("failed"), true},
                                       {QStringLiteral("error"), error}})
                 .toJson(QJsonDocument::Indented);
    out().flush();
}

// Prints the JSON object on stdout first, then the reason on stderr. It always returns 1, so
// callers can write return refuse(...).
int refuse(bool json, const QString &error)
{
    if (json)
        printJsonError(error);
    err() << "torvane-cli: " << error << "\n";
    return 1;
}

// Gives an empty object when the build reported no figure, so the flash and ram keys are present
// in build's JSON either way.
QJsonObject figures(const std::optional<SizeFigures> &f)
{
    QJsonObject o;
    if (f) {
        o[QStringLiteral("bytes")] = f->bytes;
        o[QStringLiteral("percent")] = f->percent;
    }
    return o;
}

// With --json the result object is printed whether the clean worked or not, with cleaned false on
// failure. Without --json, success prints the emptied folder and failure prints only the stderr
// line.
int runClean(const QString &projectArg, bool json)
{
    ProjectSession project;
    QString error;
    if (!openProject(project, projectArg, false, &error))
        return refuse(json, error);
    BuildSession session(&project);
    // clean() fills error when it returns false. The JSON carries error on both outcomes.
    const bool ok = session.clean(&error);
    if (json) {
        out() << QJsonDocument(QJsonObject{{QStringLiteral("project"), project.folder()},
                                           {QStringLiteral("cleaned"), ok},
                                           {QStringLiteral("error"), error}})
                     .toJson(QJsonDocument::Indented);
    } else if (ok) {
        out() << "Emptied " << QDir::toNativeSeparators(project.releaseFolder()) << "\n";
    }
    out().flush();
    if (!ok) {
        err() << "torvane-cli: " << error << "\n";
        return 1;
    }
    return 0;
}

// Serves both build and compile-commands. compile-commands only composes the avr-gcc commands and
// writes compile_commands.json into the project folder, without compiling anything. build runs to
// the end and reports diagnostics, sizes and products. With --json, stdout holds only the result
// object, so the compiler line and the console text move to stderr.
int runBuild(const QString &projectArg, bool json, bool compileCommandsOnly, bool create, bool noCache = false)
{
    ProjectSession project;
    QString openError;
    // create is true only for --create with build or compile-commands; clean, check and upload
    // pass false.
    if (!openProject(project, projectArg, create, &openError))
        return refuse(json, openError);
    const QString dataDir = Paths::dataDir();
    // The data folder is made before findCompiler and the build look inside it.
    QDir().mkpath(dataDir);
    const Compiler compiler = findCompiler(dataDir);
    const BuildOptions options = buildOptions(dataDir, compiler, noCache);
    BuildSession session(&project);
    if (compileCommandsOnly) {
        QString error;
        const QList<BuildCommand> commands = session.compose(options, &error);
        // A compose error and a failed write are refused the same way. The || keeps
        // writeCompileCommands from running when compose already failed.
        if (!error.isEmpty() || !BuildSession::writeCompileCommands(project.folder(), options.binDir, commands, &error))
            return refuse(json, error);
        const QString file = project.folder() + QStringLiteral("/compile_commands.json");
        // This JSON is compact on one line, unlike the indented objects of the other commands.
        if (json)
            out() << QJsonDocument(QJsonObject{{QStringLiteral("file"), file}}).toJson(QJsonDocument::Compact) << "\n";
        else
            out() << file << "\n";
        return 0;
    }
    (json ? err() : out()) << "Compiler: " << compilerText(compiler) << "\n";
    // Each console chunk is flushed as it comes, so a long build shows its text while it runs.
    QObject::connect(&session, &BuildSession::console, [json](const QString &text) {
        (json ? err() : out()) << text;
        (json ? err() : out()).flush();
    });
    // buildToEnd blocks until the build has finished or failed. Diagnostics, figures, products and
    // cache counts are then read from the report.
    const BuildReport r = buildToEnd(session, options);
    if (json) {
        QJsonArray diags;
        for (const Diagnostic &d : r.diagnostics) {
            diags.append(QJsonObject{{QStringLiteral("file"), d.file},
                                     {QStringLiteral("line"), d.line},
                                     {QStringLiteral("column"), d.column},
                                     {QStringLiteral("kind"), kindName(d.kind)},
                                     {QStringLiteral("text"), d.text}});
        }
        // compiler is an empty string when no compiler folder was found.
        QJsonObject o{{QStringLiteral("project"), project.folder()},
                      {QStringLiteral("compiler"), compiler.binDir.isEmpty() ? QString() : Toolchain::compilerIn(compiler.binDir)},
                      {QStringLiteral("failed"), r.failed},
                      {QStringLiteral("error"), r.error},
                      {QStringLiteral("buildNumber"), r.buildNumber},
                      {QStringLiteral("diagnostics"), diags},
                      {QStringLiteral("flash"), figures(r.flash)},
                      {QStringLiteral("ram"), figures(r.ram)},
                      {QStringLiteral("products"), QJsonArray::fromStringList(r.products)},
                      {QStringLiteral("compileCache"), QJsonObject{{QStringLiteral("used"), r.compileCache.used},
                                                                   {QStringLiteral("compiles"), r.compileCache.compiles},
                                                                   {QStringLiteral("reused"), r.compileCache.reused},
                                                                   {QStringLiteral("direct"), r.compileCache.direct}}},
                      {QStringLiteral("milliseconds"), double(r.elapsedMs)}};
        if (r.flashOverflow) {
            // excess is used minus capacity. For example, 33280 bytes used of 32768 gives an
            // excess of 512.
            o[QStringLiteral("flashOverflow")] = QJsonObject{{QStringLiteral("used"), double(r.flashOverflow->used)},
                                                             {QStringLiteral("capacity"), double(r.flashOverflow->capacity)},
                                                             {QStringLiteral("excess"), double(r.flashOverflow->used - r.flashOverflow->capacity)}};
        }
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else {
        if (r.flash)
            out() << "FLASH: " << QString::number(r.flash->bytes, 'f', 0) << " bytes (" << QString::number(r.flash->percent, 'f', 1) << " %)\n";
        if (r.ram)
            out() << "RAM:   " << QString::number(r.ram->bytes, 'f', 0) << " bytes (" << QString::number(r.ram->percent, 'f', 1) << " %)\n";
    }
    out().flush();
    // The JSON or the size lines come out even when the build failed. The failure itself adds one
    // stderr line and status 1.
    if (r.failed) {
        err() << "torvane-cli: the build failed" << (r.error.isEmpty() ? QString() : QStringLiteral(": ") + r.error) << "\n";
        return 1;
    }
    return 0;
}

// Runs check or upload through the serial bootloader, the TvBoot RS232 row. The port is reserved
// through HardwareArbiter before anything is read or sent, and held until return. TTvBootload
// reports through callbacks; OnActionEnd quits a local event loop. For an upload, the result
// combines the end status with OnUploadOK.
int runBootloader(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json)
{
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty())
        return refuse(json, QStringLiteral("--port is missing"));
    // The window (or another torvane-cli) may be using the port: refused, nothing sent.
    HardwareArbiter arbiter;
    // Upload and ChipCheck are requested as different jobs on the same port. A failed grant
    // carries its refusal text and returns it before anything is sent.
    const HardwareArbiter::Grant grant = arbiter.acquire(upload ? HardwareArbiter::Job::Upload : HardwareArbiter::Job::ChipCheck, port);
    if (!grant)
        return refuse(json, grant.refusal);
    // Releases the grant when the function returns, on every path below, including the early
    // refusals.
    const HardwareGrantGuard hold(&arbiter, grant.token);
    TTvBootload client;
    client.ComPort = port;
    // --baud has 115200 as its parser default, so this is set even when the option is not given.
    client.Baudrate = p.value(QStringLiteral("baud"));
    QString expectedChip;
    if (upload) {
        // --hex skips the project entirely. expectedChip then stays empty, and OnInfoBLS lets any
        // bootloader through; only a project image is tied to the project's MCU.
        QString hex = p.value(QStringLiteral("hex"));
        if (hex.isEmpty()) {
            ProjectSession project;
            QString error;
            if (!openProject(project, projectArg, false, &error))
                return refuse(json, error);
            hex = project.productPath(QStringLiteral("hex"));
            expectedChip = project.mcuName();
        }
        // An unreadable file and an image with a load error are refused separately. LastLoadError
        // holds the load problem.
        if (!client.ReadHexFromFile(hex))
            return refuse(json, QStringLiteral("cannot read ") + QDir::toNativeSeparators(hex));
        if (!client.LastLoadError.isEmpty())
            return refuse(json, QDir::toNativeSeparators(hex) + QStringLiteral(": ") + client.LastLoadError);
    }
    QEventLoop loop;
    QString lastStatus;
    int lastCode = 0;
    bool uploaded = false;
    int endStatus = -1;
    TBLSINFO info;
    // The progress line is ended before anything else is printed below it.
    bool progressOpen = false;
    // std::exchange clears the flag and returns its old value. The newline is therefore written
    // once after a run of \r updates, and never when no progress line is open.
    auto endProgressLine = [&] {
        if (std::exchange(progressOpen, false))
            err() << "\n";
    };
    bool statusPrinted = false;
    // Each status is printed at once. lastStatus and lastCode keep the latest one for the JSON and
    // the failure message. statusPrinted records whether that latest status was non-empty text
    // already on stderr.
    client.OnStatus = [&](const QString &text, int code) {
        endProgressLine();
        lastStatus = text;
        lastCode = code;
        statusPrinted = !text.isEmpty();
        err() << text << "\n";
        err().flush();
    };
    // Setting stop ends the action. Example: a project chip atmega328p against a bootloader
    // reporting ATmega328P compares equal ignoring case and goes on; ATmega644P stops.
    client.OnInfoBLS = [&](const TBLSINFO &i, TMBaction, bool &stop) {
        info = i;
        // The image was built for the project's chip: a bootloader on another chip gets nothing.
        stop = !expectedChip.isEmpty() && i.Microcontroller.compare(expectedChip, Qt::CaseInsensitive) != 0;
        // Without --json the identity goes to stdout. With --json it is kept in info for the
        // result object.
        if (!json)
            out() << "Bootloader: " << i.Microcontroller << ", page " << i.PageSize << " bytes, boot section at "
                  << i.BLSAddress << ", F_CPU " << i.F_CPU << ", version " << i.BLSVer << "\n";
    };
    client.OnUploadStart = [](int size) { err() << "upload of " << size << " bytes\n"; };
    // \r returns to the start of the line, so each percentage overwrites the last one.
    // progressOpen marks the line to be ended before other text is printed.
    client.OnUploadProgress = [&](const QString &time, int progress) {
        err() << "\r" << progress << " %  " << time;
        err().flush();
        progressOpen = true;
    };
    client.OnUploadOK = [&] {
        uploaded = true;
        endProgressLine();
    };
    // endStatus 0 counts as success below. Quitting the loop hands control back after loop.exec().
    client.OnActionEnd = [&](TMBaction, int status) {
        endStatus = status;
        loop.quit();
    };
    // Starts the action. The loop below is entered only while busy() says the client is still
    // working.
    if (upload)
        client.UploadHEX();
    else
        client.CheckBLS();
    // The reason was printed as it came: said once, not repeated.
    auto failure = [&] {
        endProgressLine();
        // statusPrinted means the last status text is already on stderr. Only a failure without
        // one gets the fallback line.
        if (!statusPrinted)
            err() << "torvane-cli: " << (lastStatus.isEmpty() ? QStringLiteral("the bootloader did not answer") : lastStatus) << "\n";
        return 1;
    };
    // When the client is not busy right after the start, the result object below is never reached.
    // The JSON error object is therefore printed here.
    if (!client.busy()) {
        if (json)
            printJsonError(lastStatus.isEmpty() ? QStringLiteral("the bootloader did not answer") : lastStatus);
        return failure();
    }
    loop.exec();
    endProgressLine();
    // An upload needs both a zero end status and OnUploadOK. A check needs only the status.
    const bool ok = endStatus == 0 && (!upload || uploaded);
    if (json) {
        // info holds what the last OnInfoBLS gave, or its default-constructed value when none
        // came.
        QJsonObject o{{QStringLiteral("ok"), ok},
                      {QStringLiteral("status"), lastStatus},
                      {QStringLiteral("code"), lastCode},
                      {QStringLiteral("chip"), info.Microcontroller},
                      {QStringLiteral("pageSize"), info.PageSize},
                      {QStringLiteral("bootAddress"), info.BLSAddress},
                      {QStringLiteral("fCpu"), info.F_CPU},
                      {QStringLiteral("version"), info.BLSVer}};
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else if (ok && upload) {
        out() << "Upload done\n";
    }
    out().flush();
    if (!ok)
        return failure();
    return 0;
}

// Upload and chip check through avrdude (USBasp, FT232R), as F9 and the chip check run them.
int runAvrDude(bool upload, const QCommandLineParser &p, const QString &projectArg, bool json)
{
    // Only the USBasp and FT232R rows lead here, so programmer is one of those two names.
    const QString programmer = p.value(QStringLiteral("programmer"));
    // A USBasp is found on USB and an FT232R through its FTDI chip: a port given for either would
    // be ignored, and the write would go elsewhere than the user said.
    if (p.isSet(QStringLiteral("port"))) {
        return refuse(json, QStringLiteral("--port does not apply to ") + programmer
                                + (programmer == QLatin1String(AvrDudeCommands::UsbAsp) ? QStringLiteral(" (avrdude finds the USBasp on USB)")
                                                                                        : QStringLiteral(" (avrdude reaches it through its FTDI chip)")));
    }
    ProjectSession project;
    QString openError;
    // The project gives the chip; a folder that is no project is not opened (nothing is written).
    const bool haveProject = openProject(project, projectArg, false, &openError);
    // A project file that was refused (damaged, not Torvane's) names no chip to trust: nothing
    // goes to the programmer.
    if (!haveProject && ProjectFile::isProject(projectFolder(projectArg)))
        return refuse(json, openError);
    // The target gathers what avrdude needs: programmer row, speed row, chip, tool folder and
    // verify flag.
    AvrDudeSession::Target target;
    target.programmer = programmer;
    bool speedOk = false;
    // The default speed row depends on the programmer: 1 for the USBasp, 0 for the FT232R. A given
    // --speed must parse as an integer; "fast", for example, is refused.
    target.speedRow = p.value(QStringLiteral("speed")).toInt(&speedOk);
    if (!p.isSet(QStringLiteral("speed")))
        target.speedRow = programmer == QLatin1String(AvrDudeCommands::UsbAsp) ? 1 : 0;
    else if (!speedOk)
        return refuse(json, QStringLiteral("--speed is a row number"));
    // Without a project the chip name is empty. A check can still run, but an upload is refused
    // further down.
    target.mcuName = haveProject ? project.mcuName() : QString();
    const QString dataDir = Paths::dataDir();
    // The path is joined without a separator, in the same way as torvane.ini below, so dataDir has
    // to end with a slash.
    QDir().mkpath(dataDir + QStringLiteral("avrdude/"));
    target.toolDir = dataDir + QStringLiteral("avrdude/");
    // The window's "Verify after upload".
    target.verify = IniReadBool(dataDir + QStringLiteral("torvane.ini"), QStringLiteral("Project"), QStringLiteral("verify_upload"), true);
    TTvAvrDude runner;
    AvrDudeSession session(&runner);
    // The session reserves the hardware itself through this arbiter. Unlike runBootloader, this
    // function takes no grant directly.
    HardwareArbiter arbiter;
    session.setArbiter(&arbiter);
    QEventLoop loop;
    bool ok = false;
    QString description;
    // avrdude's output comes in reads of any size: printed as whole lines, the way the window's
    // console shows it.
    LineSplitter lines;
    // progressShown and lastPercent track the \r progress line on stderr, so it is ended with a
    // newline before any console line is printed.
    bool progressShown = false;
    int lastPercent = -1;
    // With --json, stdout holds the result object alone, so avrdude's lines go to stderr. Without
    // --json they go to stdout.
    auto console = [json]() -> QTextStream & { return json ? err() : out(); };
    auto endProgressLine = [&] {
        if (progressShown)
            err() << "\n";
        progressShown = false;
    };
    // An empty list prints nothing and leaves an open progress line as it is.
    auto printLines = [&](const QStringList &whole) {
        if (whole.isEmpty())
            return;
        endProgressLine();
        for (const QString &l : whole)
            console() << l << "\n";
        console().flush();
    };
    // consoleAdd text is fed through the splitter. Only whole lines come back; the rest stays
    // buffered until finish().
    QObject::connect(&session, &AvrDudeSession::consoleAdd, [&](const QString &t) { printLines(lines.feed(t)); });
    // A check that printed why it found nothing does not say it a second time at the end.
    bool errorPrinted = false;
    // The buffered partial line is printed first so the text keeps its order, then the replacing
    // text as a line of its own.
    QObject::connect(&session, &AvrDudeSession::consoleSet, [&](const QString &t) {
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        printLines({t});
        // Once an ERROR line was seen, the flag stays set, and a failed check leaves out its final
        // stderr line.
        errorPrinted = errorPrinted || t.startsWith(QLatin1String("ERROR"));
    });
    // Progress only goes up: the window puts its bar back to 0 after a failure, which a
    // terminal would show as a stray "0 %".
    QObject::connect(&session, &AvrDudeSession::progress, [&](int percent) {
        // Example: reports 0, 10, 40, 0 print only 10 and 40. The first 0 is dropped because the
        // floor is qMax(-1, 0) = 0; the last because it is not above 40.
        if (percent <= qMax(lastPercent, 0))
            return;
        lastPercent = percent;
        err() << "\r" << percent << " %";
        err().flush();
        progressShown = true;
    });
    // Each message box becomes one stderr line: caption, colon, text.
    QObject::connect(&session, &AvrDudeSession::messageBox, [](const QString &text, const QString &caption) {
        err() << caption << ": " << text << "\n";
    });
    // Only an upload waits for this signal. A check takes its result directly from check().
    QObject::connect(&session, &AvrDudeSession::uploadEnded, [&](bool good, const QString &text) {
        ok = good;
        description = text;
        loop.quit();
    });
    QString chip;
    if (upload) {
        QString hex = p.value(QStringLiteral("hex"));
        if (hex.isEmpty()) {
            if (!haveProject)
                return refuse(json, openError);
            hex = project.productPath(QStringLiteral("hex"));
        }
        // Even with --hex, an upload needs the chip, and only a project gives one. A project that
        // failed to open reports its open error; otherwise the generic text is shown.
        if (target.mcuName.isEmpty())
            return refuse(json, haveProject || openError.isEmpty() ? QStringLiteral("the chip is unknown: upload from a project folder")
                                                                   : openError);
        // A start that fails returns at once, after printing any partial avrdude line; the loop is
        // not entered.
        if (!session.upload(target, hex)) {
            if (const QString rest = lines.finish(); !rest.isEmpty())
                printLines({rest});
            return 1;
        }
        // Waits for uploadEnded, which sets ok and description.
        loop.exec();
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        endProgressLine();
    } else {
        // check() returns the detected chip, or an empty string when none answered. No event loop
        // is needed for it.
        chip = session.check(target);
        if (const QString rest = lines.finish(); !rest.isEmpty())
            printLines({rest});
        ok = !chip.isEmpty();
        description = ok ? chip : QStringLiteral("no microcontroller detected");
    }
    if (json) {
        QJsonObject o{{QStringLiteral("ok"), ok}, {QStringLiteral("status"), description}};
        if (!upload)
            o[QStringLiteral("chip")] = chip;
        out() << QJsonDocument(o).toJson(QJsonDocument::Indented);
    } else if (!upload && ok) {
        out() << "Chip: " << chip << "\n";
    } else if (upload && ok) {
        out() << "Upload done\n";
    }
    out().flush();
    // An upload always gets the description line. A check gets it only when no ERROR line was
    // already printed.
    if (!ok) {
        if (upload || !errorPrinted)
            err() << "torvane-cli: " << description << "\n";
        return 1;
    }
    return 0;
}

// Empty identity fields are left out of the text line. For example, a port with only VID and PID
// prints its name, then the two values, separated by two spaces. With --json every port gets all
// seven keys. The result is 0 even when no port is found, which prints an empty array with --json.
int runPorts(bool json)
{
    TTvUsbDetector detector(nullptr);
    detector.GetAvailableComPortsEx();
    QJsonArray list;
    for (const TTvComInfo &c : detector.TvComInfo) {
        if (json) {
            list.append(QJsonObject{{QStringLiteral("port"), c.sPort},
                                    {QStringLiteral("type"), c.PortType},
                                    {QStringLiteral("vid"), c.VID},
                                    {QStringLiteral("pid"), c.PID},
                                    {QStringLiteral("serial"), c.Serial},
                                    {QStringLiteral("manufacturer"), c.Manufacturer},
                                    {QStringLiteral("chip"), c.Chip}});
        } else {
            QStringList identity;
            for (const QString &f : {c.VID, c.PID, c.Serial, c.Manufacturer, c.Chip}) {
                if (!f.isEmpty())
                    identity << f;
            }
            out() << c.sPort << (identity.isEmpty() ? QString() : QStringLiteral("  ") + identity.join(QStringLiteral("  "))) << "\n";
        }
    }
    if (json)
        out() << QJsonDocument(list).toJson(QJsonDocument::Indented);
    out().flush();
    return 0;
}


// The write end of the pipe that turns SIGINT/SIGTERM into an event of the loop.
int g_signalPipe[2] = {-1, -1};

// Only write(2) is called, which is async-signal-safe. runMonitor makes the write end
// non-blocking, so a full pipe drops the byte instead of blocking the handler.
void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

// Each chunk is flushed at once, so a reader on a pipe sees it without waiting for a buffer to
// fill.
void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Bridges a serial port and the terminal until Ctrl+C, SIGTERM or the closing of the port.
// Received bytes go to stdout, stamped per line with --timestamps. stdin lines go to the port with
// the chosen line end, and status text goes to stderr. Exit status is 1 when the session closes by
// itself, 0 on a signal.
int runMonitor(const QCommandLineParser &p)
{
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty()) {
        err() << "torvane-cli: --port is missing\n";
        return 1;
    }
    bool baudOk = false;
    // --baud defaults to 115200 in the parser. A value such as "fast" fails toInt and is refused.
    const qint32 baud = p.value(QStringLiteral("baud")).toInt(&baudOk);
    if (!baudOk) {
        err() << "torvane-cli: --baud is a number of bits per second\n";
        return 1;
    }
    // lf is used when --eol is not given. An unknown name gives no value and is refused.
    const std::optional<Monitor::LineEnd> eol =
        Monitor::lineEndFromName(p.isSet(QStringLiteral("eol")) ? p.value(QStringLiteral("eol")) : QStringLiteral("lf"));
    if (!eol) {
        err() << "torvane-cli: --eol is none, cr, lf or crlf\n";
        return 1;
    }
    const bool timestamps = p.isSet(QStringLiteral("timestamps"));

    MonitorSession session(HardwareArbiter::defaultLockFolder());
    session.setReconnect(p.isSet(QStringLiteral("reconnect")));
    QEventLoop loop;
    int exitCode = 0;
    // atLineStart is shared by the received and statusLine handlers. It starts true, so the very
    // first byte gets a stamp.
    bool atLineStart = true;
    QObject::connect(&session, &MonitorSession::received, [&](const QByteArray &bytes, const QString &, qint64 time) {
        if (!timestamps) {
            writeOut(bytes);
            return;
        }
        // The time of the chunk's first byte is the best this side knows of each line in it.
        const QByteArray stamp = QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("[HH:mm:ss.zzz] ")).toLatin1();
        QByteArray outBytes;
        // Example: a chunk "a\nb" becomes "[stamp] a\n[stamp] b", with the same stamp twice.
        // atLineStart is then false, so the next chunk continues the line of b unstamped.
        for (const char c : bytes) {
            if (atLineStart)
                outBytes += stamp;
            outBytes += c;
            atLineStart = c == '\n';
        }
        writeOut(outBytes);
    });
    QObject::connect(&session, &MonitorSession::statusLine, [&](const QString &line) {
        // Bytes after a pause or a loss start a line of their own, stamped when they came, not
        // the rest of a line the port left open before.
        if (!atLineStart) {
            // Only stdout gets the closing newline. The status text itself goes to stderr.
            writeOut("\n");
            atLineStart = true;
        }
        err() << "torvane-cli: " << line << "\n";
        err().flush();
    });
    // A refused send is reported but does not end the monitor.
    QObject::connect(&session, &MonitorSession::sendRefused, [](const QString &why) {
        err() << "torvane-cli: " << why << "\n";
        err().flush();
    });
    // Closed without being asked: the port could not be opened or went away.
    QObject::connect(&session, &MonitorSession::stateChanged, [&](Monitor::State s) {
        // Only Closed ends the run, with status 1. Other states pass without output.
        if (s == Monitor::State::Closed) {
            exitCode = 1;
            loop.quit();
        }
    });

    // stdin's lines go to the port; at its end the monitor goes on showing the port.
    QByteArray typed;
    // stdin is read as it becomes readable, not line by line. A line may arrive in pieces, which
    // wait in typed until their \n.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        // A return of 0 means end of input, below 0 a read error. Either way stdin stops being
        // watched, and a last line without \n is still sent with the line end.
        if (n <= 0) {
            input.setEnabled(false);
            if (!typed.isEmpty())
                session.sendBytes(std::exchange(typed, QByteArray()) + Monitor::lineEndBytes(*eol));
            return;
        }
        typed.append(buf, n);
        // Each complete line is cut out with its \n, a trailing \r is dropped, and the chosen line
        // end is added. Example with --eol lf: typing "AT\r\n" sends "AT\n".
        for (qsizetype lf = typed.indexOf('\n'); lf >= 0; lf = typed.indexOf('\n')) {
            QByteArray line = typed.left(lf);
            typed.remove(0, lf + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            session.sendBytes(line + Monitor::lineEndBytes(*eol));
        }
    });

    // The stop pipe is made before the handlers are installed. Its write end is non-blocking, so
    // onStopSignal never stalls, even after many signals.
    if (::pipe(g_signalPipe) != 0) {
        err() << "torvane-cli: cannot set up the stop signal\n";
        return 1;
    }
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    // exitCode stays 0 here, so a stop by signal counts as success.
    QObject::connect(&stop, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    QString error;
    // The port is opened only after every handler is connected, so signals the session emits while
    // opening are received.
    if (!session.open(port, baud, &error)) {
        err() << "torvane-cli: " << error << "\n";
        return 1;
    }
    loop.exec();
    // With the defaults restored, later signals are no longer routed into the pipe.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return exitCode;
}

} // namespace

// Parses one shared option set for all commands, then dispatches on the first positional argument;
// the second is the project. check and upload pick their flow by --programmer. The USBasp and
// FT232R rows go to avrdude and TvBoot RS232 goes to the serial bootloader. The WiFi and Simulator
// rows are refused with a reason.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Torvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Torvane"));

    // ini_codepage falls back to Windows-1250 when it is not set. A name that CodePage does not
    // know leaves IniFile's code page unchanged.
    if (const auto page = CodePage::fromName(RegReadStr(QStringLiteral("ini_codepage"), QStringLiteral("Windows-1250"))))
        IniFile::setLegacyCodePage(*page);

    QCommandLineParser p;
    // Options may follow the positional arguments, so `upload PROJECT --port P` parses the same as
    // `upload --port P PROJECT`.
    p.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    p.addOption({QStringLiteral("json"), QStringLiteral("machine-readable output")});
    p.addOption({QStringLiteral("create"), QStringLiteral("make a folder without a project file a project")});
    p.addOption({QStringLiteral("port"), QStringLiteral("serial port"), QStringLiteral("port")});
    // --baud (115200) and --programmer (TvBoot RS232) have defaults, which value() returns when
    // the option is not given.
    p.addOption({QStringLiteral("baud"), QStringLiteral("baud rate"), QStringLiteral("baud"), QStringLiteral("115200")});
    p.addOption({QStringLiteral("hex"), QStringLiteral("image to upload"), QStringLiteral("file")});
    p.addOption({QStringLiteral("programmer"), QStringLiteral("programmer row"), QStringLiteral("row"), QStringLiteral("TvBoot RS232")});
    p.addOption({QStringLiteral("speed"), QStringLiteral("speed row"), QStringLiteral("row")});
    p.addOption({QStringLiteral("eol"), QStringLiteral("line end of sent lines"), QStringLiteral("eol")});
    p.addOption({QStringLiteral("timestamps"), QStringLiteral("time of each received line")});
    p.addOption({QStringLiteral("reconnect"), QStringLiteral("wait for a lost port and reopen it")});
    p.addOption({QStringLiteral("no-cache"), QStringLiteral("compile every source anew")});
    p.addOption({{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("help")});
    addRunSimOptions(p);
    // An unknown option fails the whole parse before any command runs.
    if (!p.parse(app.arguments())) {
        err() << "torvane-cli: " << p.errorText() << "\n\n" << Usage;
        return 1;
    }
    const QStringList args = p.positionalArguments();
    // --help wins over any command: the usage goes to stdout with status 0.
    if (p.isSet(QStringLiteral("help"))) {
        out() << Usage;
        return 0;
    }
    if (args.isEmpty()) {
        err() << Usage;
        return 1;
    }
    const QString command = args.first();
    // Tools run in groups of their own, out of reach of the terminal's Ctrl+C: an interrupted
    // torvane-cli ends them itself, so no avrdude is left holding the programmer.
    ProcessGroup::endChildrenOnInterrupt();
    // value(1) gives an empty string when no project was given.
    const QString project = args.value(1);
    const bool json = p.isSet(QStringLiteral("json"));
    const bool create = p.isSet(QStringLiteral("create"));
    // build and compile-commands share runBuild. Only build passes --no-cache.
    if (command == QLatin1String("build"))
        return runBuild(project, json, false, create, p.isSet(QStringLiteral("no-cache")));
    if (command == QLatin1String("clean"))
        return runClean(project, json);
    if (command == QLatin1String("compile-commands"))
        return runBuild(project, json, true, create);
    if (command == QLatin1String("ports"))
        return runPorts(json);
    if (command == QLatin1String("monitor"))
        return runMonitor(p);
    if (command == QLatin1String("run"))
        return runSim(p, project);
    if (command == QLatin1String("check") || command == QLatin1String("upload")) {
        const bool upload = command == QLatin1String("upload");
        const QString programmer = p.value(QStringLiteral("programmer"));
        // Compared against AvrDudeCommands' names, so the accepted spellings are the ones that
        // header defines.
        if (programmer == QLatin1String(AvrDudeCommands::UsbAsp) || programmer == QLatin1String(AvrDudeCommands::Ft232r))
            return runAvrDude(upload, p, project, json);
        if (programmer == QLatin1String("TvBoot RS232"))
            return runBootloader(upload, p, project, json);
        if (programmer == QLatin1String("TvBoot WiFi")) {
            err() << "torvane-cli: \"TvBoot WiFi\" needs a WiFi module chosen in the window's module search\n";
            return 1;
        }
        if (programmer == QLatin1String("Simulator")) {
            err() << "torvane-cli: \"Simulator\" writes no chip: run the program with torvane-cli run --sim\n";
            return 1;
        }
        // Any other row is refused with the list of known names.
        err() << "torvane-cli: no programmer \"" << programmer << "\" (ZRB-USBASP, ZRB-FT232R, TvBoot RS232, TvBoot WiFi)\n";
        return 1;
    }
    err() << "torvane-cli: unknown command \"" << command << "\"\n\n" << Usage;
    return 1;
}
