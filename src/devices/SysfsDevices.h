#pragma once

#include "DeviceTypes.h"

#include <QStringList>

// Reads serial ports, USB devices and removable disks from sysfs below a root folder ("/" on a
// desk; a fixture tree in tests). Reads only files, so it works where no udev daemon runs, and a
// device that leaves while it is read just yields less.
class SysfsDevices {
public:
    explicit SysfsDevices(const QString &root = QStringLiteral("/"));

    struct SerialPort {
        QString name;        // ttyUSB0
        QString devNode;     // /dev/ttyUSB0
        QString valueName;   // the port's name in the serial-port map (kind of port)
        QString usbSysName;  // 1-1.2; empty when not on USB
        QString vid, pid;    // lower-case hexadecimal as sysfs has them
        QString serial, manufacturer, product;
    };
    struct UsbDevice {
        QString sysName, vid, pid, serial, manufacturer, product, bcdDevice;
    };

    // Ports with a device behind them, in name order; withUsb reads the USB identity too.
    QVector<SerialPort> serialPorts(bool withUsb = true) const;
    QVector<UsbDevice> usbDevices() const;

    // The device-query text of the port-like devices, one property per line. With port or name
    // given, only devices whose caption names that port or whose device ID holds that name.
    QStringList portQueryLines(const QString &port = QString(), const QString &name = QString()) const;
    // The query text of present USBasp programmers (empty when there is none).
    QStringList usbaspQueryLines() const;

    // Volumes on removable or USB disks; with name given, only disks whose USB serial holds it.
    QVector<TTvVolInfo> removableVolumes(const QString &name = QString()) const;

    static QStringList entityLines(const SerialPort &p);
    // The query text of those ports (each one's lines) that name port or hold name.
    static QStringList filterQuery(const QVector<QStringList> &entities, const QString &port, const QString &name);

private:
    QString path(const QString &rel) const;
    QString m_root;
};
