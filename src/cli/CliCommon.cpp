// What the commands share beyond the project: the usage text and the refusals.
#include "Commands.h"

#include "CliProject.h"

#include <QJsonDocument>
#include <QJsonObject>

// The whole help text as one literal. It is not built from the parser's option list, so a new
// command or option only shows up here once it is written in by hand.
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

// Both "ok": false and "failed": true are set. The upload and check results report "ok" and the
// build result reports "failed", so a reader of either kind of result sees this one as a failure.
void printJsonError(const QString &error)
{
    // Indented JSON, the same layout the commands use for their full results.
    out() << QJsonDocument(QJsonObject{{QStringLiteral("ok"), false},
                                       {QStringLiteral("failed"), true},
                                       {QStringLiteral("error"), error}})
                 .toJson(QJsonDocument::Indented);
    // out() is a buffered QTextStream. Without this flush the JSON could reach the terminal after
    // the stderr line that refuse() writes next, or stay in the buffer when the command returns at
    // once.
    out().flush();
}

// Reports a refusal in both forms and returns 1, the exit status, so a command can write `return
// refuse(json, why)`. For example, refuse(true, "--port is missing") puts {"ok": false, "failed":
// true, "error": "--port is missing"} on stdout and "torvane-cli: --port is missing" on stderr.
int refuse(bool json, const QString &error)
{
    // Only JSON mode gets the object on stdout; plain mode keeps stdout empty on failure.
    if (json)
        printJsonError(error);
    // The stderr line is written in JSON mode as well, so stdout stays a single JSON document
    // while a person at the terminal still reads the reason.
    err() << "torvane-cli: " << error << "\n";
    // Every refusal ends the command with exit status 1, as the help text promises.
    return 1;
}

