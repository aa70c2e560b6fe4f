/*
 * Two holders of USB devices over a TvUsbLayer, plus helpers that turn a bcdDevice into text or a
 * USBasp type and point the user at the udev permission rule. TTvLibUSB keeps one device open by
 * vendor and product ID, claims an interface, reads its string descriptors and moves vendor
 * control and interrupt transfers through DevBuffer; device arrivals reopen it and any removal
 * drops it. TTvVUSB holds no lasting link: it opens the device to learn whether it is present and
 * openable, then reports strings, version and type through MyDeviceIn. A single-shot timer runs
 * that check once after construction and again after device events.
 */
#include "TTvLibUSB.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Applied to every control transfer made through control().
constexpr unsigned kControlTimeoutMs = 5000;
// Length limit handed to the layer for each string descriptor read.
constexpr int kStringBuffer = 200;

// "$16C0" -> 0x16C0; a value whose sixth and seventh characters are "tv" counts up to its fifth.
bool parseDollarHex(QString text, quint16 &out)
{
    // For example "$16C0tv" is cut to "$16C0" before the prefix is stripped; a leading "$" or "0x"
    // (any case) is removed and the rest read as hex.
    if (text.mid(5, 2) == QLatin1String("tv"))
        text = text.left(5);
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('$')))
        text.remove(0, 1);
    else if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.remove(0, 2);
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // Refuses text that is not hex, is empty after the prefix, or is above 0xFFFF, leaving out
    // untouched.
    if (!ok || v > 0xFFFF || text.isEmpty())
        return false;
    out = quint16(v);
    return true;
}
} // namespace

QString UsbVersionText(quint16 bcd)
{
    // Both bytes in decimal, so 0x0104 gives "1.4" and 0x0110 gives "1.16".
    return QString::number(bcd >> 8) + QLatin1Char('.') + QString::number(bcd & 0xFF);
}

int UsbaspType(quint16 bcd)
{
    if (bcd >= 0x0400 && bcd <= 0x07FF)
        return 1;
    if (bcd >= 0x0800 && bcd <= 0x0BFF)
        return 2;
    return 0;
}

QString MissingUdevRuleText(quint16 vid, quint16 pid)
{
    // The IDs are padded to four lower-case hex digits, e.g. 0x16C0 and 0x05DC give "16c0:05dc".
    return QStringLiteral("No permission to open the USB device %1:%2. Install the udev rule %3 "
                          "(shipped with Torvane in packaging/udev) into /etc/udev/rules.d/ and plug the device in again.")
        .arg(vid, 4, 16, QLatin1Char('0')).arg(pid, 4, 16, QLatin1Char('0')).arg(QLatin1String(kUdevRuleFile));
}

QString UdevRulePath(const QString &programDir)
{
    const QString installed = programDir + QStringLiteral("/../share/torvane/udev/") + QLatin1String(kUdevRuleFile);
    // The fallback is a relative path, so it resolves against the current working directory.
    return QFileInfo::exists(installed) ? QDir::cleanPath(installed) : QStringLiteral("packaging/udev/") + QLatin1String(kUdevRuleFile);
}

QString UdevRuleHint(const QString &programDir)
{
    return QStringLiteral("The permission rule for this device: %1 (copy it to /etc/udev/rules.d/ as root, "
                          "then plug the device in again)").arg(UdevRulePath(programDir));
}

// ---------------------------------------------------------------------------------------------

TTvLibUSB::TTvLibUSB(std::unique_ptr<TvUsbLayer> layer, TvDeviceSource *source, QObject *parent)
    : QObject(parent), m_layer(std::move(layer))
{
    // Sized to the default 1024 zero bytes before any transfer can use it.
    DevBuffer = QByteArray(m_bufferSize, '\0');
    m_layer->Init();
    if (source)
        connect(source, &TvDeviceSource::deviceEvent, this, &TTvLibUSB::handleDeviceEvent);
}

TTvLibUSB::~TTvLibUSB() { m_layer->Close(); }

