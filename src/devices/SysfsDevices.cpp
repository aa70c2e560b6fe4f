/*
 * Lists serial ports, USB devices and removable volumes from /sys, /dev and /proc below a root
 * prefix. It also renders ports and USBasp programmers as device-query text, one tab-indented Name
 * = "value"; line per property. serialPorts and usbDevices read the attributes. entityLines turns
 * one port into four lines in a fixed order that filterQuery indexes into, and portQueryLines
 * chains the two. removableVolumes joins the mount table, the by-label and by-uuid links and
 * statvfs figures for each partition.
 */
#include "SysfsDevices.h"

#include "SplitStr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <sys/statvfs.h>

namespace {
QString readAttr(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // At most 4096 bytes are read. A missing attribute reads as empty, which callers treat as
    // absent.
    return QString::fromUtf8(f.read(4096)).trimmed();
}

// Values go between double quotes with backslashes doubled, so a quote or a line end in a
// product name must not cut the value short or start a new property.
QString quoted(QString v)
{
    v.replace(QLatin1Char('"'), QLatin1Char('\''));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Backslashes are doubled after the other replacements: a"b\c becomes "a'b\\c".
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

QString prop(const char *name, const QString &value)
{
    // prop("Caption", "X") gives a tab followed by Caption = "X";.
    return QLatin1String("\t") + QLatin1String(name) + QLatin1String(" = ") + quoted(value) + QLatin1Char(';');
}

// The nearest folder at or above dir that is a USB device (has idVendor), below the root.
QString usbAncestor(QString dir, const QString &stop)
{
    // The stop folder itself is never tested; leaving it ends the walk with an empty result.
    while (dir.size() > stop.size() && dir.startsWith(stop)) {
        if (QFileInfo::exists(dir + QLatin1String("/idVendor")))
            return dir;
        dir = QFileInfo(dir).path();
    }
    return {};
}

QString valueNameOf(const QString &name)
{
    // A name without digits counts as number 0, so ttyS gives \Device\Serial0. ttyUSB3 gives
    // \Device\VCP3, and an unknown kind such as ttyAMA0 keeps its own name.
    const int n = qMax(0, TrailingNumber(name));
    if (name.startsWith(QLatin1String("ttyS")))
        return QStringLiteral("\\Device\\Serial%1").arg(n);
    if (name.startsWith(QLatin1String("ttyUSB")) || name.startsWith(QLatin1String("ttyACM")))
        return QStringLiteral("\\Device\\VCP%1").arg(n);
    if (name.startsWith(QLatin1String("rfcomm")))
        return QStringLiteral("\\Device\\BthModem%1").arg(n);
    return QStringLiteral("\\Device\\") + name;
}
} // namespace

SysfsDevices::SysfsDevices(const QString &root) : m_root(QDir::cleanPath(root))
{
    // The root "/" becomes an empty prefix, so path("/sys") stays "/sys" instead of "//sys".
    if (m_root == QLatin1String("/"))
        m_root.clear();
}

QString SysfsDevices::path(const QString &rel) const { return m_root + rel; }

QVector<SysfsDevices::SerialPort> SysfsDevices::serialPorts(bool withUsb) const
{
    QVector<SerialPort> out;
    const QString classDir = path(QStringLiteral("/sys/class/tty"));
    // The stop folder must be canonical like the paths it is compared with. If it cannot be
    // resolved, the root prefix serves instead.
    const QString devicesDir = QFileInfo(path(QStringLiteral("/sys/devices"))).canonicalFilePath();
    const QStringList names = QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString real = QFileInfo(classDir + QLatin1Char('/') + name).canonicalFilePath();
        // Ttys under devices/virtual, such as consoles and pseudo-terminals, have no hardware
        // behind them and are skipped.
        if (real.isEmpty() || real.contains(QLatin1String("/devices/virtual/")))
            continue;
        // The 8250 driver makes a node for every possible UART; type 0 means no chip is there.
        if (name.startsWith(QLatin1String("ttyS")) && readAttr(real + QLatin1String("/type")) == QLatin1String("0"))
            continue;
        SerialPort p;
        p.name = name;
        p.devNode = QStringLiteral("/dev/") + name;
        p.valueName = valueNameOf(name);
        // With withUsb false no walk is made and the USB fields stay empty, so entityLines treats
        // the port as not on USB.
        const QString usb = withUsb ? usbAncestor(real, devicesDir.isEmpty() ? path(QString()) : devicesDir) : QString();
        if (!usb.isEmpty()) {
            p.usbSysName = QFileInfo(usb).fileName();
            p.vid = readAttr(usb + QLatin1String("/idVendor"));
            p.pid = readAttr(usb + QLatin1String("/idProduct"));
            p.serial = readAttr(usb + QLatin1String("/serial"));
            p.manufacturer = readAttr(usb + QLatin1String("/manufacturer"));
            p.product = readAttr(usb + QLatin1String("/product"));
        }
        out.append(p);
    }
    return out;
}

