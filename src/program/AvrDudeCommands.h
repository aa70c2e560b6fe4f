#pragma once

#include <QString>
#include <QStringList>

// The avrdude command lines of Upload, the chip check and Reset, composed from the target bar's
// choices. Each comes twice: as the text the console shows (what users have always seen) and as
// the program with its argument list that actually runs, so no file or chip name can change what
// runs. Composition refuses bad input before composing anything.
namespace AvrDudeCommands {

inline constexpr const char *UsbAsp = "ZRB-USBASP";
inline constexpr const char *Ft232r = "ZRB-FT232R";
inline constexpr const char *NoProgrammerText = "No available programmer !";
inline constexpr const char *NoProgrammerCaption = "ERROR";

// The speed rows of the second box for a programmer; empty for the bootloader programmers.
QStringList speedRows(const QString &programmer);
// The option text a speed row puts into the command line, spaces included; false when the
// programmer has no such row.
bool uploadOption(const QString &programmer, int speedRow, QString *option);
bool checkOption(const QString &programmer, int speedRow, QString *option);

struct Command {
    bool ok = false;
    QString error;     // why nothing was composed
    QString program;   // full path of what runs
    QStringList args;  // what it receives
    QString text;      // the arguments as the console shows them
    QString display;   // the console's command line: ""<program>" <text>"
};

// The flash upload. `toolDir` ends in a separator; `hexPath` is the short path of the HEX file
// ("error" when it is missing, which is refused). With `verify` avrdude reads the flash back and
// compares it with the file; without it the command is the classic one with "-V".
Command upload(const QString &programmer, int speedRow, const QString &mcuName, const QString &hexPath, const QString &toolDir,
               bool verify = false);
// One probe of the chip check: `isp` probes as an ATmega8 on the ISP bus, otherwise as an
// ATtiny10 on the TPI bus.
Command probe(const QString &programmer, int speedRow, bool isp, const QString &toolDir);
// The USBasp reset: opening the programmer resets the target.
Command usbaspReset(const QString &toolDir);

// The runner's flash command line: the dummy first word that once stood for the program name,
// then the arguments. The dummy is not passed on: avrdude 7.1 reads "-?" as a request for help.
QString runnerParams(const Command &c);

} // namespace AvrDudeCommands