void TTvLibUSB::setVID(const QString &text)
{
    // Unparsable text falls back to the default ID; the stored text is always "$" plus four
    // upper-case digits, e.g. "0x5dc" becomes "$05DC".
    if (!parseDollarHex(text, m_vid))
        m_vid = 0x16C0;
    m_vidText = QStringLiteral("$%1").arg(m_vid, 4, 16, QLatin1Char('0')).toUpper();
}

void TTvLibUSB::setPID(const QString &text)
{
    if (!parseDollarHex(text, m_pid))
        m_pid = 0x05DC;
    m_pidText = QStringLiteral("$%1").arg(m_pid, 4, 16, QLatin1Char('0')).toUpper();
}

void TTvLibUSB::setBufferSize(int size)
{
    // Clamps the size into 256..65634 before resizing the buffer.
    m_bufferSize = qBound(256, size, 65634);
    DevBuffer.resize(m_bufferSize);
}

void TTvLibUSB::setConnected(bool on)
{
    if (on) {
        ConnectVUSB();
        return;
    }
    m_connected = false;
    m_layer->Close();
    emit OnDisconnected();
}

void TTvLibUSB::Loaded(bool connect)
{
    DevBuffer.resize(m_bufferSize);
    if (connect)
        ConnectVUSB();
    else
        emit OnDisconnected();
}

void TTvLibUSB::readInfo()
{
    m_infStrings.clear();
    // Tries string indices 0 to 10 and keeps only those that are not blank and longer than one
    // character.
    for (int i = 0; i <= 10; ++i) {
        QByteArray s;
        if (m_layer->GetStringSimple(i, s, kStringBuffer) >= 0) {
            const QString text = QString::fromLatin1(s);
            if (!text.trimmed().isEmpty() && text.size() > 1)
                m_infStrings << text;
        }
    }
    m_deviceVersion = UsbVersionText(m_layer->BcdDevice());
}

void TTvLibUSB::ConnectUSB(const QString &avid, const QString &apid)
{
    // Prefixes "$" so bare hex such as "16C0" parses.
    setVID(QLatin1Char('$') + avid);
    setPID(QLatin1Char('$') + apid);
    ConnectVUSB();
}

void TTvLibUSB::ConnectVUSB()
{
    m_deviceVersion.clear();
    m_infStrings.clear();
    // OnDisconnected is emitted on every attempt, even when nothing was open; a device that is not
    // found leaves the object disconnected with no further signal.
    emit OnDisconnected();
    m_connected = false;
    m_layer->Close();
    if (m_layer->FindAndOpen(m_vid, m_pid) != TvUsbLayer::Opened)
        return;
    // A failed claim closes the device again so no half-open handle is kept.
    if (m_layer->ClaimInterface(InterfaceIndex) != 0) {
        m_layer->Close();
        emit OnDisconnected();
        return;
    }
    m_connected = true;
    readInfo();
    emit OnConnected();
}

void TTvLibUSB::Close()
{
    m_deviceVersion.clear();
    m_infStrings.clear();
    emit OnDisconnected();
    m_layer->Close();
    m_connected = false;
}

void TTvLibUSB::handleDeviceEvent(const TvDeviceEvent &e)
{
    // Only events for whole USB devices matter; interface or other subsystem events are ignored.
    if (e.subsystem != QLatin1String("usb") || e.devType != QLatin1String("usb_device"))
        return;
    if (e.action == TvDeviceEvent::Action::Add) {
        if (m_connected)
            return; // already holds its device; opening again would leak the handle
        m_connected = m_layer->FindAndOpen(m_vid, m_pid) == TvUsbLayer::Opened;
        if (m_connected) {
            readInfo();
            emit OnConnected();
        }
    } else if (e.action == TvDeviceEvent::Action::Remove) {
        // Which device left is not asked: any removal drops the link, the next arrival of the
        // wanted device restores it.
        if (m_connected)
            emit OnDisconnected();
        m_layer->Close();
        m_connected = false;
    }
}

