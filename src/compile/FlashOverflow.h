#pragma once

#include "BuildCommands.h"
#include "GccOutputParser.h"

#include <QList>
#include <QString>

#include <optional>

// A program bigger than the chip's flash: the linker only says that the code "will not fit in
// region `text'". Linked once more with ld's memory usage table, the build learns by how much.
namespace FlashOverflow {

struct Figures {
    qint64 used = 0;     // bytes the program needs
    qint64 capacity = 0; // bytes of the chip's flash (ld's text region)
    bool operator==(const Figures &o) const { return used == o.used && capacity == o.capacity; }
};

// Whether the linker's messages say the program does not fit the flash.
bool Reported(const QList<Diagnostic> &diagnostics);

// The "text" row of the table `ld --print-memory-usage` prints:
// "            text:       34184 B        32 KB    104.32%".
std::optional<Figures> ParseMemoryUsage(const QString &output);

// "FLASH 34,184 of 32,768 bytes: 1,416 bytes too many".
QString Text(const Figures &figures);

// The link command of a build: avr-gcc writing the .elf; null when there is none.
const BuildCommand *LinkCommand(const QList<BuildCommand> &commands);

// Runs the link again with the memory usage table, its output into a scratch file that is
// removed again; nothing when the table does not come. A program placed at a start address
// (a boot section) is measured against the flash above that address.
std::optional<Figures> Measure(const BuildCommand &link, const QString &binDir, const QString &projectDir);

} // namespace FlashOverflow
