#pragma once

#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

// The command lines of one build, in run order. Each is a program and its arguments (no shell
// ever sees them), and the text the console shows for it.
struct BuildCommand {
    QString echo;       // the command as the console shows it
    QString tool;       // "avr-gcc", "avr-objdump", ...: run from the toolchain's bin folder
    QStringList args;
    QString stdoutFile; // standard output goes here (the listing), project-relative
    bool parallel = false; // a C compile: runs at once with the others
    bool compile = false;  // a C or assembler compile: one source to one object
    bool sizeReport = false;
};

struct BuildInputs {
    QList<QPair<QString, qint64>> sourceFiles; // project-relative, backslash-separated
    QStringList excludedFiles;
    QString mcuName;
    QString fCpu;
    QString blsAddress; // "0x0000" when not set
    QString projectName;
    bool floatSupport = false;
};

namespace BuildCommands {

// The object base of a source: its project-relative path without its extension, with slashes.
// "lib\a.b.c" -> "lib/a.b" (the whole name, so a.b.c and a.x.c do not share an object).
QString objectBase(const QString &source);
// An assembler source, by its extension (".S" or ".s").
bool isAssembler(const QString &source);
// The object base of the next source of a build: objectBase(), or, when an earlier source of
// the build already has that object (isr.c, then isr.S), the base with the source's extension
// ("isr_S"). `taken` holds the bases given so far, in lower case.
QString uniqueObjectBase(const QString &source, QSet<QString> &taken);
// A project-relative source path as gcc must get it: never read as an option ("-DX.c") or as
// a file of options ("@opts.c"), so always with a folder in front ("./@opts.c").
QString sourceArgument(const QString &source);

// Composes the commands; an empty list with *error when an input cannot go into a command
// (a start address that is not hexadecimal, a chip name with characters no chip has, a clock
// that is not digits only).
QList<BuildCommand> Compose(const BuildInputs &in, QString *error);

} // namespace BuildCommands
