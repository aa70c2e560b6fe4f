#include "AvrDudeOutput.h"

#include "ChipSignatures.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>

namespace {

// Control characters become "(code)" so that matching sees them; line ends are dropped.
QString cleaned(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (u == '\r' || u == '\n')
            continue;
        if ((u < 32 && u != '\t') || u > 255)
            out += QLatin1Char('(') + QString::number(u) + QLatin1Char(')');
        else
            out += ch;
    }
    return out;
}

// A pseudo-terminal refuses the modem-line ioctl; avrdude reports it as an error and goes on,
// so it must not end the action.
bool harmless(const QString &line)
{
    return line.contains(QLatin1String("TIOCMGET")) || line.contains(QLatin1String("TIOCMSET"));
}

constexpr int MaxCarry = 8192;
constexpr int MarksForFullWrite = 50;

} // namespace

void AvrDudeOutput::begin(int action, const QString &targetMcu)
{
    m_decoder = OutputDecoder();
    m_action = action;
    m_target = targetMcu;
    m_error.clear();
    m_carry.clear();
    m_tail.clear();
    m_marks = 0;
    m_writing = false;
    m_usbMissing.clear();
    m_usbaspNamed = false;
    // The signature stays: a mismatch reported by a later action names what was found earlier.
}

QString AvrDudeOutput::signatureIn(const QString &line)
{
    static const QLatin1String key("Device signature = 0x");
    const int at = line.indexOf(key, 0, Qt::CaseInsensitive); // avrdude 7.1 writes "device"
    if (at < 0)
        return QString();
    int i = at + key.size();
    QString digits;
    while (i < line.size() && digits.size() < 6 && isxdigit(line.at(i).toLatin1()) && line.at(i).unicode() < 128)
        digits += line.at(i++);
    return digits;
}

int AvrDudeOutput::countMarks(const QString &text)
{
    // The banners, in the order they come: the marks after "Writing |" count until a "Reading |"
    // (a later read's bar is not the write), and marks that arrive in the same read as that
    // banner, before it, are still the write's. A banner may be split across two reads; the
    // tail of the last read is kept to find it, and it always ends in this read (the tail is
    // shorter than a banner), so no banner is taken twice.
    static const QLatin1String writing("Writing |");
    static const QLatin1String reading("Reading |");
    const QString window = m_tail + text;
    const int first = int(m_tail.size()); // where this read's text starts in the window
    int added = 0;
    int from = first;
    int search = 0;
    for (;;) {
        const int w = window.indexOf(writing, search);
        const int r = window.indexOf(reading, search);
        int at = -1;
        bool isWrite = false;
        if (w >= 0 && (r < 0 || w < r)) {
            at = w;
            isWrite = true;
        } else if (r >= 0) {
            at = r;
        }
        const int end = at < 0 ? int(window.size()) : at;
        if (m_writing && end > from)
            added += window.mid(from, end - from).count(QLatin1Char('#'));
        if (at < 0)
            break;
        const int after = at + int((isWrite ? writing : reading).size());
        if (isWrite) {
            m_marks = 0;
            added = 0;
        }
        m_writing = isWrite;
        from = qMax(first, after);
        search = after;
    }
    m_tail = window.right(8);
    return added;
}

AvrDudeOutput::Step AvrDudeOutput::feed(const QByteArray &chunk)
{
    Step step;
    const QString text = m_decoder.decode(chunk);
    step.text = text;

    if (m_action == Upload) {
        if (const int n = countMarks(text); n > 0) {
            m_marks += n;
            step.percent = qMin(100, m_marks * 100 / MarksForFullWrite);
        }
    }

    m_carry += text;
    const int lastEnd = qMax(m_carry.lastIndexOf(QLatin1Char('\n')), m_carry.lastIndexOf(QLatin1Char('\r')));
    if (lastEnd >= 0) {
        const QString lines = m_carry.left(lastEnd + 1);
        m_carry = m_carry.mid(lastEnd + 1);
        step.stop = judgeLines(lines).stop;
    }
    if (!step.stop && m_carry.size() > MaxCarry) {
        // Output without line ends is judged in pieces rather than held without bound.
        const QString lines = m_carry;
        m_carry.clear();
        step.stop = judgeLines(lines).stop;
    }
    return step;
}

