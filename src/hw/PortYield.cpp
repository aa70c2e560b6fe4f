/*
 * Builds and reads the one-line messages by which a job and a port's holder hand the port back and
 * forth. Every message starts with Tag. The builders pass free text through clean, which blanks
 * control bytes and shortens it. parse accepts a line only when it carries Tag, fits MaxLine and
 * has exactly the shape of one kind; any other line stays Invalid. LineReader sits in front of
 * parse: it cuts a connection's bytes at LF, carries an unfinished line over to the next feed, and
 * stops for good once a line outgrows MaxLine.
 */
#include "PortYield.h"

namespace PortYield {

namespace {
const QByteArray Tag = QByteArrayLiteral("TVY1 ");

// Names and reasons travel as printable text of one line: anything else would let a peer
// smuggle a second message or control bytes into what we print.
bool printable(const QString &text)
{
    // Looks at UTF-16 units one at a time, so isSurrogate refuses every character outside the
    // Basic Multilingual Plane, because such a character is stored as a surrogate pair.
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control || c.isNonCharacter()
            || c.isSurrogate())
            return false;
    }
    return true;
}

QString clean(const QString &text)
{
    QString out;
    for (const QChar c : text)
        out += (c.unicode() < 0x20 || c.unicode() == 0x7F) ? QLatin1Char(' ') : c;
    // Unlike printable, this replaces control bytes with a space instead of refusing the text, and
    // then cuts it to 128 UTF-16 units (MaxLine / 2).
    return out.left(MaxLine / 2);
}
} // namespace

Message parse(const QByteArray &raw)
{
    Message m;
    QByteArray line = raw;
    // LineReader has already taken the LF off, so only a CR before it is left to remove here.
    if (line.endsWith('\r'))
        line.chop(1);
    // m still has kind Invalid, so a line that is too long or has no tag gives an Invalid message.
    if (line.size() > MaxLine || !line.startsWith(Tag))
        return m;
    const QByteArray body = line.mid(Tag.size());
    // The word runs up to the first space and rest is everything after it; with no space at all,
    // rest is empty.
    const int space = body.indexOf(' ');
    const QByteArray word = space < 0 ? body : body.left(space);
    const QByteArray rest = space < 0 ? QByteArray() : body.mid(space + 1);
    bool utf8Ok = true;
    const QString restText = QString::fromUtf8(rest);
    // Bytes that are not valid UTF-8 decode to U+FFFD, which encodes back as EF BF BD, so a lone
    // 0xFF makes the round trip differ.
    if (restText.toUtf8() != rest)
        utf8Ok = false;
    // The three bare words must have no space at all, so "TVY1 DONE " with a trailing space is
    // Invalid.
    if (word == "YIELDED" && space < 0) {
        m.kind = Kind::Yielded;
    } else if (word == "DONE" && space < 0) {
        m.kind = Kind::Done;
    } else if (word == "BACK" && space < 0) {
        m.kind = Kind::Back;
    } else if (word == "DATA") {
        // "<ms> <hex>": digits, one space, an even number of lower-case hex digits, at most a chunk.
        const int gap = rest.indexOf(' ');
        const QByteArray timeText = gap < 0 ? QByteArray() : rest.left(gap);
        const QByteArray hex = gap < 0 ? QByteArray() : rest.mid(gap + 1);
        // "DATA 42 0a0d" gives time 42 and the bytes 0A 0D. At most 15 digits keeps toLongLong
        // inside qint64, and at most 200 hex digits means 100 bytes. Upper-case hex, an odd count
        // or an empty part all leave the message Invalid.
        bool ok = !timeText.isEmpty() && timeText.size() <= 15 && !hex.isEmpty() && hex.size() % 2 == 0
                  && hex.size() <= 2 * DataChunk;
        for (const char c : timeText)
            ok = ok && c >= '0' && c <= '9';
        for (const char c : hex)
            ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (ok) {
            m.kind = Kind::Data;
            m.time = timeText.toLongLong();
            m.bytes = QByteArray::fromHex(hex);
        }
    } else if (word == "REFUSED" && utf8Ok && printable(restText)) {
        // The reason may be empty: "TVY1 REFUSED" with no space is a Refused with empty text.
        m.kind = Kind::Refused;
        m.text = restText;
    } else if (word == "YIELD" && utf8Ok) {
        const int gap = rest.indexOf(' ');
        const QByteArray pidText = gap < 0 ? rest : rest.left(gap);
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        // Digits only: toLongLong also takes signs and spaces, which no sender writes.
        bool digits = !pidText.isEmpty() && pidText.size() <= 10;
        for (const char c : pidText)
            digits = digits && c >= '0' && c <= '9';
        const QString job = gap < 0 ? QString() : QString::fromUtf8(rest.mid(gap + 1));
        if (ok && digits && pid > 0 && !job.trimmed().isEmpty() && printable(job)) {
            m.kind = Kind::Yield;
            m.pid = pid;
            m.text = job;
        }
    }
    return m;
}

QByteArray yield(qint64 pid, const QString &job)
{
    return Tag + "YIELD " + QByteArray::number(pid) + ' ' + clean(job).toUtf8() + '\n';
}

QByteArray yielded() { return Tag + "YIELDED\n"; }

QByteArray refused(const QString &reason) { return Tag + "REFUSED " + clean(reason).toUtf8() + '\n'; }

QByteArray done() { return Tag + "DONE\n"; }

QByteArray data(const QByteArray &bytes, qint64 time)
{
    QByteArray out;
    // There is one line per DataChunk bytes, all with the same time: 250 bytes give lines of 100,
    // 100 and 50. A negative time is written as 0 so that parse's digits-only check accepts it.
    for (qsizetype at = 0; at < bytes.size(); at += DataChunk)
        out += Tag + "DATA " + QByteArray::number(qMax<qint64>(0, time)) + ' ' + bytes.mid(at, DataChunk).toHex() + '\n';
    return out;
}

QByteArray back() { return Tag + "BACK\n"; }

QString socketPathFor(const QString &lockFile)
{
    QString path = lockFile;
    // "ttyUSB0.lock" becomes "ttyUSB0.sock"; a name without ".lock" just gets ".sock" added to it.
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".sock");
}

QList<QByteArray> LineReader::feed(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    // Once overflowed, every later feed returns nothing, and the caller hangs up.
    if (m_overflow)
        return lines;
    qsizetype from = 0;
    for (;;) {
        const qsizetype lf = bytes.indexOf('\n', from);
        if (lf < 0)
            break;
        m_partial += bytes.mid(from, lf - from);
        // The check comes after the append, so a line of 256 bytes passes and one of 257
        // overflows. Lines already completed in this chunk are still returned.
        if (m_partial.size() > MaxLine) {
            m_overflow = true;
            return lines;
        }
        lines << m_partial;
        m_partial.clear();
        from = lf + 1;
    }
    m_partial += bytes.mid(from);
    // An unfinished tail is flagged before its LF ever arrives, so a peer cannot make the buffer
    // grow without limit.
    if (m_partial.size() > MaxLine)
        m_overflow = true;
    return lines;
}

} // namespace PortYield
