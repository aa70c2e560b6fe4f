/*
 * Turns device reports from a TvDeviceSource into signals for serial ports, USB devices and block
 * volumes, and answers direct queries for ports and volumes by reading sysfs under m_root. USB
 * arrivals are remembered by sysPath, and their names are queued in FLastArrivalAName, so that a
 * later port or volume report starts a deferred detail lookup. A deferred lookup is first posted
 * to the event loop, then run on a one-thread pool. Its result comes back to this object's thread
 * through a queued call. m_pendingDetails counts the lookups not yet finished, and waitForDetails
 * pumps events until that count reaches zero.
 */
#include "TTvUsbDetector.h"

#include "ComInfoRules.h"
#include "SplitStr.h"
#include "SysfsDevices.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

namespace {
// Appended unchanged as the last '#'-separated piece of the interface path built in
// handleUsbDevice.
const char kUsbInterfaceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// Parses hex and pads it to four uppercase digits: "403" gives "0403" and "abcd" gives "ABCD".
// Text that is not hex, or is above 0xFFFF, comes back trimmed and uppercased.
QString hex4(const QString &text)
{
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    if (!ok || v > 0xFFFF)
        return text.trimmed().toUpper(); // odd IDs travel as they are, never lost
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}
} // namespace

TTvUsbDetector::TTvUsbDetector(TvDeviceSource *source, const QString &sysRoot, QObject *parent)
    : QObject(parent), m_root(sysRoot)
{
    // Registered so that signals carrying these vectors can also be delivered through queued
    // connections.
    qRegisterMetaType<QVector<TTvComInfo>>();
    qRegisterMetaType<QVector<TTvVolInfo>>();
    // With a single thread, lookups run one at a time in the order they were started, so their
    // results arrive in that order.
    m_pool.setMaxThreadCount(1); // details in arrival order
    if (source)
        connect(source, &TvDeviceSource::deviceEvent, this, &TTvUsbDetector::handleDeviceEvent);
}

TTvUsbDetector::~TTvUsbDetector()
{
    // Blocks until every started pool task has finished, because each task captures this.
    m_pool.waitForDone();
}

void TTvUsbDetector::handleDeviceEvent(const TvDeviceEvent &e)
{
    if (e.action == TvDeviceEvent::Action::Other)
        return;
    // 1 for an arrival, 0 for every other handled action.
    const int inout = e.action == TvDeviceEvent::Action::Add ? 1 : 0;
    try {
        if (e.subsystem == QLatin1String("tty")) {
            if (!e.isVirtual())
                handlePort(e, inout);
        } else if (e.subsystem == QLatin1String("usb")) {
            if (e.devType == QLatin1String("usb_device") || e.props.value(QStringLiteral("DEVTYPE")) == QLatin1String("usb_device"))
                handleUsbDevice(e, inout);
        } else if (e.subsystem == QLatin1String("block")) {
            if (e.isVirtual())
                return;
            // Falls back to "/dev/" plus sysName when the report carries no device node.
            const QString volume = e.devNode.isEmpty() ? QStringLiteral("/dev/") + e.sysName : e.devNode;
            emit OnVolumeDetect(volume, inout);
            // A volume report looks up removable volumes for the oldest remembered USB arrival
            // name.
            if (!FLastArrivalAName.isEmpty())
                postDeferredInfo(QStringLiteral("DoNewVolInfo:") + FLastArrivalAName.first());
        }
    } catch (const std::exception &ex) {
        emit OnErrorText(QStringLiteral("#error TvUsbDetector: ") + QString::fromLocal8Bit(ex.what()));
    }
}

void TTvUsbDetector::handlePort(const TvDeviceEvent &e, int inout)
{
    // The node path is cut to at most 261 characters.
    ComPort = (e.devNode.isEmpty() ? QStringLiteral("/dev/") + e.sysName : e.devNode).left(261);
    // Any Ft232RList entry already recorded for this port is dropped before the report is emitted.
    ComInfoRules::RemoveFtEntryByPort(Ft232RList, ComPort);
    emit OnComDetect(ComPort, inout);
    // Details are looked up only on arrival, and only while some USB arrival is still remembered.
    if (inout == 1 && !FLastArrivalAName.isEmpty())
        postDeferredInfo(QStringLiteral("DoNewComInfo:") + ComPort);
}

