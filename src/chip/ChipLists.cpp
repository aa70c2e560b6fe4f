/*
 * Builds the chip lists from literal text on first use and keeps them in function-local statics,
 * so the returned references stay valid. Groups split by '/' become Separator rows. indexOf finds
 * a name in a list, and the clock presets are fixed texts.
 */
#include "ChipLists.h"

namespace ChipLists {

// "A, B /C" gives "A", "B", "---", "C". A separator goes before every group except the first, so
// no list begins or ends with one.
static QStringList split(const char *text)
{
    QStringList out;
    for (const QString &group : QString::fromLatin1(text).split(QLatin1Char('/'))) {
        if (!out.isEmpty())
            out.append(QString::fromLatin1(Separator));
        // SkipEmptyParts drops the empty pieces that two commas in a row would make; trimming
        // removes the blanks around each name.
        for (const QString &chip : group.split(QLatin1Char(','), Qt::SkipEmptyParts))
            out.append(chip.trimmed());
    }
    return out;
}

const QStringList &ispTpi()
{
    // Adjacent literals join into one string, so a name at the end of one literal needs a comma or
    // a '/' before the name that opens the next literal.
    static const QStringList l = split(
        "ATmega8, ATmega8A, ATmega16, ATmega16A, ATmega32, ATmega32A, ATmega64, ATmega64A, ATmega128, ATmega128A /"
        "ATmega48, ATmega48P, ATmega48PA, ATmega88, ATmega88P, ATmega88PA, ATmega168, ATmega168P, ATmega168PA,"
        "ATmega168PB, ATmega328, ATmega328P, ATmega328PB, ATmega644, ATmega644P, ATmega1284, ATmega1284P /"
        "ATmega1280, ATmega1281, ATmega161, ATmega161comp, ATmega162, ATmega163, ATmega164A, ATmega164P,"
        "ATmega164PA, ATmega165, ATmega165P, ATmega169, ATmega169P, ATmega16HVA, ATmega16M1, ATmega16U2,"
        "ATmega16U4, ATmega2560, ATmega2561, ATmega323, ATmega324A, ATmega324P, ATmega324PA, ATmega324PB,"
        "ATmega325, ATmega3250, ATmega3250P, ATmega325P, ATmega329, ATmega3290, ATmega3290P, ATmega329P,"
        "ATmega32C1, ATmega32HVB, ATmega32M1, ATmega32U2, ATmega32U4, ATmega32U6, ATmega406, ATmega640,"
        "ATmega645, ATmega6450, ATmega649, ATmega6490, ATmega64C1, ATmega64M1, ATmega8U2, ATmega8515,"
        "ATmega8535, ATmega8HVA /"
        "ATtiny4, ATtiny5, ATtiny9, ATtiny10 /"
        "ATtiny102, ATtiny104, ATtiny11, ATtiny12, ATtiny13, ATtiny13A, ATtiny15, ATtiny167, ATtiny20, ATtiny22,"
        "ATtiny2313, ATtiny2313A, ATtiny4313, ATtiny24, ATtiny24A, ATtiny25, ATtiny26, ATtiny261, ATtiny261A,"
        "ATtiny28, ATtiny40, ATtiny43U, ATtiny44, ATtiny44A, ATtiny441, ATtiny45, ATtiny461, ATtiny461A, ATtiny48,"
        "ATtiny84, ATtiny841, ATtiny85, ATtiny861, ATtiny861A, ATtiny87, ATtiny88 /"
        "AT90CAN128, AT90CAN32, AT90CAN64, AT90PWM2, AT90PWM216, AT90PWM2B, AT90PWM3, AT90PWM316, AT90PWM3B,"
        "AT90S1200, AT90S2313, AT90S2323, AT90S2343, AT90S4414, AT90S4433, AT90S4434, AT90S8515, AT90S8515comp,"
        "AT90S8535, AT90S8535comp, AT90USB1286, AT90USB1287, AT90USB162, AT90USB646, AT90USB647, AT90USB82");
    return l;
}

const QStringList &updi()
{
    static const QStringList l = split(
        "ATmega808, ATmega809, ATmega1608, ATmega1609, ATmega3208, ATmega3209, ATmega4808, ATmega4809 /"
        "ATtiny202, ATtiny204, ATtiny402, ATtiny404, ATtiny406, ATtiny804, ATtiny806, ATtiny807, ATtiny1604,"
        "ATtiny1606, ATtiny1607 /"
        "ATtiny212, ATtiny214, ATtiny412, ATtiny414, ATtiny416, ATtiny417, ATtiny814, ATtiny816, ATtiny817,"
        "ATtiny1614, ATtiny1616, ATtiny1617, ATtiny3216, ATtiny3217 /"
        "ATtiny424, ATtiny426, ATtiny427, ATtiny824, ATtiny826, ATtiny827, ATtiny1624, ATtiny1626, ATtiny1627,"
        "ATtiny3224, ATtiny3226, ATtiny3227 /"
        "AVR64EA28, AVR64EA32, AVR64EA48, AVR32EA28, AVR32EA32, AVR32EA48, AVR16EA28, AVR16EA32, AVR16EA48 /"
        "AVR128DA28, AVR128DA32, AVR128DA48, AVR128DA64, AVR64DA28, AVR64DA32, AVR64DA48, AVR64DA64, AVR32DA28,"
        "AVR32DA32, AVR32DA48 /"
        "AVR64DD14, AVR64DD20, AVR64DD28, AVR64DD32, AVR32DD14, AVR32DD20, AVR32DD28, AVR32DD32, AVR16DD14,"
        "AVR16DD20, AVR16DD28, AVR16DD32 /"
        "AVR128DB28, AVR128DB32, AVR128DB48, AVR128DB64, AVR64DB28, AVR64DB32, AVR64DB48, AVR64DB64, AVR32DB28,"
        "AVR32DB32, AVR32DB48");
    return l;
}

int indexOf(const QStringList &list, const QString &name)
{
    const QString n = name.trimmed();
    // An empty name or "---" returns -1 at once, so a separator row can never be selected by name.
    if (n.isEmpty() || n == QLatin1String(Separator))
        return -1;
    for (int i = 0; i < list.size(); ++i) {
        // The comparison ignores case, so "atmega328p" finds "ATmega328P"; the first matching row
        // is returned.
        if (list[i].compare(n, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

const QStringList &fCpuPresets()
{
    // The shorter entries carry two leading blanks so that all of them line up when shown as text.
    static const QStringList l = {
        QStringLiteral("  1 000 000"), QStringLiteral("  1 843 200"), QStringLiteral("  2 000 000"),
        QStringLiteral("  3 333 333"), QStringLiteral("  3 686 400"), QStringLiteral("  4 000 000"),
        QStringLiteral("  7 372 800"), QStringLiteral("  8 000 000"), QStringLiteral("  9 600 000"),
        QStringLiteral("10 000 000"), QStringLiteral("11 059 200"), QStringLiteral("12 000 000"),
        QStringLiteral("14 745 600"), QStringLiteral("16 000 000"), QStringLiteral("18 432 000"),
        QStringLiteral("20 000 000"), QStringLiteral("24 000 000"),
    };
    return l;
}

} // namespace ChipLists
