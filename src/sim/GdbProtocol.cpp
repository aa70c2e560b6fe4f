/*
 * Turns the bytes gdb sends into packets and answers them. GdbPacketReader::feed is a
 * byte-at-a-time state machine whose state survives between calls, so a packet split across reads
 * is still put together; it yields Packet, Ack, Nak, Interrupt or Bad events. GdbCommands::handle
 * picks a command by the packet's first letter, parses the hex arguments with the helpers here,
 * and reads or changes the chip only through GdbTarget. Answers are bare payloads that gdbFrame
 * escapes and checksums for the wire; continue, step and detach come back as orders, and the
 * caller sends their stop reply later.
 */
#include "GdbProtocol.h"

namespace {

// Gives the value of one hex digit in either case, or -1 for any other character, which every
// caller treats as a refusal.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A number gdb wrote in hexadecimal: at least one digit, nothing else, fitting 32 bits.
bool parseHex(const QByteArray &text, quint32 *out)
{
    // Eight digits at most, so the shift below never loses a bit: "1a0" gives 0x1a0 = 416, while
    // "" or "1g" are refused.
    if (text.isEmpty() || text.size() > 8)
        return false;
    quint32 v = 0;
    for (const char c : text) {
        const int d = hexValue(c);
        if (d < 0)
            return false;
        v = v << 4 | quint32(d);
    }
    *out = v;
    return true;
}

// Decodes pairs of digits into bytes, so "0aff" gives 0x0a, 0xff; an odd count is refused. Empty
// text succeeds with no bytes, so callers that need data check the size themselves.
bool parseHexBytes(const QByteArray &text, QByteArray *out)
{
    if (text.size() % 2)
        return false;
    out->resize(text.size() / 2);
    for (qsizetype i = 0; i < out->size(); ++i) {
        const int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        (*out)[i] = char(hi << 4 | lo);
    }
    return true;
}

// "ADDR,LENGTH" as m, M, X and Z write them.
bool parseRange(const QByteArray &text, quint32 *address, quint32 *length)
{
    // The comma needs at least one digit before it: "800100,4" gives address 0x800100 and length
    // 4, while ",4" or "800100" are refused.
    const qsizetype comma = text.indexOf(',');
    return comma > 0 && parseHex(text.left(comma), address) && parseHex(text.mid(comma + 1), length);
}

// Where register n lies in the block of GdbTarget::registers(), and how long it is.
bool registerSlot(quint32 n, int *offset, int *size)
{
    // Numbers 0..31 are r0..r31 and 32 is SREG, one byte each at its own offset; 33 is SP at
    // offsets 33..34 and 34 is PC at 35..38, which fills all 39 bytes. Higher numbers are refused.
    if (n <= 32) {
        *offset = int(n);
        *size = 1;
    } else if (n == 33) {
        *offset = 33;
        *size = 2;
    } else if (n == 34) {
        *offset = 35;
        *size = 4;
    } else {
        return false;
    }
    return true;
}

GdbCommands::Answer reply(const QByteArray &payload)
{
    GdbCommands::Answer a;
    a.payload = payload;
    return a;
}

// E01 answers arguments that do not parse or do not fit; E0E answers a range the target refuses.
const QByteArray BadArguments = QByteArrayLiteral("E01");
const QByteArray BadAddress = QByteArrayLiteral("E0E");

} // namespace

void GdbPacketReader::feed(const char *bytes, qsizetype size, QList<Event> *out)
{
    // Each byte moves the state machine one step, and because the members keep their state, a
    // packet may arrive in any number of pieces.
    for (qsizetype i = 0; i < size; ++i) {
        const char c = bytes[i];
        switch (m_where) {
        case Where::Outside:
            if (c == '$') {
                m_where = Where::Payload;
                m_payload.clear();
                m_sum = 0;
                m_tooLong = false;
            } else if (c == '+') {
                out->append(Event{Event::Ack, {}});
            } else if (c == '-') {
                out->append(Event{Event::Nak, {}});
            } else if (c == '\x03') {
                out->append(Event{Event::Interrupt, {}});
            }
            // Anything else between packets is line noise: the protocol skips it.
            break;
        case Where::Payload:
            if (c == '#') {
                m_where = Where::Sum1;
            } else if (c == '$') {
                // The end of the last packet was lost; this one starts afresh.
                out->append(Event{Event::Bad, {}});
                m_payload.clear();
                m_sum = 0;
                m_tooLong = false;
            } else {
                // The checksum counts every byte modulo 256, even those past MaxPacket, so an
                // overlong packet is still read up to its '#' and the stream stays in step.
                m_sum = quint8(m_sum + quint8(c));
                if (m_payload.size() < MaxPacket)
                    m_payload.append(c);
                else
                    m_tooLong = true;
            }
            break;
        case Where::Sum1:
        case Where::Sum2: {
            // Example: for "$g#67", 'g' is 0x67, so the sum is 0x67; '6' is kept as m_given, '7'
            // completes 0x67, and "g" goes out as a Packet.
            const int d = hexValue(c);
            if (d < 0) {
                out->append(Event{Event::Bad, {}});
                m_where = Where::Outside;
                // A '$' where a checksum digit belongs ends the broken packet and also starts the
                // next one.
                if (c == '$')
                    --i; // read again as the start of the next packet
                break;
            }
            if (m_where == Where::Sum1) {
                m_given = d;
                m_where = Where::Sum2;
                break;
            }
            m_where = Where::Outside;
            // A mismatch or an overlong payload is reported Bad, which the stub answers with '-'
            // so that gdb resends.
            if (m_tooLong || quint8(m_given << 4 | d) != m_sum)
                out->append(Event{Event::Bad, {}});
            else
                out->append(Event{Event::Packet, m_payload});
            m_payload.clear();
            break;
        }
        }
    }
}

