#include "HexImage.h"

#include <QList>

namespace HexImage {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool byteAt(const QByteArray &line, int pos, int *value)
{
    if (pos + 1 >= line.size())
        return false;
    const int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
    if (hi < 0 || lo < 0)
        return false;
    *value = hi * 16 + lo;
    return true;
}

struct Record {
    int type = 0;
    quint32 address = 0;
    QByteArray data;
};

// One record, which is the whole line: ":", count, address, type, data, checksum. Returns why
// the line is not a good record, or an empty text.
QString parse(const QByteArray &line, Record *r)
{
    if (!line.startsWith(':'))
        return QStringLiteral("does not begin with \":\"");
    int count, ah, al, type;
    if (!byteAt(line, 1, &count) || !byteAt(line, 3, &ah) || !byteAt(line, 5, &al) || !byteAt(line, 7, &type))
        return QStringLiteral("is not a HEX record");
    if (type > 5)
        return QStringLiteral("has record type %1, which Intel HEX does not know").arg(type);
    // A second record on the same line, or anything else after the checksum, is not ours to drop.
    const int length = 11 + 2 * count;
    if (line.size() < length)
        return QStringLiteral("is shorter than its byte count of %1 says").arg(count);
    if (line.size() > length)
        return QStringLiteral("goes on after the record's checksum");
    r->type = type;
    r->address = quint32(ah << 8 | al);
    int sum = count + ah + al + type;
    r->data.reserve(count);
    for (int i = 0; i <= count; ++i) { // the last byte is the checksum
        int b;
        if (!byteAt(line, 9 + 2 * i, &b))
            return QStringLiteral("holds a character that is not hexadecimal");
        if (i < count)
            r->data.append(char(b));
        sum += b;
    }
    if ((sum & 0xFF) != 0)
        return QStringLiteral("has a wrong checksum");
    const int wanted = (type == 2 || type == 4) ? 2 : (type == 3 || type == 5) ? 4 : -1;
    if (wanted >= 0 && count != wanted)
        return QStringLiteral("is an address record of %1 bytes instead of %2").arg(count).arg(wanted);
    return QString();
}

QList<QByteArray> splitLines(QByteArray t)
{
    // Old DOS tools end a text file with Ctrl-Z.
    while (t.endsWith('\x1A'))
        t.chop(1);
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    return t.split('\n');
}

} // namespace

Result decode(const QByteArray &text)
{
    Result res;
    const QList<QByteArray> lines = splitLines(text);
    struct Piece {
        qint64 at;
        QByteArray data;
    };
    QList<Piece> pieces;
    // 64 bits: an extended address near the top plus a record's offset and length passes 4 GiB.
    // A segment base and a linear base both count, added, as avr-objcopy reads a file that
    // mixes the two kinds of record: each record replaces only its own kind of base.
    qint64 segmentBase = 0, linearBase = 0;
    qint64 end = 0;
    bool ended = false;
    for (int i = 0; i < lines.size() && !ended; ++i) {
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty())
            continue;
        Record r;
        const QString why = parse(line, &r);
        if (!why.isEmpty()) {
            res.error = QStringLiteral("line %1 %2").arg(i + 1).arg(why);
            return res;
        }
        const auto word = [&r] { return qint64(quint8(r.data[0]) << 8 | quint8(r.data[1])); };
        switch (r.type) {
        case 0: {
            const qint64 at = linearBase + segmentBase + r.address;
            const qint64 recordEnd = at + r.data.size();
            if (recordEnd > MaxImageBytes) {
                res.error = QStringLiteral("line %1 reaches address 0x%2, beyond any AVR flash").arg(i + 1).arg(recordEnd - 1, 0, 16);
                return res;
            }
            if (!r.data.isEmpty()) {
                pieces.append({at, r.data});
                end = qMax(end, recordEnd);
            }
            break;
        }
        case 1:
            // Whatever follows the end record is not part of the image.
            ended = true;
            break;
        case 2:
            segmentBase = word() << 4;
            break;
        case 4:
            linearBase = word() << 16;
            break;
        default: // start addresses mean nothing to a bootloader
            break;
        }
    }
    if (!ended) {
        res.error = QStringLiteral("the HEX file has no end record");
        return res;
    }
    if (end == 0) {
        res.error = QStringLiteral("the HEX file holds no data");
        return res;
    }
    QByteArray image(int(end), char(0xFF));
    QByteArray written(int(end), 0);
    for (const Piece &p : pieces) {
        for (int i = 0; i < p.data.size(); ++i) {
            const int a = int(p.at) + i;
            if (written[a] && image[a] != p.data[i]) {
                res.error = QStringLiteral("records overlap at address 0x%1").arg(a, 0, 16);
                return res;
            }
            image[a] = p.data[i];
            written[a] = 1;
        }
        if (res.firstAddress < 0 || p.at < res.firstAddress)
            res.firstAddress = int(p.at);
    }
    res.bytes = image;
    return res;
}

Result fromBinary(const QByteArray &bytes)
{
    Result res;
    if (bytes.isEmpty())
        res.error = QStringLiteral("the file is empty");
    else if (bytes.size() > MaxImageBytes)
        res.error = QStringLiteral("the file holds %1 bytes, more than any AVR flash").arg(bytes.size());
    else
        res.bytes = bytes;
    return res;
}

QByteArray toHexText(const QByteArray &bytes)
{
    return bytes.toHex().toUpper();
}

QByteArray fromHexText(const QByteArray &hex)
{
    QByteArray out;
    out.reserve(hex.size() / 2);
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

} // namespace HexImage
