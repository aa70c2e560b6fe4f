#pragma once

#include <QString>
#include <QStringList>

// The chips by their three signature bytes, read as one 24-bit number (1E 93 07 is 0x1E9307,
// 2003719). Several chips share a signature; the first row wins, so the order is part of the data.
namespace ChipSignatures {

struct Row {
    quint32 signature;
    const char *name;
};

// The chip check's table: every chip Torvane can name, in table order.
const QList<Row> &checkTable();
// The avrdude runner's shorter list: the check table from its first row through ATTINY88,
// without ATMEGA324A and ATMEGA324PB, names upper-cased.
const QList<Row> &runnerTable();

// The name of the first row holding `signature`, or an empty text.
QString nameFor(const QList<Row> &table, quint32 signature);
// Reads a signature written as hex digits ("1e9307", "0x1E9307"); 0 when it is not one.
quint32 parseSignature(const QString &hex);

} // namespace ChipSignatures
