/*
 * Reads the bootloader's information reply under a framing of start and stop marks and an optional
 * hidden marker, and formats numbers for the console. BootFraming holds the default marks or an
 * owner header's. checkShape judges whether a reply arrived whole. handleReply takes the worker's
 * page size and address from it, using the owner header's where set, and parseForClient reads the
 * same text the client's way.
 */
#include "BootTypes.h"

#include "CheckedProtocol.h"

#include <QStringList>

BootFraming BootFraming::fromOwnerHeader(const QString &header)
{
    BootFraming f;
    // An empty header keeps the default marks and bOwnHeader false.
    if (header.isEmpty())
        return f;
    const QStringList parts = header.split(QLatin1Char(','));
    // Only blanks and control characters are trimmed: a hidden marker may well be another kind
    // of space (the "Quorvix" board's is a no-break space), which QString::trimmed() would eat.
    auto part = [&parts](int i) { return i < parts.size() ? BootReply::trimBlanks(parts[i]) : QString(); };
    f.hinfo = part(0);
    f.hstart = part(1);
    f.hstop = part(2);
    f.hpage = part(3);
    f.hadr = part(4);
    f.hhidden = part(5);
    // Any non-empty header counts as the owner's, even with fewer than six fields: the missing
    // ones, start and stop included, become empty.
    f.bOwnHeader = true;
    return f;
}

