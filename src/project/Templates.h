#pragma once

#include <QString>
#include <QStringList>

// The texts new projects and files start from. Each function gives the file's lines; files
// are written with CR LF after every line (writeLines).
namespace Templates {

struct Values {
    QString mcu;    // as the chip list shows it (new project) or McuName (new files)
    QString clock;  // F_CPU in hertz
    QString date;   // today, in the user's short date format
    QString author;
};

// The block every file starts with; `name` is the file's name.
QStringList headerBlock(const QString &name, const Values &v);
// main.c of a new project; `beginner` adds the comment lines for beginners.
QStringList newProjectMain(const Values &v, bool beginner);
// A new source file: the main() template, or one include (and the twin header's include).
QStringList newSource(const QString &fileName, const Values &v, bool mainTemplate, bool twinHeader);
// A header with its include guard. `name` is the name as the user typed it (the header dialog)
// or the twin header's file name: both the first comment line and the guard come from it, so
// typing "uart" gives " * uart" and UART_ while the file is uart.h.
QStringList newHeader(const QString &name, const Values &v);

// "uart" -> "uart.c"; a name whose extension is not exactly ".c" gets ".c" appended.
QString sourceFileName(const QString &typed);
// The same with ".h".
QString headerFileName(const QString &typed);
// The twin header of a source: its name up to the first dot, then ".h".
QString twinHeaderName(const QString &sourceFileName);
// The include guard of a name: upper case, then "_" (uart.h -> UART_H_); every character that
// cannot be in a C identifier becomes "_" (spi-drv.h -> SPI_DRV_H_), and a guard that would
// start with a digit gets "H_" in front (74hc595.h -> H_74HC595_H_).
QString guardFor(const QString &name);

// Writes a new file. An existing file is never replaced unless `replace` says so: a user's file
// is not overwritten silently. False with *error when the file exists or cannot be written.
bool writeNew(const QString &path, const QStringList &lines, bool replace, QString *error);

} // namespace Templates
