/*
 * Splits a line into tokens on spaces, commas and tabs, and reads each token as a number or as
 * "name:number". The whole line is given up, with an empty list, at the first token that fails, at
 * too many values, or at a repeated series. The helpers filter the name and the number text before
 * the C locale converts it.
 */
#include "PlotLine.h"

#include <QLocale>

#include <cmath>

namespace PlotLine {

namespace {
bool isSeparator(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char(',') || c == QLatin1Char('\t'); }

// A plain decimal number as targets print it: sign, digits, point, exponent. No "inf", "nan",
// hex or thousands separators, which the C locale's reader would partly accept.
bool number(QStringView text, double *out)
{
    // The 40-character cap bounds what reaches the converter. The character filter lets through
    // only ASCII digits, the point, signs and exponent letters.
    if (text.isEmpty() || text.size() > 40)
        return false;
    for (const QChar c : text) {
        if (!(c.isDigit() && c.unicode() < 128) && c != QLatin1Char('.') && c != QLatin1Char('-') && c != QLatin1Char('+')
            && c != QLatin1Char('e') && c != QLatin1Char('E'))
            return false;
    }
    bool ok = false;
    // The filter alone admits text such as "1-2" or a bare "e"; the conversion rejects these
    // through ok, and isfinite drops any infinite result.
    const double v = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool validName(QStringView name)
{
    if (name.isEmpty() || name.size() > 40)
        return false;
    for (const QChar c : name) {
        if (!c.isPrint() || c.isSpace() || c == QLatin1Char(':'))
            return false;
    }
    return true;
}
} // namespace

QList<Value> parse(QStringView line)
{
    QList<Value> values;
    // Trailing CR and LF are removed, so "1,2\r\n" ends on "2".
    while (!line.isEmpty() && (line.back() == QLatin1Char('\r') || line.back() == QLatin1Char('\n')))
        line.chop(1);
    int column = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line.at(i)))
            ++i;
        if (i >= line.size())
            break;
        qsizetype end = i;
        while (end < line.size() && !isSeparator(line.at(end)))
            ++end;
        const QStringView token = line.mid(i, end - i);
        i = end;
        // Column counts every token from 1, named or not, so in "a:1 5" the unnamed 5 becomes
        // series "2".
        ++column;
        // The check runs before a value is added, so the 33rd token makes the line empty.
        if (values.size() >= MaxValues)
            return {};
        Value v;
        const qsizetype colon = token.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            const QStringView name = token.left(colon);
            if (!validName(name) || !number(token.mid(colon + 1), &v.value))
                return {};
            v.series = name.toString();
        } else {
            if (!number(token, &v.value))
                return {};
            v.series = QString::number(column);
        }
        // A name can also collide with a column number. In "2:5 7", the second token's column is
        // 2, so both values are series "2" and the line is text.
        for (const Value &seen : values) {
            if (seen.series == v.series)
                return {};
        }
        values << v;
    }
    return values;
}

} // namespace PlotLine
