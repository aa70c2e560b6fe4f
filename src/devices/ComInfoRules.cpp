/*
 * Turns device-query text lines into TTvComInfo entries. Each Caption line opens a new entry, and
 * the DeviceID and Manufacturer lines that follow fill in the last one. ParseNewComInfo follows a
 * single arrived port and stops at the first line that points to another port or device;
 * ParseComPortsEx keeps every entry it reads. Both call RecognizeFtdiChip when a Manufacturer line
 * arrives, so the shared ftList gains FTDI chips keyed by serial. The remaining functions split
 * USB interface paths and format port names for display.
 */
#include "ComInfoRules.h"

#include "SplitStr.h"

namespace ComInfoRules {

namespace {
// Backslashes arrive doubled in query values, so DeviceID values are split on the two-character
// pair.
const QString kDoubleBackslash = QStringLiteral("\\\\");

// PortType, sPort and iPort from a caption such as "FT232R USB UART (/dev/ttyUSB0)".
void FillFromCaption(TTvComInfo &e, const QString &value)
{
    // Example: for "FT232R USB UART (/dev/ttyUSB0)", open is 16 and close is 29, giving PortType
    // "FT232R USB UART" and sPort mid(17, 12) = "/dev/ttyUSB0". With no '(' at all, open is -1, so
    // left() returns the whole text and the port is read from the start.
    const int open = value.indexOf(QLatin1Char('('));
    e.PortType = value.left(open).trimmed();
    const int close = value.indexOf(QLatin1Char(')'), open + 1);
    e.sPort = close < 0 ? value.mid(open + 1) : value.mid(open + 1, close - open - 1);
    // qMax keeps iPort at 0 or above, whatever TrailingNumber returns.
    e.iPort = qMax(0, TrailingNumber(e.sPort));
}
} // namespace

// Only FTDI's vendor with one of these two product IDs sets Chip; for any other device the
// function returns with Chip untouched and ftList unchanged.
void RecognizeFtdiChip(TTvComInfo &entry, QVector<TFT232RLIST> &ftList)
{
    if (entry.VID == QLatin1String("VID_0403") && entry.PID == QLatin1String("PID_6001"))
        entry.Chip = QStringLiteral("FT232R");
    else if (entry.VID == QLatin1String("VID_0403") && entry.PID == QLatin1String("PID_6015"))
        entry.Chip = QStringLiteral("FT231X");
    else
        return;
    // Duplicates are judged by Serial alone, so two chips that report the same serial produce a
    // single list entry.
    for (const TFT232RLIST &f : ftList)
        if (f.Serial == entry.Serial)
            return;
    // The copy takes the entry's fields as they are now; both parsers store Manufacturer only
    // after this call, so the listed copy lacks it.
    ftList.append(entry);
}

QVector<TTvComInfo> ParseNewComInfo(const QString &P, const QString &N, const QStringList &lines,
                                    QVector<TFT232RLIST> &ftList, bool &complete)
{
    // Any line other than a port caption needs an existing entry (has). Lines that match no branch
    // are ignored.
    QVector<TTvComInfo> entries;
    // complete becomes true only in the two USB DeviceID branches, once the serial piece matches
    // N. A Bluetooth port or a plain instance ID leaves it false.
    complete = false;
    for (const QString &L : lines) {
        const QString U = L.toUpper();
        const bool has = !entries.isEmpty();
        // Only captions holding the port marker (compared upper-case) start an entry; a second
        // caption for the same P appends another entry.
        if (L.contains(QLatin1String("Caption")) && U.contains(QLatin1String(kPortCaptionMarker))) {
            TTvComInfo e;
            FillFromCaption(e, LineValue(L));
            // A caption for a different port ends the scan rather than being skipped, so no later
            // device's lines are read. The entries gathered so far are still returned.
            if (e.sPort != P)
                break;
            e.Serial = N;
            entries.append(e);
        } else if (has && L.contains(QLatin1String("DeviceID")) && L.contains(QLatin1String("BTHENUM"))
                   && U.contains(QLatin1String("COM"))) {
            entries.last().Serial = Piece(SplitStr(LineValue(L), kDoubleBackslash), 2);
            entries.last().PortType = QStringLiteral("Bluetooth");
        } else if (has && L.contains(QLatin1String("DeviceID")) && L.contains(QLatin1Char('+'))
                   && !L.contains(QLatin1String("BTHENUM"))) {
            TTvComInfo &e = entries.last();
            const QString Q = Piece(SplitStr(LineValue(L), kDoubleBackslash), 1);
            // A second piece without '+' is an instance ID with no vendor or product: it becomes
            // the serial, and the entry stays incomplete.
            if (!Q.contains(QLatin1Char('+'))) {
                e.VID.clear();
                e.PID.clear();
                e.Serial = Q;
                continue;
            }
            const QStringList parts = SplitStr(Q, QStringLiteral("+"));
            e.VID = Piece(parts, 0);
            e.PID = Piece(parts, 1);
            // chopped drops the last character of the third piece, and qMin keeps the count at 0
            // for an empty piece. Example: "VID_0403+PID_6001+A50285BIA" gives Serial "A50285BI".
            e.Serial = Piece(parts, 2).chopped(qMin(1, Piece(parts, 2).size()));
            // The unchopped third piece must contain N, ignoring case; otherwise the loop stops
            // with complete still false.
            if (!Piece(parts, 2).toUpper().contains(N.toUpper()))
                break;
            complete = true;
            e.Serial = N;
        } else if (has && L.contains(QLatin1String("DeviceID")) && L.contains(QLatin1Char('&'))
                   && !L.contains(QLatin1String("BTHENUM"))) {
            TTvComInfo &e = entries.last();
            // For '&' IDs the serial is the third backslash piece, not a third '&' part.
            const QStringList id = SplitStr(LineValue(L), kDoubleBackslash);
            const QString Q = Piece(id, 1);
            if (!Q.contains(QLatin1Char('&'))) {
                e.VID.clear();
                e.PID.clear();
                e.Serial = Q;
                continue;
            }
            const QStringList parts = SplitStr(Q, QStringLiteral("&"));
            e.VID = Piece(parts, 0);
            e.PID = Piece(parts, 1);
            // The port must belong to the arrived device: with two devices on record, the port
            // of the later one would otherwise be reported with the serial of the earlier one.
            if (!Piece(id, 2).toUpper().contains(N.toUpper()))
                break;
            e.Serial = N;
            complete = true;
        } else if (has && L.contains(QLatin1String("Manufacturer"))) {
            // Chip recognition sees the VID and PID set by an earlier DeviceID line of the same
            // device.
            RecognizeFtdiChip(entries.last(), ftList);
            entries.last().Manufacturer = LineValue(L);
        }
    }
    return entries;
}

// Unlike ParseNewComInfo, every line containing Caption starts an entry, with no port-marker
// check, and nothing ends the loop early. Lines before the first caption are skipped.
QVector<TTvComInfo> ParseComPortsEx(const QStringList &lines, QVector<TFT232RLIST> &ftList)
{
    QVector<TTvComInfo> entries;
    for (const QString &L : lines) {
        if (L.contains(QLatin1String("Caption"))) {
            TTvComInfo e;
            FillFromCaption(e, LineValue(L));
            entries.append(e);
            continue;
        }
        if (entries.isEmpty())
            continue;
        TTvComInfo &e = entries.last();
        if (L.contains(QLatin1String("DeviceID")) && L.contains(QLatin1String("BTHENUM"))) {
            e.Serial = Piece(SplitStr(LineValue(L), kDoubleBackslash), 2);
            e.PortType = QStringLiteral("Bluetooth");
        } else if (L.contains(QLatin1String("DeviceID"))) {
            const QStringList id = SplitStr(LineValue(L), kDoubleBackslash);
            const QString Q = Piece(id, 1);
            // '+' is tested before '&', so an ID holding both is split in the FTDI form.
            if (Q.contains(QLatin1Char('+'))) {
                const QStringList parts = SplitStr(Q, QStringLiteral("+"));
                e.VID = Piece(parts, 0);
                e.PID = Piece(parts, 1);
                e.Serial = Piece(parts, 2).chopped(qMin(1, Piece(parts, 2).size()));
            } else if (Q.contains(QLatin1Char('&'))) {
                // USB\VID_1A86&PID_7523\<serial or instance>: a CH340 and every other adapter
                // that is not FTDI's. Vendor and product are fields of their own, as for FTDI.
                const QStringList parts = SplitStr(Q, QStringLiteral("&"));
                e.VID = Piece(parts, 0);
                e.PID = Piece(parts, 1);
                // The serial here is the whole third backslash piece, with no character chopped.
                e.Serial = Piece(id, 2);
            } else {
                // With neither separator, the second piece becomes the serial and VID and PID are
                // cleared.
                e.VID.clear();
                e.PID.clear();
                e.Serial = Q;
            }
        } else if (L.contains(QLatin1String("Manufacturer"))) {
            RecognizeFtdiChip(e, ftList);
            e.Manufacturer = LineValue(L);
        }
    }
    return entries;
}

bool RemoveFtEntryByPort(QVector<TFT232RLIST> &ftList, const QString &port)
{
    // Swap-with-last removal changes the order of the remaining entries. Only the first match is
    // removed; later entries for the same port stay.
    for (int i = 0; i < ftList.size(); ++i) {
        if (ftList.at(i).sPort == port) {
            ftList[i] = ftList.last();
            ftList.removeLast();
            return true;
        }
    }
    return false;
}

bool SplitInterfacePath(const QString &path, QString &vid, QString &pid, QString &name)
{
    // Outputs are cleared first, so a false return leaves them empty.
    vid.clear();
    pid.clear();
    name.clear();
    // Example: "\\?\USB#VID_16C0&PID_05DC#abc#{...}" splits into a prefix, the IDs, the name and
    // the class. The IDs, split on '&', give VID_16C0 and PID_05DC.
    const QStringList pieces = SplitStr(path, QStringLiteral("#"));
    if (pieces.size() < 2)
        return false;
    // With exactly two pieces, name stays empty when it reaches UsbDeviceName.
    if (pieces.size() > 2)
        name = pieces.at(2);
    const QStringList ids = SplitStr(pieces.at(1), QStringLiteral("&"));
    vid = Piece(ids, 0);
    pid = Piece(ids, 1);
    name = UsbDeviceName(vid, pid, name);
    return true;
}

QString UsbDeviceName(const QString &vid, const QString &pid, const QString &deviceName)
{
    // For the USBasp IDs, the device name is compared exactly to kMakerWebAddress: a match gives
    // ZRB-USBASP, anything else the clone name.
    if (vid == QLatin1String(kUsbaspVid) && pid == QLatin1String(kUsbaspPid))
        return deviceName == QLatin1String(kMakerWebAddress) ? QStringLiteral("ZRB-USBASP")
                                                             : QStringLiteral("USBasp clone");
    return deviceName;
}

QString PortKind(const QString &valueName)
{
    // The checks run in order on the lower-cased name: "serial" wins over "vcp", which wins over a
    // backslash followed by "bth". A name with none of them is returned trimmed, in its own case.
    const QString low = valueName.toLower();
    if (low.contains(QLatin1String("serial")))
        return QStringLiteral("Serial com port");
    if (low.contains(QLatin1String("vcp")))
        return QStringLiteral("Virtual com port");
    if (low.contains(QLatin1String("\\bth")))
        return QStringLiteral("Bluetooth com port");
    return valueName.trimmed();
}

QString PortWithName(const QString &port, const QString &valueName)
{
    QString text = port;
    // Ports shorter than seven characters are padded with spaces up to seven, so "COM3" gets three
    // spaces. "/dev/ttyS0" is ten characters and gets none, so the kind follows it directly.
    if (text.size() < 7)
        text += QString(7 - text.size(), QLatin1Char(' '));
    return text + PortKind(valueName);
}

} // namespace ComInfoRules
