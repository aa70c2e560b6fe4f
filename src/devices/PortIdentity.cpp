/*
 * Ties a tty to the USB device behind it, so a chosen port can be found again after it is renamed.
 * `of` follows the tty's sysfs link up to the first folder with idVendor and reads the vendor,
 * product and serial there; a device without a serial is told apart by its /dev/serial/by-path
 * link name instead. toText and fromText turn that identity into the stored string and back.
 * resolve checks the stored identity against the stored port, then against every tty. holders and
 * openProblem look through /proc to say who keeps a port busy.
 */
#include "PortIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace PortIdentity {
namespace {
QString readValue(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Device-supplied text: one line, no control characters.
    QString v = QString::fromUtf8(f.read(256)).trimmed();
    v.remove(QLatin1Char('\n'));
    v.remove(QLatin1Char('\r'));
    return v;
}

QString ttyName(const QString &port)
{
    return QFileInfo(port).fileName();
}
} // namespace

Identity of(const QString &port, const QString &root)
{
    Identity id;
    const QString name = ttyName(port);
    // A name that is empty or holds ".." yields an empty identity without touching sysfs.
    if (name.isEmpty() || name.contains(QLatin1String("..")))
        return id;
    const QString sysRoot = QDir::cleanPath(root + QStringLiteral("/sys"));
    // The class entry is a symlink into the device tree. canonicalFilePath resolves it and gives
    // an empty string when the tty does not exist, so the walk below never starts.
    QString dir = QFileInfo(sysRoot + QStringLiteral("/class/tty/") + name).canonicalFilePath();
    // Up from the tty to the USB device that carries the vendor and product numbers.
    while (!dir.isEmpty() && dir.startsWith(sysRoot) && dir != sysRoot) {
        if (QFileInfo::exists(dir + QStringLiteral("/idVendor"))) {
            id.vid = readValue(dir + QStringLiteral("/idVendor")).toLower();
            id.pid = readValue(dir + QStringLiteral("/idProduct")).toLower();
            id.serial = readValue(dir + QStringLiteral("/serial"));
            break;
        }
        dir = QFileInfo(dir).absolutePath();
    }
    // Without a USB ancestor the port has no identity, even if a by-path link exists.
    if (id.vid.isEmpty())
        return {};
    if (id.serial.isEmpty()) {
        // Without a serial number the place on the bus is what tells two adapters apart.
        const QDir byPath(QDir::cleanPath(root + QStringLiteral("/dev/serial/by-path")));
        for (const QFileInfo &link : byPath.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            // Only the link target's file name is compared: "../../ttyUSB0" matches ttyUSB0.
            if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == name) {
                id.byPath = link.fileName();
                break;
            }
        }
    }
    return id;
}

QString toText(const Identity &id)
{
    // An identity with a serial, or with a vendor but no by-path link, takes the usb form; with an
    // empty serial that gives "usb:0403:6001:". The path form is used only when there is no
    // serial.
    if (!id.serial.isEmpty() || (id.byPath.isEmpty() && !id.vid.isEmpty()))
        return QStringLiteral("usb:%1:%2:%3").arg(id.vid, id.pid, id.serial);
    if (!id.byPath.isEmpty())
        return QStringLiteral("path:") + id.byPath;
    return QString();
}

Identity fromText(const QString &text)
{
    Identity id;
    if (text.startsWith(QLatin1String("usb:"))) {
        const QStringList f = text.mid(4).split(QLatin1Char(':'));
        // A serial holding ':' splits into more than three fields and leaves the identity empty.
        if (f.size() == 3) {
            id.vid = f[0];
            id.pid = f[1];
            id.serial = f[2];
        }
    } else if (text.startsWith(QLatin1String("path:"))) {
        id.byPath = text.mid(5);
    }
    return id;
}

static bool sameAdapter(const Identity &stored, const Identity &now)
{
    // A stored bus position decides on its own. Otherwise vendor, product and serial must all
    // match, and a stored identity without a vendor matches nothing.
    if (!stored.byPath.isEmpty())
        return stored.byPath == now.byPath;
    return !stored.vid.isEmpty() && stored.vid == now.vid && stored.pid == now.pid && stored.serial == now.serial;
}

Resolved resolve(const QString &port, const QString &identityText, const QString &root)
{
    const Identity stored = fromText(identityText);
    const QString devRoot = QDir::cleanPath(root + QStringLiteral("/dev"));
    const bool present = QFileInfo::exists(devRoot + QLatin1Char('/') + ttyName(port));
    // When nothing is stored, or the port is present and still the same adapter, the port is kept
    // with no note.
    if (stored.isEmpty() || (present && sameAdapter(stored, of(port, root))))
        return {port, QString()};
    const QDir ttys(QDir::cleanPath(root + QStringLiteral("/sys/class/tty")));
    // Ttys are tried in name order, and the first with the stored identity wins.
    for (const QString &name : ttys.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString candidate = QStringLiteral("/dev/") + name;
        if (sameAdapter(stored, of(candidate, root)))
            return {candidate, QStringLiteral("%1 is gone; the same adapter (%2) is now %3")
                                   .arg(port, stored.serial.isEmpty() ? stored.byPath : stored.vid + QLatin1Char(':') + stored.pid
                                                                                        + QStringLiteral(" ") + stored.serial,
                                        candidate)};
    }
    return {port, QString()};
}

QStringList holders(const QString &port)
{
    QStringList out;
    // Comparing canonical paths makes a symlinked name and the node it points to count as the same
    // port. A missing port yields no holders.
    const QString target = QFileInfo(port).canonicalFilePath();
    if (target.isEmpty())
        return out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        pid.toLongLong(&number);
        if (!number)
            continue;
        const QDir fds(QStringLiteral("/proc/") + pid + QStringLiteral("/fd"));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (fd.isSymLink() && fd.symLinkTarget() == target) {
                const QString comm = readValue(QStringLiteral("/proc/") + pid + QStringLiteral("/comm"));
                out << QStringLiteral("%1 (pid %2)").arg(comm.isEmpty() ? QStringLiteral("?") : comm, pid);
                // One entry per process, however many descriptors it has on the port.
                break;
            }
        }
    }
    return out;
}

QString openProblem(const QString &port, bool permissionDenied)
{
    if (!QFileInfo::exists(port))
        return QStringLiteral("%1 does not exist: the adapter is unplugged or has another name now").arg(port);
    if (permissionDenied)
        return QStringLiteral("no permission to open %1: add your user to the dialout group "
                              "(sudo usermod -aG dialout $USER) and log in again")
            .arg(port);
    const QStringList who = holders(port);
    if (!who.isEmpty())
        return QStringLiteral("%1 is in use by %2").arg(port, who.join(QStringLiteral(", ")));
    return QStringLiteral("%1 cannot be opened").arg(port);
}

} // namespace PortIdentity