AvrDudeOutput::Step AvrDudeOutput::finish()
{
    const QString rest = m_decoder.finish();
    const QString lines = m_carry + rest;
    m_carry.clear();
    Step step = lines.isEmpty() ? Step() : judgeLines(lines);
    // A missing USB device that no later line named is an error of its own.
    if (m_error.isEmpty() && !m_usbMissing.isEmpty())
        m_error = QStringLiteral("Error while programming: \"") + std::exchange(m_usbMissing, QString()) + QStringLiteral("\"");
    step.stop = !m_error.isEmpty();
    step.text = rest;
    return step;
}

// The chip does not hold what was written. avrdude 7.1 names the first byte that differs in a
// "device 0x10 != input 0x11 at addr 0x0068 (error)" line between a warning and an error line,
// older ones in "verification error, first mismatch at byte 0x0068"; the warning alone waits
// for the line with the address.
QString AvrDudeOutput::verifyFailure(const QStringList &lines)
{
    static const QRegularExpression where(QStringLiteral("device (0x[0-9a-fA-F]+) != input (0x[0-9a-fA-F]+) at addr (0x[0-9a-fA-F]+)"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = where.match(line);
        if (m.hasMatch())
            return QStringLiteral("avrdude: verification mismatch, device %1 != input %2 at addr %3")
                .arg(m.captured(1), m.captured(2), m.captured(3));
        if (line.contains(QLatin1String("verification error"), Qt::CaseInsensitive))
            return line.trimmed();
        if (line.contains(QLatin1String("error: verification mismatch"), Qt::CaseInsensitive))
            return QStringLiteral("avrdude: verification mismatch");
    }
    return QString();
}

AvrDudeOutput::Step AvrDudeOutput::judgeLines(const QString &lines)
{
    // Each line is judged on its own, in order, with what earlier lines left behind: how the
    // lines were cut into reads never changes the verdict.
    Step step;
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    for (const QString &line : lines.split(lineEnd, Qt::SkipEmptyParts)) {
        if (!m_error.isEmpty())
            break;
        judgeLine(line);
    }
    step.stop = !m_error.isEmpty();
    return step;
}

void AvrDudeOutput::judgeLine(const QString &line)
{
    const QString sig = signatureIn(line);
    if (!sig.isEmpty())
        m_devSig = sig;
    if (harmless(line))
        return;
    const QString c = cleaned(line);
    const bool usbasp = c.contains(QLatin1String("USBasp"));
    // A USB device that was not found is named on the line itself by avrdude 7.1, on the line
    // before or after it by others: the line waits for the next one before it counts as some
    // other error.
    if (!m_usbMissing.isEmpty()) {
        const QString missing = std::exchange(m_usbMissing, QString());
        if (usbasp) {
            m_error = QStringLiteral("Error: Could not find USBasp!");
            return;
        }
        m_error = QStringLiteral("Error while programming: \"") + missing + QStringLiteral("\"");
        return;
    }
    m_usbaspNamed = m_usbaspNamed || usbasp;
    if (c.contains(QLatin1String("rc=-1"))) {
        m_error = QStringLiteral("Error while programming: rc=-1");
    } else if (c.contains(QLatin1String("cannot find USB device")) || c.contains(QLatin1String("could not find USB device"))) {
        if (m_usbaspNamed)
            m_error = QStringLiteral("Error: Could not find USBasp!");
        else
            m_usbMissing = line;
    } else if (c.contains(QLatin1String("expected signature"), Qt::CaseInsensitive)) {
        // avrdude 7.1 prints this as an error line; it is named as the mismatch it is.
        const QString found = ChipSignatures::nameFor(ChipSignatures::runnerTable(), ChipSignatures::parseSignature(m_devSig));
        m_error = QStringLiteral("Target MCU: ") + m_target + QStringLiteral(", connected is: ") + found;
    } else if (const QString verify = verifyFailure({line}); !verify.isEmpty()) {
        m_error = verify;
    } else if (line.contains(QLatin1String("error:")) || c.contains(QLatin1String("failed"))) {
        m_error = QStringLiteral("Error while programming: \"") + line + QStringLiteral("\"");
    }
}
