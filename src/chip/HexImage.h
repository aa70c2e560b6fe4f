#pragma once

#include <QByteArray>
#include <QString>

// Firmware images for the bootloader client.
namespace HexImage {

// Largest image we accept: above every AVR's flash, far below what would hurt the machine.
inline constexpr int MaxImageBytes = 512 * 1024;

struct Result {
    QByteArray bytes; // the image from address 0; empty when the file was refused
    QString error;    // why it was refused; empty on success
    int firstAddress = -1; // the lowest address a data record writes (where a bootloader starts)
};

// Decodes Intel HEX text. Every line up to the end record must be one good record (blank lines
// aside) and the end record must be there, or the image is refused; what follows the end record
// is ignored. Data records land at their address (extended segment and linear address records
// count, and add up where a file mixes them, as avr-objcopy reads it), so records out of order or with gaps still make the right image; gaps and anything
// below the first record are 0xFF. Refused as well: records that overlap with different bytes,
// an image that reaches beyond MaxImageBytes, and an image without data. For records that follow
// each other from address 0 this is the data of all records back to back.
Result decode(const QByteArray &text);

// A raw binary image: refused when empty or larger than any AVR flash.
Result fromBinary(const QByteArray &bytes);

// The image as the client keeps it: two upper-case hexadecimal characters per byte.
QByteArray toHexText(const QByteArray &bytes);
// Back to bytes, two characters at a time; stops at the first pair that is not hexadecimal.
QByteArray fromHexText(const QByteArray &hex);

} // namespace HexImage
