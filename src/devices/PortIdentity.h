#pragma once

#include <QList>
#include <QString>

// USB-serial adapters change their names (ttyUSB0 today, ttyUSB1 after a replug or while the old
// node is held). A chosen port is therefore kept with the identity of its adapter, and found
// again under its new name. `root` is where /sys and /dev are read (tests use a fixture tree).
namespace PortIdentity {

struct Identity {
    QString vid, pid, serial; // of the USB device the port belongs to ("0403", "6001", "A50285BI")
    QString byPath;           // the /dev/serial/by-path link's name, when there is no serial number
    bool isEmpty() const { return vid.isEmpty() && byPath.isEmpty(); }
    bool operator==(const Identity &o) const
    {
        return vid == o.vid && pid == o.pid && serial == o.serial && byPath == o.byPath;
    }
};

// The identity of a port ("/dev/ttyUSB0"); empty for ports that are not on USB.
Identity of(const QString &port, const QString &root = QStringLiteral("/"));
// The stored form: "usb:VID:PID:SERIAL" or "path:LINK"; empty for an empty identity.
QString toText(const Identity &id);
Identity fromText(const QString &text);

struct Resolved {
    QString port; // the port to use
    QString note; // set when the port was found under another name: what the console says
};
// The stored port when it is still there (and still the same adapter, when one was stored);
// otherwise the port that now has the stored identity, with a note; otherwise the stored port.
Resolved resolve(const QString &port, const QString &identityText, const QString &root = QStringLiteral("/"));

// The processes that hold the port open: "putty (pid 1234)".
QStringList holders(const QString &port);
// Why a port cannot be opened, in words a user can act on. `permissionDenied`: the open failed
// for lack of rights; otherwise a busy port names who holds it.
QString openProblem(const QString &port, bool permissionDenied);

} // namespace PortIdentity
