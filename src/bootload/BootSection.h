#pragma once

#include <QString>

// Where the boot section of a chip may start, and what that says about an image a bootloader
// reports its section for. Bootloaders write the address as they please: as a byte address
// ("0x7800") or as the word address the datasheets give ("0x3C00"), with or without a "0x".
// Only a reading that is one of the chip's own boot starts is believed.
namespace BootSection {

struct Verdict {
    enum Kind {
        Fits,   // the image stays below the section, or nothing speaks against it
        Refuse, // the section's start is certain and the image reaches into it
        Warn,   // the address cannot be told for certain and the image may reach it: say so, go on
    };
    Kind kind = Fits;
    quint32 start = 0; // byte address of the section when certain
    QString text;      // for Refuse and Warn: what was found, in words
};

// `chip` as the bootloader names it ("ATmega328P"); `reported` its address text; `imageBytes`
// the padded image.
Verdict check(const QString &chip, const QString &reported, int imageBytes);

// The chip's flash size in bytes and boot section sizes in bytes, smallest first; false for a
// chip the table does not hold (or one without a boot section).
bool chipInfo(const QString &chip, quint32 *flashBytes, quint32 bootBytes[4]);

} // namespace BootSection
