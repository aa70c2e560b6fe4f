#pragma once

#include <QByteArray>
#include <QList>

// The gdb remote serial protocol as the simulator's debugger port speaks it, without sockets
// and without simavr: the framing of what gdb sends, and the answers to its packets against a
// chip seen through GdbTarget. Everything here takes bytes from outside: nothing in it may
// trust a length, a number or a checksum it is given.

// Splits what gdb sends into packets ("$data#cs"), acknowledgements and Ctrl-C.
class GdbPacketReader
{
public:
    // gdb is told (qSupported) that a packet holds at most this many bytes.
    static constexpr int MaxPacket = 4096;

    struct Event {
        enum Kind { Packet, Ack, Nak, Interrupt, Bad };
        Kind kind = Packet;
        QByteArray data; // Packet: the payload, escapes left in (only X carries binary data)
    };
    // Takes the next bytes, as they come (a packet may be split anywhere); appends what they completed.
    void feed(const char *bytes, qsizetype size, QList<Event> *out);

private:
    enum class Where { Outside, Payload, Sum1, Sum2 };
    Where m_where = Where::Outside;
    QByteArray m_payload;
    quint8 m_sum = 0;
    int m_given = 0;
    bool m_tooLong = false;
};

// A whole packet for the wire: "$" + payload (with $ # } * escaped) + "#" + checksum.
QByteArray gdbFrame(const QByteArray &payload);

// The chip as the debugger sees it. Addresses use avr-gdb's map: flash from 0, SRAM (the data
// space, registers and I/O included) from 0x800000, EEPROM from 0x810000.
class GdbTarget
{
public:
    // r0..r31, SREG, SPL, SPH, then PC as 4 bytes (byte address, little-endian): avr-gdb's layout.
    static constexpr int RegisterBytes = 32 + 1 + 2 + 4;
    enum BreakKind { Software = 0, Hardware = 1, WriteWatch = 2, ReadWatch = 3, AccessWatch = 4 };

    virtual ~GdbTarget() = default;
    virtual QByteArray registers() = 0;
    virtual void setRegisters(const QByteArray &bytes) = 0; // RegisterBytes long
    // False when any part of the range lies outside the chip's memories.
    virtual bool readMemory(quint32 address, quint32 length, QByteArray *out) = 0;
    virtual bool writeMemory(quint32 address, const QByteArray &bytes) = 0;
    // False when the kind is not supported or the address lies outside what it can watch.
    virtual bool setBreak(BreakKind kind, quint32 address, quint32 length, bool on) = 0;
};

// Answers gdb's packets. Orders that move the chip (continue, step) and the end of the session
// are returned for the run loop to carry out; their stop reply comes later, from it.
class GdbCommands
{
public:
    enum class Order { None, Continue, Step, Detach };
    struct Answer {
        bool reply = true;  // false: nothing now (the stop reply follows the order)
        QByteArray payload; // empty with reply: "not supported", as the protocol says
        Order order = Order::None;
    };
    // The largest memory read answered in one reply (gdb asks again for the rest).
    static constexpr quint32 MaxRead = (GdbPacketReader::MaxPacket - 16) / 2;

    Answer handle(const QByteArray &packet, GdbTarget &target);
    // The reply that says why the chip stands: "S05" for a break or step, "S02" after Ctrl-C,
    // "T05watch:ADDR;" when a watched SRAM byte was written.
    static QByteArray stopReply(int signal, qint64 watchAddress = -1);

private:
    Answer memoryRead(const QByteArray &args, GdbTarget &target);
    Answer memoryWrite(const QByteArray &args, bool binary, GdbTarget &target);
    Answer breakpoint(const QByteArray &args, bool on, GdbTarget &target);
    Answer resume(const QByteArray &args, Order order, GdbTarget &target);
};