int TTvLibUSB::control(quint8 type, const usb_ctrl_set &s, int offset, bool terminate)
{
    if (!m_layer->IsOpen())
        return -1;
    // The caller keeps the transfer inside the buffer; one that does not is refused here rather
    // than written past the buffer's end.
    const int room = DevBuffer.size() - offset - (terminate ? 1 : 0);
    if (offset < 0 || s.wLength > room)
        return -22;
    const int rc = m_layer->ControlMsg(type, s.bRequest, s.wValue, s.wIndex,
                                       reinterpret_cast<unsigned char *>(DevBuffer.data()) + offset, s.wLength,
                                       kControlTimeoutMs);
    // rc is the byte count, so the terminator lands just after the bytes received.
    if (terminate && rc >= 0)
        DevBuffer[offset + rc] = '\0';
    return rc;
}

bool TTvLibUSB::DevRead(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength)
{
    // 0xC0 is a vendor request from device to host; 0x40 below is a vendor request from host to
    // device.
    return control(0xC0, {bRequest, wValue, wIndex, wLength}, 0, false) >= 0;
}
bool TTvLibUSB::DevRead2(const usb_ctrl_set &s) { return control(0xC0, s, 0, true) >= 0; }
int TTvLibUSB::DevRead3(const usb_ctrl_set &s) { return control(0xC0, s, 0, true); }
bool TTvLibUSB::DevWrite(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength)
{
    return control(0x40, {bRequest, wValue, wIndex, wLength}, 0, false) >= 0;
}
bool TTvLibUSB::DevWrite2(const usb_ctrl_set &s) { return control(0x40, s, 0, false) >= 0; }
bool TTvLibUSB::DevWriteOffset(quint8 bRequest, quint16 wValue, quint16 wIndex, quint16 wLength, int offset)
{
    return control(0x40, {bRequest, wValue, wIndex, wLength}, offset, false) >= 0;
}
// Unlike the other write calls, this one counts success only when at least one byte moved.
bool TTvLibUSB::DevWriteOffset2(const usb_ctrl_set &s, int offset) { return control(0x40, s, offset, false) > 0; }

int TTvLibUSB::DevInterruptRead(int ep, int size, unsigned timeout)
{
    if (!m_layer->IsOpen())
        return -1;
    if (size < 0 || size > DevBuffer.size())
        return -22;
    // The data always lands at the start of DevBuffer.
    return m_layer->InterruptRead(ep, reinterpret_cast<unsigned char *>(DevBuffer.data()), size, timeout);
}

int TTvLibUSB::DevInterruptWrite(int ep, const QByteArray &data, int size, unsigned timeout)
{
    if (!m_layer->IsOpen())
        return -1;
    if (size < 0 || size > DevBuffer.size() || size > data.size())
        return -22;
    // The data is copied into DevBuffer first and sent from there.
    memcpy(DevBuffer.data(), data.constData(), size_t(size));
    return m_layer->InterruptWrite(ep, reinterpret_cast<const unsigned char *>(DevBuffer.constData()), size, timeout);
}

// fill with a size also resizes the buffer back to m_bufferSize.
void TTvLibUSB::ClearDevBuf() { DevBuffer.fill('\0', m_bufferSize); }

QString TTvLibUSB::GetStrFromBuffer() const
{
    // The text runs up to the first zero byte, or over the whole buffer when there is none.
    const int zero = DevBuffer.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? DevBuffer : DevBuffer.left(zero));
}

// ---------------------------------------------------------------------------------------------

TTvVUSB::TTvVUSB(std::unique_ptr<TvUsbLayer> layer, TvDeviceSource *source, QObject *parent)
    : QObject(parent), m_layer(std::move(layer))
{
    m_layer->Init();
    m_checkTimer.setSingleShot(true);
    m_checkTimer.setInterval(1000);
    connect(&m_checkTimer, &QTimer::timeout, this, [this] { CheckIf_VID_PID_installed(); });
    // The first check runs one interval (1000 ms unless setCheckDelay changes it) after
    // construction.
    m_checkTimer.start();
    if (source)
        connect(source, &TvDeviceSource::deviceEvent, this, &TTvVUSB::handleDeviceEvent);
}

