/*
 * Maps a chip name to its datasheet file and opening page through a fixed table of
 * "chip,file,page" rows, and decides whether that file can be shown from the local folder or must
 * be fetched first. Rows() holds the table. Lookup() scans it without regard to case and parses
 * the first matching row. DownloadUrl() builds the fetch address from the server setting once
 * Downloader::checkServer accepts it, and Decide() chains Lookup and DownloadUrl and then checks
 * the folder for the file. No state is shared beyond the function-local static table, so the
 * functions may be called in any order.
 */
#include "Datasheet.h"

#include "Downloader.h"

#include <QDir>
#include <QFileInfo>

namespace Datasheet {

// The function-local static list is built on the first call and then returned by reference, so
// every caller sees the same list for the program's life; C++11 makes that first initialisation
// thread-safe. Many chips share one file, each with its own row, and if a chip were listed twice
// Lookup would only ever reach the first of its rows.
const QStringList &Rows()
{
    // Lookup splits each row at its first two commas into chip name, file name and page. A row
    // with fewer than two commas is skipped, and anything after the second comma that is not a
    // whole positive number gives page 1.
    static const QStringList rows = {
    "ATmega8,atmega8.pdf,2",
    "ATmega8A,atmega8a.pdf,13",
    "ATmega16,atmega16.pdf,2",
    "ATmega16A,atmega16a.pdf,3",
    "ATmega32,atmega32.pdf,2",
    "ATmega32A,atmega32a.pdf,13",
    "ATmega64,atmega64.pdf,2",
    "ATmega64A,atmega64a.pdf,14",
    "ATmega128,atmega128.pdf,2",
    "ATmega128A,atmega128a.pdf,14",
    "ATmega48,atmega48_atmega88_atmega168.pdf,16",
    "ATmega88,atmega48_atmega88_atmega168.pdf,16",
    "ATmega168,atmega48_atmega88_atmega168.pdf,16",
    "ATmega48P,atmega48p_atmega88p_atmega168p.pdf,15",
    "ATmega88P,atmega48p_atmega88p_atmega168p.pdf,15",
    "ATmega168P,atmega48p_atmega88p_atmega168p.pdf,15",
    "ATmega48PA,atmega48pa_atmega88pa_atmega168pa.pdf,15",
    "ATmega88PA,atmega48pa_atmega88pa_atmega168pa.pdf,15",
    "ATmega168PA,atmega48pa_atmega88pa_atmega168pa.pdf,15",
    "ATmega168PB,atmega48pb_atmega88pb_atmega168pb.pdf,14",
    "ATmega328,atmega328_atmega328p.pdf,14",
    "ATmega328P,atmega328_atmega328p.pdf,14",
    "ATmega328PB,atmega328pb.pdf,13",
    "ATmega644,atmega644.pdf,2",
    "ATmega644P,atmega644p.pdf,15",
    "ATmega1284,atmega1284.pdf,13",
    "ATmega1284P,atmega1284p.pdf,13",
    "ATmega1280,atmega640_atmega1280_atmega1281_atmega2560_atmega2561.pdf,2",
    "ATmega1281,atmega640_atmega1280_atmega1281_atmega2560_atmega2561.pdf,2",
    "ATmega2560,atmega640_atmega1280_atmega1281_atmega2560_atmega2561.pdf,2",
    "ATmega2561,atmega640_atmega1280_atmega1281_atmega2560_atmega2561.pdf,2",
    "ATmega640,atmega640_atmega1280_atmega1281_atmega2560_atmega2561.pdf,2",
    "ATmega161,atmega161.pdf,2",
    "ATmega161comp,atmega161.pdf,2",
    "ATmega162,atmega162.pdf,2",
    "ATmega163,atmega163.pdf,2",
    "ATmega164A,atmega164a.pdf,14",
    "ATmega164P,atmega164p.pdf,15",
    "ATmega164PA,atmega164pa.pdf,15",
    "ATmega165,atmega165.pdf,2",
    "ATmega165P,atmega165p.pdf,2",
    "ATmega169,atmega169.pdf,2",
    "ATmega169P,atmega169p.pdf,2",
    "ATmega16HVA,atmega8hva_atmega16hva.pdf,2",
    "ATmega8HVA,atmega8hva_atmega16hva.pdf,2",
    "ATmega16M1,atmega16m1_atmega32m1_atmega64m1_atmega32c1_atmega64c1.pdf,3",
    "ATmega32C1,atmega16m1_atmega32m1_atmega64m1_atmega32c1_atmega64c1.pdf,3",
    "ATmega32M1,atmega16m1_atmega32m1_atmega64m1_atmega32c1_atmega64c1.pdf,3",
    "ATmega64C1,atmega16m1_atmega32m1_atmega64m1_atmega32c1_atmega64c1.pdf,3",
    "ATmega64M1,atmega16m1_atmega32m1_atmega64m1_atmega32c1_atmega64c1.pdf,3",
    "ATmega16U2,atmega8u2_atmega16u2_atmega32u2.pdf,2",
    "ATmega32U2,atmega8u2_atmega16u2_atmega32u2.pdf,2",
    "ATmega8U2,atmega8u2_atmega16u2_atmega32u2.pdf,2",
    "ATmega16U4,atmega16u4_atmega32u4.pdf,3",
    "ATmega32U4,atmega16u4_atmega32u4.pdf,3",
    "ATmega323,atmega323.pdf,2",
    "ATmega324A,atmega324a.pdf,14",
    "ATmega324P,atmega324p.pdf,15",
    "ATmega324PA,atmega324pa.pdf,15",
    "ATmega324PB,atmega324pb.pdf,13",
    "ATmega325,atmega325_atmega3250_atmega645_atmega6450.pdf,2",
    "ATmega3250,atmega325_atmega3250_atmega645_atmega6450.pdf,2",
    "ATmega645,atmega325_atmega3250_atmega645_atmega6450.pdf,2",
    "ATmega6450,atmega325_atmega3250_atmega645_atmega6450.pdf,2",
    "ATmega3250P,atmega325p_atmega3250p.pdf,2",
    "ATmega325P,atmega325p_atmega3250p.pdf,2",
    "ATmega329,atmega329_atmega3290_atmega649_atmega6490.pdf,2",
    "ATmega3290,atmega329_atmega3290_atmega649_atmega6490.pdf,2",
    "ATmega649,atmega329_atmega3290_atmega649_atmega6490.pdf,2",
    "ATmega6490,atmega329_atmega3290_atmega649_atmega6490.pdf,2",
    "ATmega3290P,atmega329p_atmega3290p.pdf,2",
    "ATmega329P,atmega329p_atmega3290p.pdf,2",
    "ATmega32HVB,atmega16hvb_atmega32hvb.pdf,2",
    "ATmega32U6,atmega32u6_at90usb646_at90usb647_at90usb1286_at90usb1287,3",
    "ATmega406,atmega406.pdf,2",
    "ATmega8515,atmega8515.pdf,2",
    "ATmega8535,atmega8535.pdf,2",
    "ATtiny4,attiny4_attiny5_attiny9_attiny10.pdf,7",
    "ATtiny5,attiny4_attiny5_attiny9_attiny10.pdf,7",
    "ATtiny9,attiny4_attiny5_attiny9_attiny10.pdf,7",
    "ATtiny10,attiny4_attiny5_attiny9_attiny10.pdf,7",
    "ATtiny102,attiny102_attiny104.pdf,12",
    "ATtiny104,attiny102_attiny104.pdf,12",
    "ATtiny11,attiny11_attiny12,1",
    "ATtiny12,attiny11_attiny12,1",
    "ATtiny13,attiny13_attiny13v.pdf,2",
    "ATtiny13A,attiny13a.pdf,2",
    "ATtiny15,attiny15.pdf,1",
    "ATtiny167,attiny87_attiny167.pdf,4",
    "ATtiny87,attiny87_attiny167.pdf,4",
    "ATtiny22,attiny22_attiny22l.pdf,1",
    "ATtiny2313,attiny2313.pdf,2",
    "ATtiny2313A,attiny2313a_attiny4313.pdf,2",
    "ATtiny4313,attiny2313a_attiny4313.pdf,2",
    "ATtiny20,attiny_20.pdf,2",
    "ATtiny24,attiny24_attiny44_attiny84.pdf,2",
    "ATtiny44,attiny24_attiny44_attiny84.pdf,2",
    "ATtiny84,attiny24_attiny44_attiny84.pdf,2",
    "ATtiny24A,attiny24a_attiny44a_attiny84a.pdf,2",
    "ATtiny44A,attiny24a_attiny44a_attiny84a.pdf,2",
    "ATtiny84A,attiny24a_attiny44a_attiny84a.pdf,2",
    "ATtiny25,attiny25_attiny45_attiny85.pdf,2",
    "ATtiny45,attiny25_attiny45_attiny85.pdf,2",
    "ATtiny85,attiny25_attiny45_attiny85.pdf,2",
    "ATtiny26,attiny26_attiny26l.pdf,2",
    "ATtiny26l,attiny26_attiny26l.pdf,2",
    "ATtiny261,attiny261_attiny461_attiny861.pdf,2",
    "ATtiny461,attiny261_attiny461_attiny861.pdf,2",
    "ATtiny861,attiny261_attiny461_attiny861.pdf,2",
    "ATtiny261A,attiny261a_attiny461a_attiny861a.pdf,2",
    "ATtiny461A,attiny261a_attiny461a_attiny861a.pdf,2",
    "ATtiny861A,attiny261a_attiny461a_attiny861a.pdf,2",
    "ATtiny28,attiny28l_attiny28v.pdf,1",
    "ATtiny40,attiny_40.pdf,2",
    "ATtiny43U,attiny43u.pdf,2",
    "ATtiny441,attiny441_attiny841.pdf,2",
    "ATtiny841,attiny441_attiny841.pdf,2",
    "ATtiny48,attiny48_attiny88.pdf,2",
    "ATtiny88,attiny48_attiny88.pdf,2",
    "AT90CAN128,at90can32_90can64_90can128.pdf,5",
    "AT90CAN32,at90can32_90can64_90can128.pdf,5",
    "AT90CAN64,at90can32_90can64_90can128.pdf,5",
    "AT90PWM2,at90pwm2_at90pwm2b_at90pwm3_at90pwm3b.pdf,3",
    "AT90PWM2B,at90pwm2_at90pwm2b_at90pwm3_at90pwm3b.pdf,3",
    "AT90PWM3,at90pwm2_at90pwm2b_at90pwm3_at90pwm3b.pdf,3",
    "AT90PWM3B,at90pwm2_at90pwm2b_at90pwm3_at90pwm3b.pdf,3",
    "AT90PWM216,at90pwm216_at90pwm316.pdf,2",
    "AT90PWM316,at90pwm216_at90pwm316.pdf,2",
    "AT90S1200,at90s1200.pdf,1",
    "AT90S2313,at90s2313.pdf,1",
    "AT90S2323,at90s2323_at90ls2323_at90s2343_at90ls2343.pdf,1",
    "AT90S2343,at90s2323_at90ls2323_at90s2343_at90ls2343.pdf,1",
    "AT90S4414,at90s4414.pdf,1",
    "AT90S4433,at90s4433_at90ls4433.pdf,2",
    "AT90S4434,at90s4434_at90ls4434_at90s8535_at90ls8535.pdf,1",
    "AT90S8535,at90s4434_at90ls4434_at90s8535_at90ls8535.pdf,1",
    "AT90S8535comp,at90s4434_at90ls4434_at90s8535_at90ls8535.pdf,1",
    "AT90S8515,at90s8515.pdf,2",
    "AT90S8515comp,at90s8515.pdf,2",
    "AT90USB1286,at90usb646_at90usb647_at90usb1286_at90usb1287.pdf,3",
    "AT90USB1287,at90usb646_at90usb647_at90usb1286_at90usb1287.pdf,3",
    "AT90USB646,at90usb646_at90usb647_at90usb1286_at90usb1287.pdf,3",
    "AT90USB647,at90usb646_at90usb647_at90usb1286_at90usb1287.pdf,3",
    "AT90USB162,at90usb82_90usb162.pdf,3",
    "AT90USB82,at90usb82_90usb162.pdf,3",
    "ATtiny424,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny426,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny427,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny824,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny826,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny827,attiny424_attiny426_attiny427_attiny824_attiny826_attiny827.pdf,14",
    "ATtiny1624,attiny1624_attiny1626_attiny1627.pdf,14",
    "ATtiny1626,attiny1624_attiny1626_attiny1627.pdf,14",
    "ATtiny1627,attiny1624_attiny1626_attiny1627.pdf,14",
    "ATtiny3224,attiny3224_attiny3226_attiny3227.pdf,14",
    "ATtiny3226,attiny3224_attiny3226_attiny3227.pdf,14",
    "ATtiny3227,attiny3224_attiny3226_attiny3227.pdf,14",
    "ATtiny212,attiny212_attiny214_attiny412_attiny414_attiny416.pdf,14",
    "ATtiny214,attiny212_attiny214_attiny412_attiny414_attiny416.pdf,14",
    "ATtiny412,attiny212_attiny214_attiny412_attiny414_attiny416.pdf,14",
    "ATtiny414,attiny212_attiny214_attiny412_attiny414_attiny416.pdf,14",
    "ATtiny416,attiny212_attiny214_attiny412_attiny414_attiny416.pdf,14",
    "ATtiny417,attiny417_attiny814_attiny816_attiny817.pdf,15",
    "ATtiny814,attiny417_attiny814_attiny816_attiny817.pdf,15",
    "ATtiny816,attiny417_attiny814_attiny816_attiny817.pdf,15",
    "ATtiny817,attiny417_attiny814_attiny816_attiny817.pdf,15",
    "ATtiny1614,attiny1614_attiny1616_attiny1617.pdf,14",
    "ATtiny1616,attiny1614_attiny1616_attiny1617.pdf,14",
    "ATtiny1617,attiny1614_attiny1616_attiny1617.pdf,14",
    "ATtiny3216,attiny3216_attiny3217.pdf,14",
    "ATtiny3217,attiny3216_attiny3217.pdf,14",
    "ATtiny202,attiny202_attiny204_attiny402_attiny404_attiny406.pdf,15",
    "ATtiny204,attiny202_attiny204_attiny402_attiny404_attiny406.pdf,15",
    "ATtiny402,attiny202_attiny204_attiny402_attiny404_attiny406.pdf,15",
    "ATtiny404,attiny202_attiny204_attiny402_attiny404_attiny406.pdf,15",
    "ATtiny406,attiny202_attiny204_attiny402_attiny404_attiny406.pdf,15",
    "ATtiny804,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATtiny806,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATtiny807,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATtiny1604,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATtiny1606,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATtiny1607,attiny804_attiny806_attiny807_attiny1604_attiny1606_attiny1607.pdf,13",
    "ATmega808,atmega808_atmega809_atmega1608_atmega1609.pdf,14",
    "ATmega809,atmega808_atmega809_atmega1608_atmega1609.pdf,14",
    "ATmega1608,atmega808_atmega809_atmega1608_atmega1609.pdf,14",
    "ATmega1609,atmega808_atmega809_atmega1608_atmega1609.pdf,14",
    "ATmega3208,atmega3208_atmega3209.pdf,14",
    "ATmega3209,atmega3208_atmega3209.pdf,14",
    "ATmega4808,atmega4808_atmega4809.pdf,14",
    "ATmega4809,atmega4808_atmega4809.pdf,14",
    "AVR64EA28,avr64ea28_avr64ea32_avr64ea48.pdf,13",
    "AVR64EA32,avr64ea28_avr64ea32_avr64ea48.pdf,13",
    "AVR64EA48,avr64ea28_avr64ea32_avr64ea48.pdf,13",
    "AVR32EA28,avr32ea28_avr32ea32_avr32ea48.pdf,13",
    "AVR32EA32,avr32ea28_avr32ea32_avr32ea48.pdf,13",
    "AVR32EA48,avr32ea28_avr32ea32_avr32ea48.pdf,13",
    "AVR16EA28,avr16ea28_avr16ea32_avr16ea48.pdf,13",
    "AVR16EA32,avr16ea28_avr16ea32_avr16ea48.pdf,13",
    "AVR16EA48,avr16ea28_avr16ea32_avr16ea48.pdf,13",
    "AVR128DA28,avr128da28_avr128da32_avr128da48_avr128da64.pdf,14",
    "AVR128DA32,avr128da28_avr128da32_avr128da48_avr128da64.pdf,14",
    "AVR128DA48,avr128da28_avr128da32_avr128da48_avr128da64.pdf,14",
    "AVR128DA64,avr128da28_avr128da32_avr128da48_avr128da64.pdf,14",
    "AVR64DA28,avr64da28_avr64da32_avr64da48_avr64da64.pdf,14",
    "AVR64DA32,avr64da28_avr64da32_avr64da48_avr64da64.pdf,14",
    "AVR64DA48,avr64da28_avr64da32_avr64da48_avr64da64.pdf,14",
    "AVR64DA64,avr64da28_avr64da32_avr64da48_avr64da64.pdf,14",
    "AVR32DA28,avr32da28_avr32da32_avr32da48.pdf,14",
    "AVR32DA32,avr32da28_avr32da32_avr32da48.pdf,14",
    "AVR32DA48,avr32da28_avr32da32_avr32da48.pdf,14",
    "AVR64DD14,avr64dd14_avr64dd20.pdf,14",
    "AVR64DD20,avr64dd14_avr64dd20.pdf,14",
    "AVR64DD28,avr64dd28_avr64dd32.pdf,14",
    "AVR64DD32,avr64dd28_avr64dd32.pdf,14",
    "AVR32DD14,avr16dd14_avr16dd20_avr32dd14_avr32dd20.pdf,14",
    "AVR32DD20,avr16dd14_avr16dd20_avr32dd14_avr32dd20.pdf,14",
    "AVR16DD14,avr16dd14_avr16dd20_avr32dd14_avr32dd20.pdf,14",
    "AVR16DD20,avr16dd14_avr16dd20_avr32dd14_avr32dd20.pdf,14",
    "AVR32DD28,avr16dd28_avr16dd32_avr32dd28_avr32dd32.pdf,14",
    "AVR32DD32,avr16dd28_avr16dd32_avr32dd28_avr32dd32.pdf,14",
    "AVR16DD28,avr16dd28_avr16dd32_avr32dd28_avr32dd32.pdf,14",
    "AVR16DD32,avr16dd28_avr16dd32_avr32dd28_avr32dd32.pdf,14",
    "AVR128DB28,avr128db28_avr128db32_avr128db48_avr128db64.pdf,14",
    "AVR128DB32,avr128db28_avr128db32_avr128db48_avr128db64.pdf,14",
    "AVR128DB48,avr128db28_avr128db32_avr128db48_avr128db64.pdf,14",
    "AVR128DB64,avr128db28_avr128db32_avr128db48_avr128db64.pdf,14",
    "AVR64DB28,avr64db28_avr64db32_avr64db48_avr64db64.pdf,14",
    "AVR64DB32,avr64db28_avr64db32_avr64db48_avr64db64.pdf,14",
    "AVR64DB48,avr64db28_avr64db32_avr64db48_avr64db64.pdf,14",
    "AVR64DB64,avr64db28_avr64db32_avr64db48_avr64db64.pdf,14",
    "AVR32DB28,avr32db28_avr32db32_avr32db48.pdf,14",
    "AVR32DB32,avr32db28_avr32db32_avr32db48.pdf,14",
    "AVR32DB48,avr32db28_avr32db32_avr32db48.pdf,14",
    };
    return rows;
}

std::optional<Entry> Lookup(const QString &chip)
{
    // Trimming before the empty check means a blank or all-space name returns nothing without
    // scanning the table.
    const QString wanted = chip.trimmed().toLower();
    if (wanted.isEmpty())
        return std::nullopt;
    // The scan is linear over every row on each call, and it stops at the first row whose chip
    // field matches.
    for (const QString &row : Rows()) {
        // The whole row is lower-cased once, so both the chip comparison and the returned file
        // name are in lower case; the path that Decide builds therefore uses the lower-case file
        // name.
        const QString lower = row.toLower();
        const int c1 = lower.indexOf(QLatin1Char(','));
        // The second comma is searched only after the first one. If either comma is missing, c2
        // stays -1 and the row is skipped rather than yielding an empty field.
        const int c2 = c1 < 0 ? -1 : lower.indexOf(QLatin1Char(','), c1 + 1);
        if (c2 < 0)
            continue;
        // The chip field is trimmed as well, so spaces around it in a row do not stop a match.
        if (lower.left(c1).trimmed() != wanted)
            continue;
        Entry e;
        // The entry carries the caller's name in lower case, not the table's spelling: asking for
        // " ATmega8A " returns chip "atmega8a".
        e.chip = wanted;
        // This takes the text strictly between the two commas. For the lower-cased row
        // "attiny13a,attiny13a.pdf,2", c1 is 9 and c2 is 23, so the length is 23 - 9 - 1 = 13,
        // which gives "attiny13a.pdf".
        e.file = lower.mid(c1 + 1, c2 - c1 - 1).trimmed();
        bool ok = false;
        // Everything after the second comma is the page, and trimming lets a page followed by
        // spaces still parse: "14 " gives 14.
        e.page = lower.mid(c2 + 1).trimmed().toInt(&ok);
        // A missing, non-numeric, zero or negative page becomes 1, so this function never returns
        // a page below 1.
        if (!ok || e.page < 1)
            e.page = 1;
        return e;
    }
    return std::nullopt;
}

// The returned address is the base that Downloader::checkServer hands back through its second
// argument, not the raw setting, followed by a fixed path and the file name.
QUrl DownloadUrl(const QString &server, const QString &file, QString *refusal)
{
    // The same rule as every other download address (no user name or password, no query).
    QString base;
    // A blank setting is refused here with its own reason before checkServer sees it, so the
    // message says that no server is set rather than that the setting is malformed.
    const QString why = server.trimmed().isEmpty() ? QStringLiteral("no download server is set") : Downloader::checkServer(server, &base);
    // On refusal the returned QUrl is default-constructed and so invalid; that invalidity is what
    // DatasheetDownload::start tests. The refusal pointer may be null when the caller only wants
    // the url.
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return QUrl();
    }
    // StrictMode makes QUrl reject malformed input instead of correcting it, so a base it cannot
    // parse gives an invalid url here.
    QUrl url(base, QUrl::StrictMode);
    QString path = url.path();
    // Trailing slashes are dropped so that joining with the fixed path, which starts with a slash,
    // never produces "//". A base path "/mirror//" becomes "/mirror", and an empty path simply
    // becomes the fixed path.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // The file name is appended exactly as the table spells it, after the lower-casing done in
    // Lookup.
    url.setPath(path + QStringLiteral("/download/velor_updates/torvane/uCPDF/") + file);
    return url;
}

// For an unknown chip this returns the default Decision: action Nothing, page 1, and empty path
// and url. Otherwise page and path are always filled, and url or refusal are left as DownloadUrl
// set them.
Decision Decide(const QString &chip, const QString &folder, const QString &server)
{
    Decision d;
    const std::optional<Entry> e = Lookup(chip);
    if (!e)
        return d;
    // The page comes straight from Lookup, so it is at least 1.
    d.page = e->page;
    // QDir::filePath joins the folder and the table's file name; the folder is not created or
    // checked here.
    d.path = QDir(folder).filePath(e->file);
    // Known for a file that is there as well: a damaged copy is fetched again from there.
    d.url = DownloadUrl(server, e->file, &d.refusal);
    // Presence alone picks Show, and the contents are not inspected. isFile is false for a missing
    // path or a directory of that name, both of which lead to Download.
    d.action = QFileInfo(d.path).isFile() ? Action::Show : Action::Download;
    return d;
}

} // namespace Datasheet
