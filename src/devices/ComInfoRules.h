#pragma once

#include "DeviceTypes.h"

#include <QStringList>

// The rules that turn device-query text into port entries. The query text has one property per
// line (name, '=', value in double quotes, ';'), backslashes in values written twice, and the
// properties of one device in the order Caption, Description, DeviceID, Manufacturer.
// Every function here may throw PieceMissing on text that lacks a piece it needs.
namespace ComInfoRules {

// The USB serial number that the maker's own USBasp boards report; compared exactly in
// notifications and as an upper-case substring when present devices are searched.
inline constexpr const char *kMakerWebAddress = "www.torvane.example";
inline constexpr const char *kUsbaspVid = "VID_16C0";
inline constexpr const char *kUsbaspPid = "PID_05DC";

// Marks the caption of a port-like device: "USB Serial Port (/dev/ttyUSB0)".
inline constexpr const char *kPortCaptionMarker = "(/DEV/";

// Appends a copy of the entry to ftList when it is an FT232R or FT231X whose serial number is not
// listed yet; sets its Chip in any case.
void RecognizeFtdiChip(TTvComInfo &entry, QVector<TFT232RLIST> &ftList);

// New-port details for port P and arrived device name N. complete says whether the lines
// identified the port as that device.
QVector<TTvComInfo> ParseNewComInfo(const QString &P, const QString &N, const QStringList &lines,
                                    QVector<TFT232RLIST> &ftList, bool &complete);

// All port-like devices.
QVector<TTvComInfo> ParseComPortsEx(const QStringList &lines, QVector<TFT232RLIST> &ftList);

// Drops the first entry for that port (the last entry takes its place). True when one went.
bool RemoveFtEntryByPort(QVector<TFT232RLIST> &ftList, const QString &port);

// Takes an interface path "\\?\USB#VID_16C0&PID_05DC#name#{class}" apart. Returns false (and
// leaves the outputs empty) when it has fewer than two '#' pieces.
bool SplitInterfacePath(const QString &path, QString &vid, QString &pid, QString &name);
// USBasp programmers get one of two names; any other device keeps its own.
QString UsbDeviceName(const QString &vid, const QString &pid, const QString &deviceName);

// "/dev/ttyS0" plus its kind, from the port's value name in the serial-port map.
QString PortKind(const QString &valueName);
QString PortWithName(const QString &port, const QString &valueName);

} // namespace ComInfoRules
