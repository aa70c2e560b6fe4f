#pragma once

#include <QByteArray>
#include <QString>

// The memory images inside an AVR program as avr-gcc links it (ELF, 32-bit, little-endian).
// Only the loadable segments count, placed at their load address as avr-objcopy places them:
// flash below 0x800000, EEPROM at 0x810000. Fuses, lock bits and signature are left out.
namespace ElfImage {

// The largest flash of any AVR is 256 KiB; anything that reaches beyond this is damaged.
inline constexpr int MaxFlashBytes = 512 * 1024;
inline constexpr int MaxEepromBytes = 64 * 1024;

struct Result {
    QByteArray flash;  // from address 0, gaps 0xFF; empty when refused
    QByteArray eeprom; // from address 0, gaps 0xFF; empty when the program has none
    quint32 entry = 0; // the entry point (byte address in flash)
    QString error;     // why the file was refused; empty on success
};

// Reads the program from the file's bytes. A file that is not an AVR ELF program, or whose
// headers point outside the file or outside any AVR memory, is refused with the reason.
Result read(const QByteArray &file);

// True when the bytes start like an ELF file (so a caller can tell it from Intel HEX text).
bool looksLikeElf(const QByteArray &file);

} // namespace ElfImage
