#pragma once

#include <QByteArray>
#include <QString>

// The read-only hexadecimal view of a binary file: 16 bytes a line, two upper-case digits a
// byte with one extra space before the ninth, three spaces, then the bytes 0x21..0x7F as
// themselves and others as ".", with one space before the ninth. A last short line holds only
// its hex part.
namespace HexListing {
QByteArray list(const QByteArray &data);
// Reads the file in blocks of 256 KiB; false when it cannot be read.
bool listFile(const QString &path, QByteArray *out, QString *error);
} // namespace HexListing
