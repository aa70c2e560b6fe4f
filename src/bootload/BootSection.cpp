/*
 * Decides whether a padded image would overwrite an AVR bootloader's own section, given the chip
 * name and the address text the bootloader reports. check has readings turn the text into every
 * number it could mean. It tries each number as a byte and as a word address, and keeps only those
 * equal to one of the chip's four boot starts, which chipInfo derives from the Families table. One
 * match makes the start certain, and an image reaching it is refused; otherwise the lowest reading
 * can only earn a warning.
 */
#include "BootSection.h"

#include "BootTypes.h"

#include <QList>

#include <algorithm>

namespace BootSection {

namespace {

struct Family {
    quint32 flashKiB;
    quint32 smallestWords; // the four sizes double from here (BOOTSZ = 11, 10, 01, 00)
    // Fourteen slots: a family with fewer chips leaves the rest null, which chipInfo skips.
    const char *chips[14];
};

// From the chips' datasheets (boot loader parameters table).
const Family Families[] = {
    {8, 128, {"atmega8", "atmega8a", "atmega88", "atmega88a", "atmega88p", "atmega88pa", "atmega88pb", "atmega8515", "atmega8535"}},
    {16, 128, {"atmega16", "atmega16a", "atmega162", "atmega164a", "atmega164p", "atmega164pa", "atmega168", "atmega168a",
               "atmega168p", "atmega168pa", "atmega168pb", "atmega169", "atmega169a", "atmega169p"}},
    {16, 256, {"atmega16u2", "atmega16u4"}},
    {8, 256, {"atmega8u2"}},
    {32, 256, {"atmega32", "atmega32a", "atmega324a", "atmega324p", "atmega324pa", "atmega324pb", "atmega328", "atmega328p",
               "atmega328pb", "atmega325", "atmega329", "atmega32u2", "atmega32u4"}},
    {64, 512, {"atmega64", "atmega64a", "atmega640", "atmega644", "atmega644a", "atmega644p", "atmega644pa", "atmega645",
               "atmega649"}},
    {128, 512, {"atmega128", "atmega128a", "atmega1280", "atmega1281", "atmega1284", "atmega1284p"}},
    {256, 512, {"atmega2560", "atmega2561"}},
};

// The numbers a text can stand for: "0x"/"$" is hexadecimal; digits alone may be either.
QList<quint32> readings(const QString &text)
{
    const QString t = text.trimmed();
    QList<quint32> out;
    bool ok = false;
    // With a "0x" or "$" prefix only the hexadecimal reading counts, and a bad digit yields an
    // empty list rather than a decimal guess.
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || t.startsWith(QLatin1Char('$'))) {
        const quint32 v = t.mid(t.startsWith(QLatin1Char('$')) ? 1 : 2).toUInt(&ok, 16);
        if (ok)
            out << v;
        return out;
    }
    const quint32 dec = t.toUInt(&ok, 10);
    if (ok)
        out << dec;
    // Bare digits are tried both ways: "7800" gives 7800 and 30720, "3C00" fails as decimal and
    // gives only 15360, and "5" is kept once.
    const quint32 hex = t.toUInt(&ok, 16);
    if (ok && !out.contains(hex))
        out << hex;
    return out;
}

QString hexText(quint32 v)
{
    // Pads to at least four hex digits and upper-cases them, keeping the prefix lowercase: 30720
    // becomes "0x7800".
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x"));
}

} // namespace

bool chipInfo(const QString &chip, quint32 *flashBytes, quint32 bootBytes[4])
{
    const QByteArray name = chip.trimmed().toLower().toLatin1();
    for (const Family &f : Families) {
        for (const char *c : f.chips) {
            if (c && name == c) {
                *flashBytes = f.flashKiB * 1024;
                for (int i = 0; i < 4; ++i)
                    bootBytes[i] = f.smallestWords * 2u << i;
                return true;
            }
        }
    }
    return false;
}

Verdict check(const QString &chip, const QString &reported, int imageBytes)
{
    Verdict v;
    const QList<quint32> numbers = readings(reported);
    if (numbers.isEmpty())
        return v; // nothing to go by; the bootloader refuses what reaches its section itself
    quint32 flash = 0, boot[4] = {};
    const bool known = chipInfo(chip, &flash, boot);

    struct Candidate {
        quint32 start;
        bool words;
    };
    QList<Candidate> valid;
    // The smallest non-zero reading of any kind, kept even for an unknown chip, for the warning
    // below.
    quint32 lowest = UINT32_MAX;
    for (const quint32 n : numbers) {
        for (const bool words : {false, true}) {
            // The 64-bit product keeps a large word reading from wrapping; one beyond 32 bits
            // never becomes lowest.
            const quint64 start = words ? quint64(n) * 2 : n;
            if (start > 0 && start < lowest && start <= UINT32_MAX)
                lowest = quint32(start);
            if (!known)
                continue;
            for (const quint32 size : boot) {
                // A start that both a byte and a word reading land on is kept once.
                if (start == flash - size && std::none_of(valid.begin(), valid.end(), [&](const Candidate &c) { return c.start == start; }))
                    valid.append({quint32(start), words});
            }
        }
    }
    // Only a single fitting start is certain: for atmega328p, "7800" as bytes is 30720 = 32768 -
    // 2048, so a 30800-byte image is refused.
    if (valid.size() == 1) {
        v.start = valid[0].start;
        if (quint32(imageBytes) > v.start) {
            v.kind = Verdict::Refuse;
            v.text = QStringLiteral("Image of %1 bytes reaches into the boot section at %2 (%3 reports \"%4\", a %5 address "
                                    "of that chip's boot section): nothing was written")
                         .arg(BootReply::grouped(imageBytes), hexText(v.start), chip.trimmed(), reported.trimmed(),
                              valid[0].words ? QStringLiteral("word") : QStringLiteral("byte"));
        }
        return v;
    }
    // No match, or several, ends here: only an image above the lowest reading is warned about;
    // otherwise Fits with no text.
    if (lowest != UINT32_MAX && quint32(imageBytes) > lowest) {
        v.kind = Verdict::Warn;
        v.text = known ? QStringLiteral("The bootloader reports its section at \"%1\", which is no boot section start of %2 "
                                        "as a byte or a word address; the image of %3 bytes is sent as it is")
                             .arg(reported.trimmed(), chip.trimmed(), BootReply::grouped(imageBytes))
                       : QStringLiteral("The bootloader reports its section at \"%1\"; %2 is not in the table of boot "
                                        "sections, so it cannot be told whether the image of %3 bytes reaches it: it is sent as it is")
                             .arg(reported.trimmed(), chip.trimmed(), BootReply::grouped(imageBytes));
    }
    return v;
}

} // namespace BootSection
