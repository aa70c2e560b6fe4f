/*
 * Turns libudev monitor reports for the tty, usb and block subsystems into TvDeviceEvent values
 * and emits each one through deviceEvent. The constructor builds the udev context, a netlink
 * monitor, its subsystem filters and finally a socket notifier; a failure at any step stores the
 * reason in m_error and stops, leaving no notifier, which is what isListening reports. Once the
 * notifier fires, readEvents drains every waiting report, copies its strings into the event and
 * releases the device before emitting.
 */
#include "UdevDeviceSource.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>

#include <libudev.h>

Q_LOGGING_CATEGORY(lcUdev, "torvane.devices.udev", QtInfoMsg)

namespace {
// libudev getters return null for a missing value; that becomes an empty QString instead of a
// crash.
QString str(const char *s) { return s ? QString::fromUtf8(s) : QString(); }

// Sysattrs read only for an arriving usb device, each trimmed of its trailing newline.
const char *const kUsbAttrs[] = {"idVendor", "idProduct", "serial", "manufacturer", "product", "bcdDevice"};
// Property keys copied into props, when present, for every action including removal.
const char *const kUevent[] = {"PRODUCT", "DEVTYPE", "DEVNAME", "ID_FS_LABEL", "ID_FS_UUID"};
} // namespace

UdevDeviceSource::UdevDeviceSource(QObject *parent) : TvDeviceSource(parent)
{
    m_udev = udev_new();
    if (!m_udev) {
        m_error = QStringLiteral("libudev is not available");
        return;
    }
    // With a udev daemon, its processed reports; without one, the kernel's own.
    const bool daemon = QFileInfo::exists(QStringLiteral("/run/udev/control"));
    m_monitor = udev_monitor_new_from_netlink(m_udev, daemon ? "udev" : "kernel");
    if (!m_monitor) {
        m_error = QStringLiteral("no device monitor");
        return;
    }
    // Only reports from these three subsystems reach readEvents; everything else is dropped by the
    // monitor itself.
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", nullptr);
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "block", nullptr);
    if (udev_monitor_enable_receiving(m_monitor) < 0) {
        m_error = QStringLiteral("the device monitor cannot receive reports");
        return;
    }
    // Created last, so a non-null notifier means every earlier step succeeded.
    m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UdevDeviceSource::readEvents);
}

UdevDeviceSource::~UdevDeviceSource()
{
    // Deleted first so nothing is left watching the monitor's descriptor once the monitor is
    // released.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void UdevDeviceSource::readEvents()
{
    // The socket is non-blocking: take every report that is there, then return to the loop.
    while (struct udev_device *dev = udev_monitor_receive_device(m_monitor)) {
        TvDeviceEvent e;
        const QString action = str(udev_device_get_action(dev));
        // Any action other than add or remove (a change or bind, say) becomes Other.
        e.action = action == QLatin1String("add")      ? TvDeviceEvent::Action::Add
                   : action == QLatin1String("remove") ? TvDeviceEvent::Action::Remove
                                                       : TvDeviceEvent::Action::Other;
        e.subsystem = str(udev_device_get_subsystem(dev));
        e.devType = str(udev_device_get_devtype(dev));
        e.sysPath = str(udev_device_get_syspath(dev));
        e.sysName = str(udev_device_get_sysname(dev));
        e.devNode = str(udev_device_get_devnode(dev));
        for (const char *p : kUevent) {
            const char *v = udev_device_get_property_value(dev, p);
            if (v)
                e.props.insert(QString::fromLatin1(p), str(v));
        }
        // A leaving device has no files left to read; what it was is known from its arrival.
        if (e.action == TvDeviceEvent::Action::Add) {
            if (e.subsystem == QLatin1String("usb")) {
                for (const char *a : kUsbAttrs) {
                    const char *v = udev_device_get_sysattr_value(dev, a);
                    if (v)
                        e.attrs.insert(QString::fromLatin1(a), str(v).trimmed());
                }
            } else if (e.subsystem == QLatin1String("block")) {
                if (const char *v = udev_device_get_sysattr_value(dev, "removable"))
                    e.attrs.insert(QStringLiteral("removable"), str(v).trimmed());
            }
        }
        // Every string was copied out above; the pointers libudev returned belong to dev and are
        // gone after this.
        udev_device_unref(dev);
        qCDebug(lcUdev) << action << e.subsystem << e.sysPath;
        emit deviceEvent(e);
    }
}
