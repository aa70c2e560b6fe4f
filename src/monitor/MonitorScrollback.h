#pragma once

#include <QString>

#include <deque>

// What the monitor received, as lines with the time their first byte came, bounded by a number
// of lines (the setting): the oldest go first. The last line may still be open. Line ends are
// LF, CR LF or a lone CR, found across chunk boundaries.
class MonitorScrollback
{
public:
    // A line that grows past this without a line end (a target printing without pause and
    // without line ends) is cut into lines of this length, so one line cannot hold the flood.
    static constexpr int MaxLineChars = 4096;

    struct Line {
        qint64 time = 0; // milliseconds since the epoch
        QString text;
    };

    explicit MonitorScrollback(int maxLines = 10000);
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }

    void append(const QString &text, qint64 time);
    // Ends the open last line: what comes after a pause or a loss of the port is a line of its
    // own, with its own time, not the rest of a line that started before.
    void endLine()
    {
        m_open = false;
        m_afterCr = false;
    }
    void clear();

    // Every line kept, the open last one included (its text so far).
    const std::deque<Line> &lines() const { return m_lines; }
    bool lastLineOpen() const { return m_open; }
    // Lines that went off the top since the start (or the last clear).
    qint64 dropped() const { return m_dropped; }

private:
    void trim();

    std::deque<Line> m_lines;
    int m_maxLines;
    bool m_open = false;
    bool m_afterCr = false;
    qint64 m_dropped = 0;
};
