#include "OutputLines.h"

#include <QStringDecoder>

namespace {
// How many bytes a UTF-8 sequence has, by its lead byte; 0 for a byte that cannot lead one.
int sequenceLength(unsigned char lead)
{
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

QString toText(const QByteArray &bytes)
{
    // Stateless on purpose: what belongs together was put together before.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}
} // namespace

QString OutputDecoder::decode(const QByteArray &chunk)
{
    QByteArray bytes = m_held + chunk;
    m_held.clear();
    // Look back at most three bytes for the lead byte of a sequence the chunk cut short.
    const int size = int(bytes.size());
    for (int back = 1; back <= 3 && back <= size; ++back) {
        const auto b = static_cast<unsigned char>(bytes.at(size - back));
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: the lead is further back
        const int need = sequenceLength(b);
        if (need > back) {
            m_held = bytes.right(back);
            bytes.chop(back);
        }
        break;
    }
    return toText(bytes);
}

QString OutputDecoder::finish()
{
    const QByteArray rest = m_held;
    m_held.clear();
    return rest.isEmpty() ? QString() : toText(rest);
}

QStringList LineSplitter::feed(const QString &text)
{
    m_partial += text;
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype nl; (nl = m_partial.indexOf(QLatin1Char('\n'), start)) >= 0; start = nl + 1) {
        qsizetype end = nl;
        if (end > start && m_partial.at(end - 1) == QLatin1Char('\r'))
            --end;
        lines << m_partial.mid(start, end - start);
    }
    m_partial.remove(0, start);
    return lines;
}

QString LineSplitter::finish()
{
    QString last = m_partial;
    m_partial.clear();
    if (last.endsWith(QLatin1Char('\r')))
        last.chop(1);
    return last;
}