TTvVUSB::~TTvVUSB() { m_layer->Close(); }

int TTvVUSB::parseId(const QString &text)
{
    // Takes the four characters after a two-character prefix: "0x16C0" gives 0x16C0, while "$16C0"
    // yields only "6C0" and so -1, which disables the checks.
    const QString digits = text.mid(2, 4);
    bool ok = false;
    const int v = digits.toInt(&ok, 16);
    return ok && digits.size() == 4 ? v : -1;
}

void TTvVUSB::setVID(const QString &text)
{
    m_vidText = text;
    m_vid = parseId(text);
}

void TTvVUSB::setPID(const QString &text)
{
    m_pidText = text;
    m_pid = parseId(text);
}

void TTvVUSB::CheckMyDevice()
{
    // Asked afresh each time, so a device that left is reported as gone.
    m_layer->Close();
    // On failure the layer is closed and initialised anew, so IsOpen reports false; on success the
    // device is left open.
    if (m_vid < 0 || m_pid < 0 || m_layer->FindAndOpen(quint16(m_vid), quint16(m_pid)) != TvUsbLayer::Opened) {
        m_layer->Close();
        m_layer->Init();
    }
    m_connected = m_layer->IsOpen();
    QString s[3];
    QString ver;
    int type = 0;
    if (m_connected) {
        // String indices 1 to 3 become the uweb, uname and user arguments of MyDeviceIn.
        for (int i = 0; i < 3; ++i) {
            QByteArray b;
            if (m_layer->GetStringSimple(i + 1, b, kStringBuffer) >= 0)
                s[i] = QString::fromLatin1(b);
        }
        ver = UsbVersionText(m_layer->BcdDevice());
        type = UsbaspType(m_layer->BcdDevice());
    }
    emit MyDeviceIn(m_connected, s[0], s[1], s[2], ver, m_vidText, m_pidText, type);
}

int TTvVUSB::CheckIf_VID_PID_installed()
{
    if (m_vid < 0 || m_pid < 0)
        return 0;
    m_layer->Close();
    // Returns 1 only when the device opens; a device that is found but cannot be opened reports
    // OnDrvInfo(false), and a missing one reports nothing.
    const TvUsbLayer::OpenResult r = m_layer->FindAndOpen(quint16(m_vid), quint16(m_pid));
    if (r == TvUsbLayer::NotFound)
        return 0;
    if (r != TvUsbLayer::Opened) {
        emit OnDrvInfo(false);
        return 0;
    }
    emit OnDrvInfo(true);
    CheckMyDevice();
    return 1;
}

void TTvVUSB::InstallVUSBDrv(int vid, int pid)
{
    if (vid < 0 || vid > 0xFFFF || pid < 0 || pid > 0xFFFF)
        return;
    m_layer->Close();
    // Only probes: the device is closed again whatever the outcome, and a failed open is reported
    // with the udev rule text.
    const TvUsbLayer::OpenResult r = m_layer->FindAndOpen(quint16(vid), quint16(pid));
    m_layer->Close();
    if (r == TvUsbLayer::NotFound)
        return;
    if (r == TvUsbLayer::Opened)
        emit OnDrvInfo(true);
    else
        emit OnInstallDrvError(MissingUdevRuleText(quint16(vid), quint16(pid)));
}

void TTvVUSB::handleDeviceEvent(const TvDeviceEvent &e)
{
    // Every report counts as one "device nodes changed"; each pair of them makes one check.
    if (++m_nodesChanged == 1) {
        emit OnUSBin();
        m_checkTimer.start();
    } else if (m_nodesChanged >= 2) {
        m_nodesChanged = 0;
    }
    if (e.subsystem != QLatin1String("usb") || e.devType != QLatin1String("usb_device"))
        return;
    if (e.action == TvDeviceEvent::Action::Add) {
        emit OnUSBArrival();
    } else if (e.action == TvDeviceEvent::Action::Remove) {
        emit OnUSBRemove();
        // A removal is checked at once, so MyDeviceIn reports false as soon as the watched device
        // has gone.
        CheckMyDevice();
    }
}
