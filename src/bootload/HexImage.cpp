/*
 * Turns Intel HEX text or a raw binary file into a flash image, and converts bytes to and from
 * plain hex text. decode splits the text into lines, parses each one into a checked record,
 * follows the base address set by type 2 and type 4 records, and collects the data pieces. Only
 * after every line is parsed does it reject bad lines, a missing or repeated end record, or an
 * image past MaxImageBytes. It then lays the pieces into a buffer that starts as all 0xFF.
 */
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
    // Both hex digits of the pair must lie inside the line, so a line cut short fails here.
    if (pos + 1 >= line.size())
        return false;
    const int hi = hexDigit(line[pos]), lo = hexDigit(line[pos + 1]);
    if (hi < 0 || lo < 0)
        return false;
    *value = hi * 16 + lo;
    return true;
}

struct Record {
    int code = 0; // 0 good, 1 end, 252 bad field or short, 253 checksum, 254 type, 255 no colon
    int type = 0;
    quint32 address = 0;
    QByteArray data;
};

Record parse(const QByteArray &line)
{
    Record r;
    if (!line.startsWith(':')) {
        r.code = 255;
        return r;
    }
    int count, ah, al, type;
    // Fixed header after the colon: count at 1, address at 3 and 5, type at 7, each as two hex
    // digits; data starts at 9.
    if (!byteAt(line, 1, &count) || !byteAt(line, 3, &ah) || !byteAt(line, 5, &al) || !byteAt(line, 7, &type)) {
        r.code = 252;
        return r;
    }
    // Types above 5 are refused; accepted types other than 0, 2 and 4 pass parsing, but decode
    // uses nothing from them.
    if (type > 5) {
        r.code = 254;
        return r;
    }
    r.type = type;
    r.address = quint32(ah << 8 | al);
    int sum = count + ah + al + type;
    // An end record's checksum sits right after the type, whatever its count says.
    const int dataBytes = type == 1 ? 0 : count;
    for (int i = 0; i < dataBytes; ++i) {
        int b;
        if (!byteAt(line, 9 + 2 * i, &b)) {
            r.code = 252;
            return r;
        }
        r.data.append(char(b));
        sum += b;
    }
    int check;
    if (!byteAt(line, 9 + 2 * dataBytes, &check)) {
        r.code = 252;
        return r;
    }
    // All bytes from count to checksum must add to 0 modulo 256. For example, count 0x01, address
    // 0x0000, type 0 and data 0x3C need checksum 0xC3.
    if (((sum + check) & 0xFF) != 0) {
        r.code = 253;
        return r;
    }
    r.code = type == 1 ? 1 : 0;
    return r;
}

QList<QByteArray> splitLines(const QByteArray &text)
{
    QByteArray t = text;
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    QList<QByteArray> lines = t.split('\n');
    // The line end of the last line does not start another line.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

Result decode(const QByteArray &text)
{
    Result res;
    const QList<QByteArray> lines = splitLines(text);
    struct Piece {
        quint32 at;
        QByteArray data;
    };
    QList<Piece> pieces;
    long long codeSum = 0;
    int firstBad = -1;
    quint32 base = 0;
    quint32 end = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const Record r = parse(line);
        // Codes are summed, so after the loop 0 means no end record and 2 or more means repeated
        // ones; bad codes also set firstBad, which is reported first.
        codeSum += r.code;
        if (r.code > 1 && firstBad < 0)
            firstBad = i;
        if (r.code != 0)
            continue;
        // Type 2 shifts its value left by 4 (0x1000 gives base 0x10000), type 4 by 16 (0x0001
        // gives base 0x10000); each data address is added to the latest base.
        if (r.type == 2 && r.data.size() == 2)
            base = quint32((quint8(r.data[0]) << 8 | quint8(r.data[1])) << 4);
        else if (r.type == 4 && r.data.size() == 2)
            base = quint32(quint8(r.data[0]) << 8 | quint8(r.data[1])) << 16;
        else if (r.type == 0 && !r.data.isEmpty()) {
            const quint32 at = base + r.address;
            pieces.append({at, r.data});
            end = qMax(end, at + quint32(r.data.size()));
        }
    }
    if (firstBad >= 0) {
        res.error = QStringLiteral("line %1 is not a good HEX record").arg(firstBad + 1);
        return res;
    }
    if (codeSum != 1) {
        res.error = codeSum == 0 ? QStringLiteral("the HEX file has no end record")
                                 : QStringLiteral("the HEX file has more than one end record");
        return res;
    }
    if (end > quint32(MaxImageBytes)) {
        res.error = QStringLiteral("the image reaches address 0x%1, beyond any AVR flash").arg(end, 0, 16);
        return res;
    }
    // Bytes that no record fills stay 0xFF, as erased flash reads; written marks each byte already
    // placed.
    QByteArray image(int(end), char(0xFF));
    QByteArray written(int(end), 0);
    for (const Piece &p : pieces) {
        for (int i = 0; i < p.data.size(); ++i) {
            const int a = int(p.at) + i;
            // Two records may write the same address only if they give it the same value.
            if (written[a] && image[a] != p.data[i]) {
                res.error = QStringLiteral("records overlap at address 0x%1").arg(a, 0, 16);
                return res;
            }
            image[a] = p.data[i];
            written[a] = 1;
        }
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
    // Pairs are read until a non-hex character; an odd trailing digit is ignored.
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out.append(char(hi * 16 + lo));
    }
    return out;
}

} // namespace HexImage