void TTvUsbDetector::handleUsbDevice(const TvDeviceEvent &e, int inout)
{
    UsbIdentity id;
    if (inout == 1) {
        QString vid = e.attrs.value(QStringLiteral("idVendor"));
        QString pid = e.attrs.value(QStringLiteral("idProduct"));
        const QStringList product = e.props.value(QStringLiteral("PRODUCT")).split(QLatin1Char('/'));
        // The PRODUCT property is split on '/', and its first two fields stand in for missing
        // vendor and product attributes.
        if (vid.isEmpty() && product.size() >= 2) {
            vid = product.at(0);
            pid = product.at(1);
        }
        QString name = e.attrs.value(QStringLiteral("serial")).trimmed();
        if (name.isEmpty())
            name = e.sysName; // the instance identifier: where it sits on the bus
        // '#' and '&' separate the pieces of an interface path: keep them out of the pieces.
        name.replace(QLatin1Char('#'), QLatin1Char('_'));
        // For example, vid "403", pid "6001" and serial "A1B2" build
        // "\\?\USB#VID_0403&PID_6001#A1B2#" followed by the class string. SplitInterfacePath then
        // fills id from that path.
        const QString path = QStringLiteral("\\\\?\\USB#VID_") + hex4(vid).remove(QLatin1Char('&')).remove(QLatin1Char('#'))
                             + QStringLiteral("&PID_") + hex4(pid).remove(QLatin1Char('&')).remove(QLatin1Char('#'))
                             + QLatin1Char('#') + name + QLatin1Char('#') + QLatin1String(kUsbInterfaceClass);
        try {
            if (!ComInfoRules::SplitInterfacePath(path, id.vid, id.pid, id.name))
                emit OnErrorText(QStringLiteral("Debug error #1"));
        } catch (const std::exception &) {
            emit OnErrorText(QStringLiteral("Debug ERR #188"));
            return;
        }
        // The identity is stored so that the removal of the same sysPath reports the same name,
        // vid and pid.
        m_usbBySysPath.insert(e.sysPath, id);
        FLastArrivalAName.append(id.name);
        emit OnUsbDetect(id.name, id.vid, id.pid, 1);
        return;
    }
    if (m_usbBySysPath.contains(e.sysPath)) {
        id = m_usbBySysPath.take(e.sysPath);
    } else {
        // Present before we started: only the report itself says what it was.
        const QStringList product = e.props.value(QStringLiteral("PRODUCT")).split(QLatin1Char('/'));
        if (product.size() >= 2) {
            id.vid = QStringLiteral("VID_") + hex4(product.at(0));
            id.pid = QStringLiteral("PID_") + hex4(product.at(1));
        }
        id.name = ComInfoRules::UsbDeviceName(id.vid, id.pid, e.sysName);
    }
    // Only the first matching name is removed, so a duplicate arrival name stays queued.
    FLastArrivalAName.removeOne(id.name);
    emit OnUsbDetect(id.name, id.vid, id.pid, 0);
}

void TTvUsbDetector::postDeferredInfo(const QString &text)
{
    // Never inside the report's own handling: the details run after it, from the event loop.
    ++m_pendingDetails;
    // The counter rises here, and every branch of deferredInfo lowers it exactly once, either
    // directly or in its queued result.
    QMetaObject::invokeMethod(this, [this, text] { deferredInfo(text); }, Qt::QueuedConnection);
}

void TTvUsbDetector::deferredInfo(const QString &text)
{
    // The text is split at its first colon into command and argument. With no colon, the whole
    // text is the command and the argument is empty.
    const int colon = text.indexOf(QLatin1Char(':'));
    const QString what = text.left(colon);
    const QString arg = colon < 0 ? QString() : text.mid(colon + 1);
    // These copies are taken on this thread, so the worker tasks read no members of this object.
    const QStringList names = FLastArrivalAName;
    const QString root = m_root;
    if (what == QLatin1String("DoNewComInfo")) {
        m_pool.start([this, names, root, arg] {
            // One read of the ports serves the query of every name.
            QVector<QStringList> entities;
            for (const SysfsDevices::SerialPort &p : SysfsDevices(root).serialPorts())
                entities.append(SysfsDevices::entityLines(p));
            QVector<QPair<QString, QStringList>> found;
            for (const QString &n : names)
                found.append({n, SysfsDevices::filterQuery(entities, arg, n)});
            // Results are applied on this object's thread, where the counter is also lowered.
            QMetaObject::invokeMethod(this, [this, arg, found] {
                --m_pendingDetails;
                applyNewComInfo(arg, found);
            }, Qt::QueuedConnection);
        });
    } else if (what == QLatin1String("DoNewVolInfo")) {
        m_pool.start([this, root, arg] {
            const QVector<TTvVolInfo> vols = SysfsDevices(root).removableVolumes(arg);
            QMetaObject::invokeMethod(this, [this, vols] {
                --m_pendingDetails;
                if (!vols.isEmpty())
                    emit OnNewVolInfo(vols, int(vols.size()));
            }, Qt::QueuedConnection);
        });
    } else {
        --m_pendingDetails;
    }
}

