/*
 * Builds CRC-checked command frames, picks verified answers out of the raw byte stream from the
 * target, and checks whether an information reply carries a correct protocol marker. frame and
 * replyMarker both rely on crc16. The scanner keeps unread bytes between calls to next, so bytes
 * added over several reads can join into one answer.
 */
#include "CheckedProtocol.h"

#include <QRegularExpression>

namespace CheckedProtocol {

quint16 crc16(const QByteArray &bytes, quint16 crc)
{
    for (const char c : bytes) {
        // Each byte enters the top half of the register; eight shifts then fold in the polynomial
        // 0x1021 wherever a 1 leaves bit 15.
        crc ^= quint16(quint8(c)) << 8;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

QByteArray frame(char command, quint16 index, const QByteArray &payload)
{
    QByteArray body;
    body.reserve(3 + payload.size());
    body.append(command);
    body.append(char(index & 0xFF));
    body.append(char(index >> 8));
    body.append(payload);
    const quint16 crc = crc16(body);
    QByteArray out;
    out.reserve(body.size() + 3);
    out.append(Stx);
    out.append(body);
    out.append(char(crc & 0xFF));
    out.append(char(crc >> 8));
    return out;
}

std::optional<Answer> AnswerScanner::next()
{
    // Tries every start position where a whole 7-byte answer still fits. With 10 bytes and no
    // answer among them, the fallback below drops the first 4 and keeps the last 6.
    for (int at = 0; at + AnswerSize <= m_bytes.size(); ++at) {
        const char code = m_bytes[at];
        if (code != AnsDone && code != AnsDamaged && code != AnsRefused && code != AnsCrc)
            continue;
        // The CRC of the 5-byte body must match the two bytes after it; otherwise the scan moves
        // on by one byte.
        const QByteArray body = m_bytes.mid(at, 5);
        const quint16 crc = quint16(quint8(m_bytes[at + 5]) | (quint8(m_bytes[at + 6]) << 8));
        if (crc16(body) != crc)
            continue;
        Answer a;
        a.code = code;
        a.index = quint16(quint8(body[1]) | (quint8(body[2]) << 8));
        a.value = quint16(quint8(body[3]) | (quint8(body[4]) << 8));
        m_bytes.remove(0, at + AnswerSize);
        return a;
    }
    // What cannot start an answer any more is dropped; the tail may be the first part of one.
    if (m_bytes.size() > AnswerSize - 1)
        m_bytes.remove(0, m_bytes.size() - (AnswerSize - 1));
    return std::nullopt;
}

Marker replyMarker(const QString &reply, const QString &start)
{
    const int at = start.isEmpty() ? -1 : reply.indexOf(start);
    if (at < 0)
        return Marker::None;
    static const QRegularExpression marker(QStringLiteral("TvBoot\\+1 ([0-9A-F]{4})$"));
    const QRegularExpressionMatch m = marker.match(reply.left(at));
    if (!m.hasMatch())
        return reply.left(at).contains(QLatin1String("TvBoot+")) ? Marker::Damaged : Marker::None;
    const quint16 said = quint16(m.captured(1).toUShort(nullptr, 16));
    return crc16(reply.mid(at + start.size()).toLatin1()) == said ? Marker::Good : Marker::Damaged;
}

} // namespace CheckedProtocol