// Each of '$', '#', '}' and '*' becomes '}' followed by the byte XOR 0x20, and the escaped body
// gets a checksum of two lowercase digits: "OK" sums 0x4f + 0x4b = 0x9a and is framed "$OK#9a".
QByteArray gdbFrame(const QByteArray &payload)
{
    QByteArray body;
    body.reserve(payload.size() + 8);
    for (const char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            body.append('}');
            body.append(char(c ^ 0x20));
        } else {
            body.append(c);
        }
    }
    quint8 sum = 0;
    for (const char c : body)
        sum = quint8(sum + quint8(c));
    static const char digits[] = "0123456789abcdef";
    return '$' + body + '#' + digits[sum >> 4] + digits[sum & 15];
}

QByteArray GdbCommands::stopReply(int signal, qint64 watchAddress)
{
    // The signal always takes two hex digits, so 5 gives "05"; with a watch at 0x800100 the reply
    // is "T05watch:800100;".
    const QByteArray sig = QByteArray::number(signal & 0xff, 16).rightJustified(2, '0');
    if (watchAddress < 0)
        return 'S' + sig;
    return 'T' + sig + "watch:" + QByteArray::number(watchAddress, 16) + ';';
}

GdbCommands::Answer GdbCommands::handle(const QByteArray &packet, GdbTarget &target)
{
    // An empty packet gets the empty reply, which gdb reads as not supported. args is everything
    // after the command letter.
    if (packet.isEmpty())
        return reply({});
    const QByteArray args = packet.mid(1);
    switch (packet[0]) {
    case '?':
        return reply(stopReply(5));
    case 'g':
        return reply(target.registers().toHex());
    case 'G': {
        QByteArray bytes;
        // The block must hold between one byte and RegisterBytes.
        if (!parseHexBytes(args, &bytes) || bytes.isEmpty() || bytes.size() > GdbTarget::RegisterBytes)
            return reply(BadArguments);
        // A shorter block sets the first registers and leaves the rest as they are.
        QByteArray regs = target.registers();
        regs.replace(0, bytes.size(), bytes);
        target.setRegisters(regs);
        return reply("OK");
    }
    case 'p': {
        quint32 n = 0;
        int offset = 0, size = 0;
        // "p22" asks for register 0x22 = 34, the PC, which is sent as four bytes from offset 35,
        // little-endian, in hex.
        if (!parseHex(args, &n) || !registerSlot(n, &offset, &size))
            return reply(BadArguments);
        return reply(target.registers().mid(offset, size).toHex());
    }
    case 'P': {
        const qsizetype eq = args.indexOf('=');
        quint32 n = 0;
        int offset = 0, size = 0;
        QByteArray value;
        // "P20=5f" sets register 0x20 (SREG) to 0x5f. The value must be exactly the slot's size,
        // so SP takes four hex digits and PC eight.
        if (eq <= 0 || !parseHex(args.left(eq), &n) || !registerSlot(n, &offset, &size) || !parseHexBytes(args.mid(eq + 1), &value)
            || value.size() != size)
            return reply(BadArguments);
        QByteArray regs = target.registers();
        regs.replace(offset, size, value);
        target.setRegisters(regs);
        return reply("OK");
    }
    case 'm':
        return memoryRead(args, target);
    case 'M':
        return memoryWrite(args, false, target);
    case 'X':
        return memoryWrite(args, true, target);
    case 'Z':
        return breakpoint(args, true, target);
    case 'z':
        return breakpoint(args, false, target);
    case 'c':
        return resume(args, Order::Continue, target);
    case 's':
        return resume(args, Order::Step, target);
    case 'C':
    case 'S': {
        // The signal to deliver means nothing to a chip: continue or step from where it says.
        const qsizetype semi = args.indexOf(';');
        // "C05;1a0" resumes from 0x1a0; with no ';' the chip resumes from its current PC.
        return resume(semi < 0 ? QByteArray() : args.mid(semi + 1), packet[0] == 'C' ? Order::Continue : Order::Step, target);
    }
    case 'D': {
        Answer a = reply("OK");
        a.order = Order::Detach;
        return a;
    }
    case 'k': {
        // Kill sends no reply and ends the session the way a detach does.
        Answer a;
        a.reply = false;
        a.order = Order::Detach;
        return a;
    }
    // There is one thread only, so selecting a thread always succeeds.
    case 'H':
    case 'T':
        return reply("OK");
    case 'q':
        // Announces MaxPacket in hex as "PacketSize=1000"; the thread queries describe a single
        // thread with id 1.
        if (packet.startsWith("qSupported"))
            return reply("PacketSize=" + QByteArray::number(GdbPacketReader::MaxPacket, 16));
        if (packet == "qAttached")
            return reply("1");
        if (packet == "qC")
            return reply("QC1");
        if (packet == "qfThreadInfo")
            return reply("m1");
        if (packet == "qsThreadInfo")
            return reply("l");
        return reply({});
    case 'v':
        if (packet == "vKill" || packet.startsWith("vKill;")) {
            Answer a = reply("OK");
            a.order = Order::Detach;
            return a;
        }
        return reply({});
    default:
        return reply({});
    }
}

