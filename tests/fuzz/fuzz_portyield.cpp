// What a peer on a port's yield socket can send: a job asking the monitor for the port, or a
// holder answering a job. The input is the byte stream; its first byte cuts it into two reads,
// as a socket may deliver it.
#include "FuzzCheck.h"
#include "PortYield.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray in(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const int cut = int(data[0]) % (in.size() + 1);
    PortYield::LineReader reader;
    QList<QByteArray> lines = reader.feed(in.left(cut));
    lines += reader.feed(in.mid(cut));
    for (const QByteArray &line : lines) {
        FUZZ_CHECK(line.size() <= PortYield::MaxLine);
        FUZZ_CHECK(!line.contains('\n'));
        const PortYield::Message m = PortYield::parse(line);
        switch (m.kind) {
        case PortYield::Kind::Yield: {
            FUZZ_CHECK(m.pid > 0 && !m.text.trimmed().isEmpty());
            // A job's name is printed in the monitor's status line: one line, no control bytes.
            for (const QChar c : m.text)
                FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
            // What we would send for the same request reads back the same.
            const PortYield::Message again = PortYield::parse(PortYield::yield(m.pid, m.text).chopped(1));
            FUZZ_CHECK(again.kind == PortYield::Kind::Yield && again.pid == m.pid);
            break;
        }
        case PortYield::Kind::Data: {
            // Bytes handed on with the port: never more than one chunk a line, and what we would
            // send for them reads back the same.
            FUZZ_CHECK(!m.bytes.isEmpty() && m.bytes.size() <= PortYield::DataChunk && m.time >= 0);
            const PortYield::Message again = PortYield::parse(PortYield::data(m.bytes, m.time).chopped(1));
            FUZZ_CHECK(again.kind == PortYield::Kind::Data && again.bytes == m.bytes && again.time == m.time);
            break;
        }
        case PortYield::Kind::Refused:
            for (const QChar c : m.text)
                FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
            break;
        default:
            break;
        }
    }
    return 0;
}
