#pragma once

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QString>

// One hot-plug report: a device of a subsystem (tty, usb, block) arrived, left or changed.
// attrs holds the files of the device read at arrival (idVendor, idProduct, serial,
// manufacturer, product, removable); props the properties the report itself carried.
struct TvDeviceEvent {
    enum class Action { Add, Remove, Other };
    Action action = Action::Other;
    QString subsystem;
    QString devType;   // usb_device, usb_interface, partition, disk
    QString sysPath;   // /sys/devices/...
    QString sysName;   // ttyUSB0, 1-1.2, sdb1
    QString devNode;   // /dev/ttyUSB0, empty when the device has none
    QHash<QString, QString> attrs;
    QHash<QString, QString> props;

    bool isVirtual() const { return sysPath.contains(QLatin1String("/devices/virtual/")); }
};
Q_DECLARE_METATYPE(TvDeviceEvent)

// Where device reports come from. The program uses the libudev monitor; tests can emit reports
// themselves through inject().
class TvDeviceSource : public QObject {
    Q_OBJECT
public:
    explicit TvDeviceSource(QObject *parent = nullptr);
    void inject(const TvDeviceEvent &event) { emit deviceEvent(event); }
signals:
    void deviceEvent(const TvDeviceEvent &event);
};
