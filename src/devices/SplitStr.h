#pragma once

#include <QStringList>
#include <stdexcept>

// Splits Source at every Delimiter; the text after the last one is a piece too, even when empty.
// Source counts only up to its first NUL, so a one-NUL delimiter cuts a buffer at its end.
void SplitStr(const QString &Source, const QString &Delimiter, QStringList &DelimitedList);
QStringList SplitStr(const QString &Source, const QString &Delimiter);

// A piece that a split did not produce: the enclosing operation reports it.
struct PieceMissing : std::out_of_range {
    explicit PieceMissing(int index);
};
const QString &Piece(const QStringList &pieces, int index);

// The text between the first and second double quote of a property line, as the device query
// writes it ('Caption = "USB Serial Port (/dev/ttyUSB0)";').
QString LineValue(const QString &line);
// The trailing decimal digits of a port name as a number; -1 when the name ends in no digit.
int TrailingNumber(const QString &name);
