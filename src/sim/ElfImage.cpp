/*
 * Reads an AVR program in ELF form into flash and EEPROM images for the simulator. read() checks
 * the ELF32 identification and machine, then walks the program header table and keeps each
 * non-empty PT_LOAD segment whose load address falls in flash or in the EEPROM window. It records
 * the highest address used in each memory, allocates both images filled with 0xFF, and copies the
 * kept segments in at their addresses. Every failure returns a Result whose error text names the
 * cause.
 */
#include "ElfImage.h"

#include <QList>

namespace ElfImage {

namespace {

// ELF machine number for AVR.
constexpr quint16 EmAvr = 83;
constexpr quint32 PtLoad = 1;
// avr-gcc places data-space sections at 0x800000 and EEPROM at 0x810000 in the ELF address space;
// addresses below 0x800000 are flash.
constexpr quint32 EepromBase = 0x810000;
constexpr quint32 DataSpaceBase = 0x800000;
constexpr int ElfHeaderSize = 52;
constexpr int ProgramHeaderSize = 32;

quint16 u16(const QByteArray &b, qint64 at)
{
    // Little-endian, as the identification bytes checked in read() require.
    return quint16(quint8(b[int(at)]) | quint8(b[int(at + 1)]) << 8);
}

quint32 u32(const QByteArray &b, qint64 at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

struct Segment {
    qint64 offset;
    qint64 address;
    qint64 size;
    bool eeprom;
};

} // namespace

bool looksLikeElf(const QByteArray &file)
{
    return file.startsWith("\x7f" "ELF");
}

Result read(const QByteArray &file)
{
    Result res;
    if (!looksLikeElf(file)) {
        res.error = QStringLiteral("it is not an ELF program");
        return res;
    }
    if (file.size() < ElfHeaderSize) {
        res.error = QStringLiteral("the ELF header is cut short (%1 bytes)").arg(file.size());
        return res;
    }
    // These are the ELF class and data bytes: 1 and 1 mean 32-bit and little-endian.
    if (file[4] != 1 || file[5] != 1) {
        res.error = QStringLiteral("it is not a 32-bit little-endian ELF file, as AVR programs are");
        return res;
    }
    // These are the standard ELF32 header offsets: e_machine at 18, e_entry at 24, e_phoff at 28,
    // e_phentsize at 42 and e_phnum at 44. All lie within the 52 bytes checked above.
    const quint16 machine = u16(file, 18);
    if (machine != EmAvr) {
        res.error = QStringLiteral("it is a program for another processor (ELF machine %1), not for an AVR").arg(machine);
        return res;
    }
    res.entry = u32(file, 24);
    const qint64 phoff = u32(file, 28);
    const qint64 phentsize = u16(file, 42);
    const qint64 phnum = u16(file, 44);
    if (phnum == 0) {
        res.error = QStringLiteral("it has no loadable segments");
        return res;
    }
    if (phentsize < ProgramHeaderSize) {
        res.error = QStringLiteral("its program headers are %1 bytes long, too short for ELF").arg(phentsize);
        return res;
    }
    // 64-bit sums: 32-bit offsets and sizes added together can pass 4 GiB.
    if (phoff + phentsize * phnum > file.size()) {
        res.error = QStringLiteral("the program header table lies beyond the end of the file (%1 bytes): the file is cut short")
                        .arg(file.size());
        return res;
    }
    QList<Segment> segments;
    qint64 flashEnd = 0, eepromEnd = 0;
    for (qint64 i = 0; i < phnum; ++i) {
        const qint64 h = phoff + i * phentsize;
        if (u32(file, h) != PtLoad)
            continue;
        const qint64 offset = u32(file, h + 4);
        // p_paddr, the load address, is used rather than p_vaddr at h + 8, so initialised .data is
        // taken from where it sits in flash.
        const qint64 address = u32(file, h + 12); // the load address: where the bytes are stored
        // p_filesz: only the bytes actually in the file.
        const qint64 size = u32(file, h + 16);
        if (size == 0)
            continue;
        if (offset + size > file.size()) {
            res.error = QStringLiteral("segment %1 (%2 bytes at file offset %3) lies beyond the end of the file: the file is cut short")
                            .arg(i).arg(size).arg(offset);
            return res;
        }
        Segment s{offset, address, size, false};
        if (address < DataSpaceBase) {
            if (address + size > MaxFlashBytes) {
                res.error = QStringLiteral("segment %1 reaches flash address 0x%2, beyond any AVR flash").arg(i).arg(address + size - 1, 0, 16);
                return res;
            }
            // flashEnd is bounded by MaxFlashBytes, so the int conversion when the image is built
            // stays in range.
            flashEnd = qMax(flashEnd, address + size);
        } else if (address >= EepromBase && address < EepromBase + MaxEepromBytes) {
            s.eeprom = true;
            // For example, a 16-byte segment at 0x810000 becomes EEPROM address 0 and sets
            // eepromEnd to 16.
            s.address -= EepromBase;
            if (s.address + size > MaxEepromBytes) {
                res.error = QStringLiteral("segment %1 reaches beyond any AVR EEPROM").arg(i);
                return res;
            }
            eepromEnd = qMax(eepromEnd, s.address + size);
        } else {
            // This also skips addresses from 0x800000 up to the EEPROM window.
            continue; // fuses, lock bits, signature: nothing a simulation loads
        }
        segments.append(s);
    }
    // A file with only EEPROM segments is refused here.
    if (flashEnd == 0) {
        res.error = QStringLiteral("it holds no code for the flash");
        return res;
    }
    // Gaps between segments stay 0xFF, the value of erased flash and EEPROM.
    res.flash = QByteArray(int(flashEnd), char(0xFF));
    if (eepromEnd > 0)
        res.eeprom = QByteArray(int(eepromEnd), char(0xFF));
    for (const Segment &s : segments) {
        QByteArray &target = s.eeprom ? res.eeprom : res.flash;
        // Segments are copied in header-table order, so where two overlap, the later one wins.
        target.replace(int(s.address), int(s.size), file.constData() + s.offset, int(s.size));
    }
    return res;
}

} // namespace ElfImage
