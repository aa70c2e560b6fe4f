/*
 * Parses, rewrites and lists the texts WiFi modules send, with no socket involved. A discovery
 * answer becomes a canonical address plus a line "ip,name". A probe's answer becomes field text
 * through espResult, netpResult or uartResult, and mergeLine puts that text after the line's first
 * comma. finishList cleans and sorts the merged lines, and itemFromLine splits one line back into
 * a TWIFIitem.
 */
#include "WiFiModules.h"

namespace WiFiModules {

std::optional<QString> dottedIPv4(const QString &text)
{
    // Blanks around the address are padding; anything else (a form feed inside, a NUL and a
    // second address after it) makes it no address.
    const QString t = text.trimmed();
    // An address needs exactly three dots: "1.2.3" gives three parts and "1.2.3.4." gives five,
    // one of them empty, so both are rejected.
    const QStringList parts = t.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QStringList canonical;
    for (const QString &p : parts) {
        // A single "0" passes, but "010" does not, so no part can be read as anything other than
        // decimal; "1000" fails on its length.
        if (p.isEmpty() || p.size() > 3 || (p.size() > 1 && p.startsWith(QLatin1Char('0'))))
            return std::nullopt;
        // Only ASCII digits pass, so a sign or a non-Latin digit makes no address before toInt
        // sees it.
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        const int v = p.toInt();
        // Three digits can reach 999, so 256 to 999 are turned away here.
        if (v > 255)
            return std::nullopt;
        canonical << QString::number(v);
    }
    return canonical.join(QLatin1Char('.'));
}

std::optional<Discovered> parseDiscovery(const QByteArray &datagram, const QHostAddress &sender)
{
    // Splitting always yields at least one field, so f[0] below exists for any non-empty datagram.
    if (datagram.isEmpty())
        return std::nullopt;
    const QStringList f = QString::fromLatin1(datagram).split(QLatin1Char(','));
    const auto ip = dottedIPv4(f[0]);
    if (!ip || !QHostAddress(*ip).isEqual(sender, QHostAddress::TolerantConversion))
        return std::nullopt;
    Discovered d;
    d.ip = *ip;
    d.line = *ip + QLatin1Char(',') + (f.size() > 2 ? f[2] : QString());
    return d;
}

std::optional<QString> espResult(const QString &answer)
{
    const int at = answer.indexOf(InfoMarker);
    if (at < 0)
        return std::nullopt;
    // " x :ext#info: abc " gives "abc:E1S2P3:,"; the trailing comma lets mergeLine keep the name
    // as its own field.
    return answer.mid(at + InfoMarker.size()).trimmed() + EspMarker + QLatin1Char(',');
}

namespace {
std::optional<QStringList> okFields(const QString &answer)
{
    const QString a = stripSpace(answer);
    if (!a.startsWith(QLatin1String("+ok=")))
        return std::nullopt;
    // Padding to three fields keeps the [0]..[2] reads in netpResult and uartResult in range on a
    // short answer such as "+ok=TCP".
    QStringList f = a.mid(4).split(QLatin1Char(','));
    while (f.size() < 3)
        f.append(QString());
    return f;
}
} // namespace

std::optional<QString> netpResult(const QString &answer)
{
    const auto f = okFields(answer);
    if (!f)
        return std::nullopt;
    return (*f)[2] + QLatin1Char(',') + (*f)[0] + QLatin1Char(',') + (*f)[1] + QLatin1Char(',');
}

std::optional<QString> uartResult(const QString &answer)
{
    const auto f = okFields(answer);
    if (!f)
        return std::nullopt;
    return (*f)[0] + QLatin1Char(',') + BridgeMarker + QLatin1Char(',');
}

QString stripSpace(const QString &answer)
{
    QString out;
    out.reserve(answer.size());
    for (const QChar c : answer)
        if (!c.isSpace())
            out += c;
    return out;
}

QString mergeLine(const QString &line, const QString &probe)
{
    if (probe == ProbeError)
        return ProbeError;
    const int comma = line.indexOf(QLatin1Char(','));
    if (comma < 0)
        return line + QLatin1Char(',') + probe;
    return line.left(comma + 1) + probe + line.mid(comma + 1);
}

QStringList finishList(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines) {
        if (l == ProbeError)
            continue;
        // The list travels as lines: a line break inside a module's name or information text
        // would add a module nobody probed, at whatever address the sender wrote after it.
        QString line = l;
        for (QChar &c : line)
            if (c.unicode() < 0x20 || c.unicode() == 0x7F)
                c = QLatin1Char(' ');
        out.append(line);
    }
    out.sort();
    return out;
}

TWIFIitem itemFromLine(const QString &line)
{
    const QStringList f = line.split(QLatin1Char(','));
    // Fields past the end read as empty, so a short line gives blank members rather than going out
    // of range.
    auto at = [&f](int i) { return i < f.size() ? f[i] : QString(); };
    TWIFIitem it;
    it.IP = at(0);
    it.Port = at(1);
    it.UDP_TCP = at(2);
    it.cln_srv = at(3);
    it.Baudrate = at(4);
    it.Name = at(6);
    // Field 5 is where a probe leaves its marker; only EspMarker sets isESP.
    it.isESP = at(5) == EspMarker;
    return it;
}

} // namespace WiFiModules
