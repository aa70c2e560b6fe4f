/*
 * Splits text at a delimiter and fetches pieces by index, throwing for a missing one. Also reads
 * quoted property values and trailing port numbers.
 */
#include "SplitStr.h"

void SplitStr(const QString &Source, const QString &Delimiter, QStringList &DelimitedList)
{
    DelimitedList.clear();
    QString rest = Source;
    const int nul = rest.indexOf(QChar(0));
    if (nul >= 0)
        rest.truncate(nul);
    if (Delimiter.isEmpty() || (Delimiter.size() == 1 && Delimiter.at(0) == QChar(0))) {
        DelimitedList << rest;
        return;
    }
    int from = 0;
    for (;;) {
        const int at = rest.indexOf(Delimiter, from);
        if (at < 0)
            break;
        DelimitedList << rest.mid(from, at - from);
        // Searching resumes after the delimiter, so splitting "a,,b" at "," gives "a", "" and "b".
        from = at + Delimiter.size();
    }
    DelimitedList << rest.mid(from);
}

QStringList SplitStr(const QString &Source, const QString &Delimiter)
{
    QStringList out;
    SplitStr(Source, Delimiter, out);
    return out;
}

PieceMissing::PieceMissing(int index)
    : std::out_of_range("List index out of bounds (" + std::to_string(index) + ")")
{
}

const QString &Piece(const QStringList &pieces, int index)
{
    if (index < 0 || index >= pieces.size())
        throw PieceMissing(index);
    return pieces.at(index);
}

QString LineValue(const QString &line)
{
    const int a = line.indexOf(QLatin1Char('"'));
    if (a < 0)
        return {};
    const int b = line.indexOf(QLatin1Char('"'), a + 1);
    // A line with an opening quote but no closing one yields everything after the quote.
    if (b < 0)
        return line.mid(a + 1);
    return line.mid(a + 1, b - a - 1);
}

int TrailingNumber(const QString &name)
{
    int i = name.size();
    while (i > 0 && name.at(i - 1).isDigit() && name.at(i - 1).unicode() < 128)
        --i;
    const QString digits = name.mid(i);
    // Only ASCII digits count, and at most nine are accepted, so toInt cannot overflow: "ttyUSB12"
    // gives 12 and "ttyUSB" gives -1.
    if (digits.isEmpty() || digits.size() > 9)
        return -1;
    return digits.toInt();
}