namespace BootReply {

QString trimBlanks(const QString &text)
{
    int from = 0, to = int(text.size());
    // Every code unit up to 0x20 counts as blank, so CR and LF go as well as spaces.
    while (from < to && text.at(from).unicode() <= 0x20)
        ++from;
    while (to > from && text.at(to - 1).unicode() <= 0x20)
        --to;
    return text.mid(from, to - from);
}

QStringList fields(const QString &reply, const QString &start)
{
    QString r = reply;
    r.remove(QLatin1Char('('));
    r.remove(QLatin1Char(')'));
    // Without a start mark, or when it is not found, the whole reply is split; padding to five
    // lets callers index 0 to 4 unchecked.
    if (!start.isEmpty()) {
        const int at = r.indexOf(start);
        if (at >= 0)
            r = r.mid(at + start.size());
    }
    QStringList out = r.split(QLatin1Char(','));
    for (QString &f : out)
        f = f.trimmed();
    while (out.size() < 5)
        out.append(QString());
    return out;
}

TBLSINFO parseForClient(const QString &reply, const QString &start)
{
    // The client splits off the text up to the first start mark without removing parentheses.
    QString r = reply;
    // Parentheses stay here, so a page field "(128" fails toInt and falls back to 128.
    const int at = start.isEmpty() ? -1 : r.indexOf(start);
    if (at >= 0)
        r = r.mid(at + start.size());
    QStringList f = r.split(QLatin1Char(','));
    for (QString &s : f)
        s = s.trimmed();
    while (f.size() < 5)
        f.append(QString());
    TBLSINFO info;
    bool ok = false;
    info.PageSize = f[0].toInt(&ok);
    if (!ok)
        info.PageSize = 128;
    info.BLSAddress = f[1];
    info.Microcontroller = f[2];
    info.F_CPU = f[3];
    info.BLSVer = f[4];
    return info;
}

QString handleReply(const QString &raw, const BootFraming &framing, TBLSINFO *info, int *pageSize)
{
    // The hidden marker may sit at either end of the reply.
    QString reply = trimBlanks(raw);
    *pageSize = 0;
    if (reply.isEmpty())
        return QString();
    // An owner reply lacking its hidden marker is emptied, so chip, clock and version come out
    // empty and so does the returned text.
    if (framing.bOwnHeader && !framing.hhidden.isEmpty() && !reply.contains(framing.hhidden))
        reply.clear();
    const QString kept = reply;
    const QStringList f = fields(reply, framing.hstart);
    bool ok = false;
    int page = f[0].toInt(&ok);
    if (!ok)
        page = -1;
    QString address = f[1];
    if (framing.bOwnHeader) {
        page = framing.hpage.toInt(&ok);
        if (!ok)
            page = -1;
        address = framing.hadr;
    }
    // No number at all gives *pageSize -1 and leaves *info untouched; a page of 0 goes on and ends
    // as *pageSize 0.
    if (page < 0) {
        *pageSize = page;
        return QString();
    }
    quint32 bootStart = 0;
    // Page 128 at "0x7800" fits; 96 is no power of two, and 512 at "256" lies above the section,
    // so *pageSize is 0 while info->PageSize keeps the reported value.
    const bool pageFits = page > 0 && page <= MaxPageSize && (page & (page - 1)) == 0
                          && (!parseAddress(address, &bootStart) || quint32(page) <= bootStart);
    *pageSize = pageFits ? page : 0;
    info->PageSize = page;
    info->BLSAddress = address;
    info->Microcontroller = f[2];
    info->F_CPU = f[3];
    info->BLSVer = f[4];
    return kept;
}

ReplyShape checkShape(const QString &raw, bool terminated, const BootFraming &framing)
{
    const QString reply = trimBlanks(raw);
    if (reply.isEmpty())
        return ReplyShape::Empty;
    if (!terminated)
        return ReplyShape::Incomplete;
    // An owner's framing replaces the page size and address and may hide a marker: its replies
    // are the owner's business beyond arriving whole.
    if (framing.bOwnHeader)
        return ReplyShape::Good;
    // Without the start mark, or with a damaged one, the fields cannot be known to be in place.
    if (framing.hstart.isEmpty() || !reply.contains(framing.hstart))
        return ReplyShape::Incomplete;
    if (CheckedProtocol::replyMarker(reply, framing.hstart) == CheckedProtocol::Marker::Damaged)
        return ReplyShape::Incomplete;
    QString r = reply;
    r.remove(QLatin1Char('('));
    r.remove(QLatin1Char(')'));
    QStringList f = r.mid(r.indexOf(framing.hstart) + framing.hstart.size()).split(QLatin1Char(','));
    // Exactly five fields: a lost or repeated comma shifts them and must not pass.
    if (f.size() != 5)
        return ReplyShape::Incomplete;
    for (QString &s : f)
        s = s.trimmed();
    quint32 address = 0;
    // Shape is checked before the page size, so a shifted reply counts as Incomplete rather than
    // BadPageSize.
    const bool chipLooksRight = !f[2].isEmpty() && f[2].at(0).isLetter();
    const bool clockLooksRight = !f[3].isEmpty() && f[3].at(0).isDigit();
    if (!parseAddress(f[1], &address) || !chipLooksRight || !clockLooksRight)
        return ReplyShape::Incomplete;
    bool ok = false;
    const int page = f[0].toInt(&ok);
    if (!ok || page <= 0 || page > MaxPageSize || (page & (page - 1)) != 0)
        return ReplyShape::BadPageSize;
    return ReplyShape::Good;
}

bool parseAddress(const QString &text, quint32 *address)
{
    const QString t = text.trimmed();
    bool ok = false;
    quint32 v = 0;
    // Unlike BootSection's readings, bare digits are read only as decimal; *address is left
    // unchanged when parsing fails.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toUInt(&ok, 16);
    else if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toUInt(&ok, 16);
    else
        v = t.toUInt(&ok, 10);
    if (ok)
        *address = v;
    return ok;
}

QString grouped(qint64 n)
{
    QString digits = QString::number(qAbs(n));
    // Commas go in every three digits from the right: 28672 becomes "28,672" and 1234567 becomes
    // "1,234,567".
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return n < 0 ? QLatin1Char('-') + digits : digits;
}

QString timeText(qint64 ms)
{
    // 125042 ms gives "02 m 05 s 042 ms"; minutes are not capped, so past 99 that field widens.
    const qint64 minutes = ms / 60000;
    const qint64 seconds = (ms / 1000) % 60;
    const qint64 millis = ms % 1000;
    return QStringLiteral("%1 m %2 s %3 ms")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(millis, 3, 10, QLatin1Char('0'));
}

} // namespace BootReply