QVector<SysfsDevices::UsbDevice> SysfsDevices::usbDevices() const
{
    QVector<UsbDevice> out;
    const QString dir = path(QStringLiteral("/sys/bus/usb/devices"));
    const QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QString d = dir + QLatin1Char('/') + name;
        // Only folders with idVendor are devices; interface folders such as 1-1:1.0 lack it.
        if (!QFileInfo::exists(d + QLatin1String("/idVendor")))
            continue;
        UsbDevice u;
        u.sysName = name;
        u.vid = readAttr(d + QLatin1String("/idVendor"));
        u.pid = readAttr(d + QLatin1String("/idProduct"));
        u.serial = readAttr(d + QLatin1String("/serial"));
        u.manufacturer = readAttr(d + QLatin1String("/manufacturer"));
        u.product = readAttr(d + QLatin1String("/product"));
        u.bcdDevice = readAttr(d + QLatin1String("/bcdDevice"));
        out.append(u);
    }
    return out;
}

QStringList SysfsDevices::entityLines(const SerialPort &p)
{
    QString caption = p.product;
    // Without a product name, the caption tells only whether the port is on USB.
    if (caption.isEmpty())
        caption = p.usbSysName.isEmpty() ? QStringLiteral("Communications Port") : QStringLiteral("USB Serial Device");
    // Parentheses in a product name would move the port out of its place in the caption.
    caption.replace(QLatin1Char('('), QLatin1Char('[')).replace(QLatin1Char(')'), QLatin1Char(']'));
    QString deviceId;
    const QString vid = QStringLiteral("VID_") + p.vid.toUpper();
    const QString pid = QStringLiteral("PID_") + p.pid.toUpper();
    if (p.usbSysName.isEmpty()) {
        deviceId = QStringLiteral("ACPI\\PNP0501\\") + QString::number(qMax(0, TrailingNumber(p.name)));
    } else if (p.vid.compare(QLatin1String("0403"), Qt::CaseInsensitive) == 0 && !p.serial.isEmpty()) {
        // FTDI's own bus form: vendor+product+serial with the channel letter at its end.
        deviceId = QStringLiteral("FTDIBUS\\") + vid + QLatin1Char('+') + pid + QLatin1Char('+') + p.serial
                   + QStringLiteral("A\\0000");
    } else {
        deviceId = QStringLiteral("USB\\") + vid + QLatin1Char('&') + pid + QLatin1Char('\\')
                   + (p.serial.isEmpty() ? p.usbSysName : p.serial);
    }
    // Caption must stay first and DeviceID third, because filterQuery reads them by position.
    return {prop("Caption", caption + QStringLiteral(" (") + p.devNode + QLatin1Char(')')),
            prop("Description", caption), prop("DeviceID", deviceId),
            prop("Manufacturer", p.manufacturer)};
}

QStringList SysfsDevices::filterQuery(const QVector<QStringList> &entities, const QString &port, const QString &name)
{
    QStringList out;
    for (const QStringList &lines : entities) {
        // With neither filter set, every entity passes.
        if (!port.isEmpty() || !name.isEmpty()) {
            // The port must be given as the node, such as /dev/ttyUSB0, to match the end of the
            // caption. The name is matched as a case-insensitive substring of the DeviceID, such
            // as a serial number.
            const bool byPort = !port.isEmpty() && LineValue(lines.at(0)).endsWith(QStringLiteral("(") + port + QLatin1Char(')'));
            const bool byName = !name.isEmpty() && LineValue(lines.at(2)).contains(name, Qt::CaseInsensitive);
            if (!byPort && !byName)
                continue;
        }
        out << lines;
    }
    return out;
}

QStringList SysfsDevices::portQueryLines(const QString &port, const QString &name) const
{
    QVector<QStringList> entities;
    for (const SerialPort &p : serialPorts())
        entities.append(entityLines(p));
    return filterQuery(entities, port, name);
}

QStringList SysfsDevices::usbaspQueryLines() const
{
    QStringList out;
    for (const UsbDevice &u : usbDevices()) {
        const QString text = u.product + QLatin1Char(' ') + u.manufacturer;
        // The 16c0/05dc pair is matched by number and gets a fixed DeviceID and a default caption.
        // Other devices qualify only when their product or manufacturer text contains USBASP.
        if (u.vid.compare(QLatin1String("16c0"), Qt::CaseInsensitive) == 0
            && u.pid.compare(QLatin1String("05dc"), Qt::CaseInsensitive) == 0) {
            out << prop("Caption", u.product.isEmpty() ? QStringLiteral("USBasp") : u.product)
                << prop("DeviceID", QStringLiteral("USB\\VID_16C0&PID_05DC\\") + (u.serial.isEmpty() ? u.sysName : u.serial))
                << prop("Manufacturer", u.manufacturer);
        } else if (text.contains(QLatin1String("USBASP"), Qt::CaseInsensitive)) {
            out << prop("Caption", u.product)
                << prop("DeviceID", QStringLiteral("USB\\VID_%1&PID_%2\\").arg(u.vid.toUpper(), u.pid.toUpper()) + u.serial)
                << prop("Manufacturer", u.manufacturer);
        }
    }
    return out;
}