GdbCommands::Answer GdbCommands::memoryRead(const QByteArray &args, GdbTarget &target)
{
    quint32 address = 0, length = 0;
    if (!parseRange(args, &address, &length))
        return reply(BadArguments);
    QByteArray bytes;
    // At most MaxRead = (4096 - 16) / 2 = 2040 bytes are read, and their 4080 hex digits fit in
    // one packet.
    if (!target.readMemory(address, qMin(length, MaxRead), &bytes))
        return reply(BadAddress);
    return reply(bytes.toHex());
}

GdbCommands::Answer GdbCommands::memoryWrite(const QByteArray &args, bool binary, GdbTarget &target)
{
    const qsizetype colon = args.indexOf(':');
    quint32 address = 0, length = 0;
    if (colon < 0 || !parseRange(args.left(colon), &address, &length))
        return reply(BadArguments);
    const QByteArray data = args.mid(colon + 1);
    QByteArray bytes;
    if (binary) {
        bytes.reserve(data.size());
        for (qsizetype i = 0; i < data.size(); ++i) {
            // Inside binary data '}' escapes the next byte, so "}]" decodes to ']' ^ 0x20 = '}'. A
            // '}' at the very end has nothing to escape and is refused.
            if (data[i] != '}') {
                bytes.append(data[i]);
            } else if (i + 1 < data.size()) {
                bytes.append(char(data[++i] ^ 0x20));
            } else {
                return reply(BadArguments);
            }
        }
    } else if (!parseHexBytes(data, &bytes)) {
        return reply(BadArguments);
    }
    if (quint32(bytes.size()) != length)
        return reply(BadArguments);
    // gdb probes with "X addr,0:" whether binary writes work.
    if (length == 0)
        return reply("OK");
    return reply(target.writeMemory(address, bytes) ? QByteArrayLiteral("OK") : BadAddress);
}

GdbCommands::Answer GdbCommands::breakpoint(const QByteArray &args, bool on, GdbTarget &target)
{
    // Takes fields such as "2,800100,1"; anything after a ';' in the third field is cut off and
    // ignored.
    const QList<QByteArray> f = args.split(',');
    quint32 kind = 0, address = 0, length = 0;
    if (f.size() < 3 || !parseHex(f[0], &kind) || !parseHex(f[1], &address) || !parseHex(f[2].split(';').first(), &length))
        return reply(BadArguments);
    // Read and access watchpoints would cost a look at every load: not offered.
    if (kind >= GdbTarget::ReadWatch)
        return reply({});
    // Only kinds 0 to 2 get this far; if the target refuses the address, the answer is E0E.
    if (!target.setBreak(GdbTarget::BreakKind(kind), address, length, on))
        return reply(BadAddress);
    return reply("OK");
}

GdbCommands::Answer GdbCommands::resume(const QByteArray &args, Order order, GdbTarget &target)
{
    // An optional address sets the PC first, written into bytes 35..38 little-endian, so 0x1a0
    // becomes a0 01 00 00.
    if (!args.isEmpty()) {
        quint32 pc = 0;
        if (!parseHex(args, &pc))
            return reply(BadArguments);
        QByteArray regs = target.registers();
        for (int i = 0; i < 4; ++i)
            regs[35 + i] = char(pc >> (8 * i));
        target.setRegisters(regs);
    }
    // Nothing is sent now: the run loop sends the stop reply once the chip stands again.
    Answer a;
    a.reply = false;
    a.order = order;
    return a;
}
