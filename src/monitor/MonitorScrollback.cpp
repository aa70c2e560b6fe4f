/*
 * Turns incoming text into lines stamped with a time, kept in a deque that is trimmed from the
 * front. m_open says whether the last line may still grow. m_afterCr remembers a CR at the end of
 * the previous chunk, so a CR LF split across two appends ends only one line.
 */
#include "MonitorScrollback.h"

#include <QtGlobal>

// qMax keeps at least one line: a limit of 0 or below becomes 1.
MonitorScrollback::MonitorScrollback(int maxLines) : m_maxLines(qMax(1, maxLines)) {}

void MonitorScrollback::setMaxLines(int lines)
{
    m_maxLines = qMax(1, lines);
    // Lowering the limit drops the excess lines at once and counts them in m_dropped.
    trim();
}

void MonitorScrollback::clear()
{
    m_lines.clear();
    m_open = false;
    m_afterCr = false;
    m_dropped = 0;
}

void MonitorScrollback::trim()
{
    while (int(m_lines.size()) > m_maxLines) {
        m_lines.pop_front();
        ++m_dropped;
    }
}

void MonitorScrollback::append(const QString &text, qint64 time)
{
    qsizetype from = 0;
    const qsizetype size = text.size();
    while (from < size) {
        const QChar c = text.at(from);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // The LF of a CR LF ends nothing more: the CR ended the line.
            if (!(c == QLatin1Char('\n') && m_afterCr)) {
                // A line end with no open line stores an empty line: "a\n\n" gives "a" and then
                // "".
                if (!m_open)
                    m_lines.push_back(Line{time, QString()});
                m_open = false;
            }
            // "x\r" in one append followed by "\ny" in the next ends "x" once, skips the LF, and
            // starts "y".
            m_afterCr = c == QLatin1Char('\r');
            ++from;
            continue;
        }
        m_afterCr = false;
        qsizetype end = from;
        while (end < size && text.at(end) != QLatin1Char('\n') && text.at(end) != QLatin1Char('\r'))
            ++end;
        while (from < end) {
            if (!m_open) {
                m_lines.push_back(Line{time, QString()});
                m_open = true;
            }
            QString &line = m_lines.back().text;
            const qsizetype room = MaxLineChars - line.size();
            const qsizetype take = qMin(room, end - from);
            line += QStringView(text).mid(from, take);
            from += take;
            // A line holding 4090 characters takes 6 of 10 new ones and is closed; the other 4
            // open a new line with the same time.
            if (line.size() >= MaxLineChars)
                m_open = false;
        }
    }
    trim();
}
