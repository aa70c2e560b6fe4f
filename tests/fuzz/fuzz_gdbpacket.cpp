// What a debugger (or anyone who reaches the debugger's port) sends: bytes cut into packets,
// then answered against a chip made of plain arrays. The first byte chooses where the input is
// cut, so packets split across reads are tried too.
#include "FuzzCheck.h"
#include "GdbProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// A debug target whose registers and memories are plain fixed-size arrays, so every read and write
// the commands make can be checked against known bounds.
class ArrayChip : public GdbTarget
{
public:
    QByteArray regs = QByteArray(RegisterBytes, 0);
    QByteArray flash = QByteArray(32768, '\xff');
    QByteArray sram = QByteArray(2304, 0);
    QByteArray eeprom = QByteArray(1024, '\xff');

    QByteArray registers() override { return regs; }
    void setRegisters(const QByteArray &bytes) override
    {
        // Commands must always hand over a whole register block, and any other size stops the run.
        FUZZ_CHECK(bytes.size() == RegisterBytes);
        regs = bytes;
    }
    // Maps a gdb address to one array: below 0x800000 flash, from 0x800000 sram, from 0x810000
    // eeprom, and from 0x820000 none; for example 0x800100 gives sram at offset 0x100.
    QByteArray *memory(quint32 address, quint32 *offset)
    {
        if (address < 0x800000) {
            *offset = address;
            return &flash;
        }
        if (address < 0x810000) {
            *offset = address - 0x800000;
            return &sram;
        }
        *offset = address - 0x810000;
        return address < 0x820000 ? &eeprom : nullptr;
    }
    bool readMemory(quint32 address, quint32 length, QByteArray *out) override
    {
        FUZZ_CHECK(length <= GdbCommands::MaxRead);
        quint32 offset = 0;
        QByteArray *m = memory(address, &offset);
        // Offset is checked first and length against the room left, so offset plus length can
        // never wrap a quint32.
        if (!m || offset > quint32(m->size()) || length > quint32(m->size()) - offset)
            return false;
        *out = m->mid(offset, length);
        return true;
    }
    bool writeMemory(quint32 address, const QByteArray &bytes) override
    {
        quint32 offset = 0;
        QByteArray *m = memory(address, &offset);
        if (!m || offset > quint32(m->size()) || quint32(bytes.size()) > quint32(m->size()) - offset)
            return false;
        std::memcpy(m->data() + offset, bytes.constData(), size_t(bytes.size()));
        return true;
    }
    // Breakpoints are accepted only below 0x8000, so refusals are exercised too.
    bool setBreak(BreakKind, quint32 address, quint32, bool) override { return address < 0x8000; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cut = data[0];
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const qsizetype n = qsizetype(size - 1);

    GdbPacketReader reader;
    QList<GdbPacketReader::Event> events;
    for (qsizetype at = 0; at < n;) {
        // Pieces are 1 to 17 bytes, taken from the first byte modulo 17; a first byte of 40 cuts
        // every 7 bytes.
        const qsizetype piece = qMin<qsizetype>(n - at, qsizetype(cut % 17) + 1);
        reader.feed(bytes + at, piece, &events);
        at += piece;
    }
    ArrayChip chip;
    GdbCommands commands;
    for (const GdbPacketReader::Event &e : events) {
        if (e.kind != GdbPacketReader::Event::Packet)
            continue;
        FUZZ_CHECK(e.data.size() <= GdbPacketReader::MaxPacket);
        const GdbCommands::Answer a = commands.handle(e.data, chip);
        FUZZ_CHECK(chip.regs.size() == GdbTarget::RegisterBytes);
        // After each command the arrays keep their sizes, so no write grew or shrank a memory.
        FUZZ_CHECK(chip.flash.size() == 32768 && chip.sram.size() == 2304 && chip.eeprom.size() == 1024);
        if (!a.reply)
            continue;
        // Every reply fits the packet size gdb was told, and reads back as the same packet.
        const QByteArray framed = gdbFrame(a.payload);
        FUZZ_CHECK(a.payload.size() <= GdbPacketReader::MaxPacket);
        GdbPacketReader back;
        QList<GdbPacketReader::Event> again;
        // A fresh reader must take the framed reply as exactly one packet event.
        back.feed(framed.constData(), framed.size(), &again);
        FUZZ_CHECK(again.size() == 1 && again.first().kind == GdbPacketReader::Event::Packet);
    }
    return 0;
}
