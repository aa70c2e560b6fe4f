#pragma once

#include "BootTypes.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// The texts WiFi serial modules exchange with the workbench, read and written without a socket,
// so every answer a module (or a stranger) can send is handled in one place.
namespace WiFiModules {

inline constexpr quint16 CommandPort = 48899;
inline const QString EspMarker = QStringLiteral(":E1S2P3:");
inline const QString BridgeMarker = QStringLiteral(":V1E2L3:");
inline const QString InfoMarker = QStringLiteral(":ext#info:");
inline const QString ProbeError = QStringLiteral("error");

struct Discovered {
    QString ip;   // field 0
    QString line; // ip + "," + name (field 2)
};

// "192.168.4.2" as written in four decimal parts (blanks around it allowed), in its one canonical
// form; nothing for any other way of writing an address ("0xc0.0250.4.2", "3232236546", a
// control character inside, a second address after it).
std::optional<QString> dottedIPv4(const QString &text);

// A discovery answer "IP,MAC,NAME". Taken only when its address is one dotted IPv4 address and
// the sender's own, so a host cannot put another address into the list, nor itself twice under
// two spellings; `ip` is the canonical form. Nothing for an empty or foreign answer.
std::optional<Discovered> parseDiscovery(const QByteArray &datagram, const QHostAddress &sender);

// An ESP module's answer: the text after ":ext#info:", trimmed, with the ESP marker appended;
// nothing when the marker is missing.
std::optional<QString> espResult(const QString &answer);
// "+ok=TCP,Server,8899,10.10.100.254" -> "8899,TCP,Server,"; nothing when not "+ok=...".
std::optional<QString> netpResult(const QString &answer);
// "+ok=115200,8,1,None,NFC" -> "115200,:V1E2L3:,"; nothing when not "+ok=...".
std::optional<QString> uartResult(const QString &answer);
// Answers as the command mode compares them: every white-space character removed.
QString stripSpace(const QString &answer);

// The module line with the probe's result put in after the first comma, or "error".
QString mergeLine(const QString &line, const QString &probe);
// The finished list: "error" lines removed, control characters made spaces, sorted as text.
QStringList finishList(const QStringList &lines);

// The client's reading of one module line.
TWIFIitem itemFromLine(const QString &line);

} // namespace WiFiModules
