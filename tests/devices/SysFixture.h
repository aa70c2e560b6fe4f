#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QString>

// A small sysfs tree in a folder: USB devices with their files, ttys below them, links in
// /sys/class/tty, as the kernel lays them out.
class SysFixture {
public:
    explicit SysFixture(const QString &root) : m_root(root) { QDir().mkpath(root + QStringLiteral("/sys/class/tty")); }
    QString root() const { return m_root; }

    // A USB device at /sys/devices/pci0000:00/usb1/<name> with idVendor, idProduct and more.
    QString addUsb(const QString &name, const QHash<QString, QString> &files)
    {
        const QString dir = m_root + QStringLiteral("/sys/devices/pci0000:00/usb1/") + name;
        QDir().mkpath(dir);
        for (auto it = files.begin(); it != files.end(); ++it)
            write(dir + QLatin1Char('/') + it.key(), it.value());
        QDir().mkpath(m_root + QStringLiteral("/sys/bus/usb/devices"));
        QFile::link(dir, m_root + QStringLiteral("/sys/bus/usb/devices/") + name);
        return dir;
    }
    // A tty below a USB device (ttyUSB: below its interface, as usb-serial does).
    void addUsbTty(const QString &usbDir, const QString &tty)
    {
        const QString dir = usbDir + QLatin1Char('/') + QFileInfo(usbDir).fileName() + QStringLiteral(":1.0/") + tty
                            + QStringLiteral("/tty/") + tty;
        QDir().mkpath(dir);
        QFile::link(dir, m_root + QStringLiteral("/sys/class/tty/") + tty);
    }
    void addPlatformTty(const QString &tty, const QString &type)
    {
        const QString dir = m_root + QStringLiteral("/sys/devices/platform/serial8250/tty/") + tty;
        QDir().mkpath(dir);
        write(dir + QStringLiteral("/type"), type);
        QFile::link(dir, m_root + QStringLiteral("/sys/class/tty/") + tty);
    }
    void addVirtualTty(const QString &tty)
    {
        const QString dir = m_root + QStringLiteral("/sys/devices/virtual/tty/") + tty;
        QDir().mkpath(dir);
        QFile::link(dir, m_root + QStringLiteral("/sys/class/tty/") + tty);
    }
    // A removable disk on a USB device with partitions.
    void addUsbDisk(const QString &usbDir, const QString &disk, const QStringList &parts)
    {
        const QString dir = usbDir + QStringLiteral("/host0/block/") + disk;
        QDir().mkpath(dir + QStringLiteral("/device"));
        write(dir + QStringLiteral("/removable"), QStringLiteral("1"));
        write(dir + QStringLiteral("/device/vendor"), QStringLiteral("Kingston"));
        write(dir + QStringLiteral("/device/model"), QStringLiteral("DataTraveler 3.0"));
        for (const QString &p : parts) {
            QDir().mkpath(dir + QLatin1Char('/') + p);
            write(dir + QLatin1Char('/') + p + QStringLiteral("/partition"), QStringLiteral("1"));
        }
        QDir().mkpath(m_root + QStringLiteral("/sys/block"));
        QFile::link(dir, m_root + QStringLiteral("/sys/block/") + disk);
    }
    static void write(const QString &file, const QString &text)
    {
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(text.toUtf8() + '\n');
    }

private:
    QString m_root;
};