void TTvUsbDetector::applyNewComInfo(const QString &port, const QVector<QPair<QString, QStringList>> &found)
{
    // The first name whose parse is complete and whose last entry has a serial wins. At most one
    // OnNewComInfo is emitted per lookup.
    for (const auto &f : found) {
        if (f.second.isEmpty())
            continue;
        try {
            bool complete = false;
            const QVector<TTvComInfo> entries = ComInfoRules::ParseNewComInfo(port, f.first, f.second, Ft232RList, complete);
            if (complete && !entries.isEmpty() && !entries.last().Serial.isEmpty()) {
                emit OnNewComInfo(entries, int(entries.size()));
                return;
            }
        } catch (const std::exception &ex) {
            emit OnErrorText(QStringLiteral("#err0041 GetNewComInfo Exception : ") + QString::fromLocal8Bit(ex.what()));
        }
    }
}

void TTvUsbDetector::waitForDetails()
{
    // The loop repeats, because delivering posted events can run deferredInfo, which starts new
    // pool tasks whose results are posted in turn.
    while (m_pendingDetails > 0) {
        QCoreApplication::sendPostedEvents(this);
        m_pool.waitForDone();
        QCoreApplication::sendPostedEvents(this);
    }
}

QVector<TvPortItem> TTvUsbDetector::GetAvailableComPorts(bool WithNames)
{
    QVector<TvPortItem> out;
    try {
        for (const SysfsDevices::SerialPort &p : SysfsDevices(m_root).serialPorts(false)) {
            const int n = TrailingNumber(p.devNode);
            if (n < 0)
                continue; // no number to hand to the boxes
            out.append({WithNames ? ComInfoRules::PortWithName(p.devNode, p.valueName) : p.devNode, n});
        }
        // Entries are sorted case-insensitively by text. A stable sort keeps equal texts in the
        // order they were enumerated.
        std::stable_sort(out.begin(), out.end(), [](const TvPortItem &a, const TvPortItem &b) {
            return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
        });
    } catch (const std::exception &) {
        emit OnErrorText(QStringLiteral("#err43 - GetAvailableComPorts Exception"));
    }
    return out;
}

QStringList TTvUsbDetector::GetAvailableComPortNames(bool WithNames)
{
    QStringList out;
    for (const TvPortItem &p : GetAvailableComPorts(WithNames))
        out << p.text;
    return out;
}

int TTvUsbDetector::GetAvailableComPortsEx()
{
    try {
        TvComInfo = ComInfoRules::ParseComPortsEx(SysfsDevices(m_root).portQueryLines(), Ft232RList);
    } catch (const std::exception &) {
        emit OnErrorText(QStringLiteral("#error in: GetAvailableComPortsEx()"));
    }
    // When the parse throws, TvComInfo keeps its previous contents, and the size of those is
    // returned.
    return int(TvComInfo.size());
}

int TTvUsbDetector::GetAvailableVolumens()
{
    TvAllVolInfo = SysfsDevices(m_root).removableVolumes();
    return int(TvAllVolInfo.size());
}

void TTvUsbDetector::CheckUSBasp()
{
    const QString text = SysfsDevices(m_root).usbaspQueryLines().join(QLatin1Char('\n')).toUpper();
    // No signal is emitted unless the joined, uppercased query lines contain one of the two
    // markers.
    if (!text.contains(QLatin1String("USBASP")) && !text.contains(QLatin1String("VID_16C0&PID_05DC")))
        return;
    // The reported name depends only on whether the maker's address appears in the query text.
    const QString name = text.contains(QString::fromLatin1(ComInfoRules::kMakerWebAddress).toUpper())
                             ? QStringLiteral("ZRB-USBASP") : QStringLiteral("USBasp clone");
    emit OnUsbDetect(name, QLatin1String(ComInfoRules::kUsbaspVid), QLatin1String(ComInfoRules::kUsbaspPid), 1);
}