QVector<TTvVolInfo> SysfsDevices::removableVolumes(const QString &name) const
{
    // Mount table: device -> (mount point, file system).
    QHash<QString, QPair<QString, QString>> mounts;
    // With a root prefix, the fixture's /proc/mounts is read; otherwise the live mount table of
    // this process is read.
    QFile mf(m_root.isEmpty() ? QStringLiteral("/proc/self/mounts") : path(QStringLiteral("/proc/mounts")));
    if (mf.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> rows = mf.readAll().split('\n');
        for (const QByteArray &row : rows) {
            const QList<QByteArray> f = row.split(' ');
            // Fields are separated by spaces, and the mount table writes a space inside a path as
            // \040, which is turned back here. When a device is mounted twice, the later row
            // replaces the earlier one.
            if (f.size() >= 3)
                mounts.insert(QString::fromUtf8(f[0]), {QString::fromUtf8(f[1]).replace(QLatin1String("\\040"), QLatin1String(" ")),
                                                        QString::fromUtf8(f[2])});
        }
    }
    auto linkNames = [this](const QString &folder) {
        QHash<QString, QString> byDev; // sdb1 -> label
        const QString dir = path(QStringLiteral("/dev/disk/") + folder);
        // Link targets like ../../sdb1 are reduced to sdb1, and \x20 in a link name becomes a
        // space.
        for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
            byDev.insert(QFileInfo(fi.symLinkTarget()).fileName(), fi.fileName().replace(QLatin1String("\\x20"), QLatin1String(" ")));
        return byDev;
    };
    const QHash<QString, QString> labels = linkNames(QStringLiteral("by-label"));
    const QHash<QString, QString> uuids = linkNames(QStringLiteral("by-uuid"));

    QVector<TTvVolInfo> out;
    const QString blockDir = path(QStringLiteral("/sys/block"));
    for (const QString &disk : QDir(blockDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System, QDir::Name)) {
        const QString real = QFileInfo(blockDir + QLatin1Char('/') + disk).canonicalFilePath();
        if (real.isEmpty() || real.contains(QLatin1String("/devices/virtual/")))
            continue;
        const QString usb = usbAncestor(real, QFileInfo(path(QStringLiteral("/sys/devices"))).canonicalFilePath());
        // A disk is kept when it reports removable or sits on USB, so USB disks that report 0
        // still count.
        if (readAttr(real + QLatin1String("/removable")) != QLatin1String("1") && usb.isEmpty())
            continue;
        const QString serial = usb.isEmpty() ? QString() : readAttr(usb + QLatin1String("/serial"));
        // Disks not on USB have no serial, so any name filter drops them.
        if (!name.isEmpty() && !serial.contains(name, Qt::CaseInsensitive))
            continue;
        const QString caption = (readAttr(real + QLatin1String("/device/vendor")) + QLatin1Char(' ')
                                 + readAttr(real + QLatin1String("/device/model"))).simplified();
        QStringList parts;
        // Partitions are subfolders with a partition file, such as sdb1 under sdb. A disk without
        // any yields one volume for the whole disk.
        for (const QString &sub : QDir(real).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            if (QFileInfo::exists(real + QLatin1Char('/') + sub + QLatin1String("/partition")))
                parts << sub;
        if (parts.isEmpty())
            parts << disk;
        for (const QString &part : parts) {
            TTvVolInfo v;
            v.DeviceID = QStringLiteral("/dev/") + part;
            v.FulName = caption;
            v.PNPDeviceID = serial;
            v.VolName = labels.value(part);
            v.VolSerial = uuids.value(part);
            // Mounts are looked up by the /dev/<part> name. A volume with no matching row keeps an
            // empty file system and default sizes.
            const auto m = mounts.value(v.DeviceID);
            v.FileSystem = m.second;
            struct statvfs st;
            if (!m.first.isEmpty() && statvfs(QFile::encodeName(m.first).constData(), &st) == 0) {
                // f_bavail counts the blocks free to unprivileged users and f_blocks counts all
                // blocks. Both are multiplied by the fragment size in 64 bits.
                v.FreeSpace = qint64(st.f_bavail) * qint64(st.f_frsize);
                v.Size = qint64(st.f_blocks) * qint64(st.f_frsize);
            }
            out.append(v);
        }
    }
    return out;
}
