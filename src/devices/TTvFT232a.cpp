/*
 * Finds FTDI chips through a TvFtLayer and drives their reset line, CBUS pins and user area.
 * FtScan lists the chips, opens each by serial to learn its port and picks the active one; where
 * opening leaves the port alone, it also reads board descriptions. TTvFT232a runs FtScan on a
 * worker thread, started by a one-second timer and by device events. It takes the result back on
 * its own thread in scanEnded, which emits OnDetectUSB. In a list entry, Active 0 marks the active
 * chip, 1 a present one, and 2 one whose port could not be found. Layer calls are made with m_lock
 * held, so the scan and the pin operations never use the layer at once.
 */
#include "TTvFT232a.h"

#include "Wait.h"

#include <QThread>

namespace {
// Serials are passed as Latin-1 bytes, at most 49 of them.
QByteArray serialBytes(const QString &s) { return s.toLatin1().left(49); }

// CBUS bit-bang with CBUS1 as the only output, at 0 or 1.
constexpr quint8 kCbus1Low = 0x20;
constexpr quint8 kCbus1High = 0x22;
constexpr quint8 kModeCbus = 0x20;
constexpr quint8 kModeAsyncBitBang = 0x01;
constexpr int kResetLowMs = 40;
} // namespace

QString FtChipName(quint32 type)
{
    static const char *const names[] = {"FTU232BM", "FT8U232AM", "FT_DEVICE_100AX", "unknown", "FT2232C/L/D",
                                        "FT232R", "FT2232H", "FT4232H", "FT232H", "FT231X"};
    return type < 10 ? QString::fromLatin1(names[type]) : QStringLiteral("unknown");
}

FtScanResult FtScan(TvFtLayer &layer, const QString &sought, const TFTVelorDefListFlags &previous)
{
    FtScanResult r;
    // The list starts as the previous one, so slots not refilled by this scan keep their old
    // contents.
    r.list = previous;
    r.list.resize(kFtListSize);
    layer.Close();
    QVector<FtDeviceListEntry> devices;
    if (layer.ListDevices(devices) != FtStatus::OK)
        devices.clear();
    r.FListCount = int(devices.size());
    // "*" asks for any chip, so the search counts as satisfied from the start.
    r.soughtFound = sought == QLatin1String("*");
    bool excluded = false;
    int last = -1;
    for (int i = 0; i < devices.size() && i < kFtListSize; ++i) {
        const FtDeviceListEntry &d = devices.at(i);
        // Entries of type 0 or 3, or without a serial, are skipped.
        if (d.Type == 0 || d.Type == 3 || d.SerialNumber.isEmpty())
            continue;
        TRFTVelorDefListFlags &e = r.list[i];
        e.Active = 1;
        e.JustDiscovered = 0;
        e.DeviceType = d.Type;
        e.LocID = d.LocId;
        e.SerialNumber = QString::fromLatin1(d.SerialNumber.left(15));
        e.chip = FtChipName(d.Type);
        e.Description = QString::fromLatin1(d.Description.left(63));
        if (e.SerialNumber.trimmed().isEmpty())
            r.blankSerial = true;
        QString port;
        // The chip is opened only to ask for its port, then closed at once so the next chip can be
        // opened.
        if (layer.OpenBySerial(serialBytes(e.SerialNumber)) == FtStatus::OK && layer.GetComPortName(port) == FtStatus::OK
            && !port.isEmpty())
            e.ComPort = port;
        else
            e.ComPort = QLatin1String(kFtUnknownPort);
        layer.Close();
        // Ports are compared upper-cased, as handleDeviceEvent stores them: /dev/ttyUSB1 is sought
        // as /DEV/TTYUSB1.
        if (sought != QLatin1String("*") && !r.soughtFound && e.ComPort.toUpper() == sought) {
            r.soughtFound = true;
            e.Active = 1;
            e.JustDiscovered = 1;
        }
        last = i;
        // A chip whose port stays unknown ends the scan. It is marked 2, the search counts as
        // failed, and later chips are not looked at this round.
        if (e.ComPort == QLatin1String(kFtUnknownPort)) {
            e.Active = 2;
            r.soughtFound = false;
            excluded = true;
            break;
        }
    }
    layer.Close();
    // Only a complete scan with no blank serial makes the last chip looked at the active one.
    if (r.FListCount > 0 && !excluded && !r.blankSerial && last >= 0 && r.list[last].Active != 2) {
        r.list[last].Active = 0;
        r.FActiveSerial = r.list[last].SerialNumber;
    }
    // Board descriptions from the user area. Where opening a chip takes its serial port away,
    // reading them here would make the port leave and come back, and that change would start
    // the next scan: they are left empty then.
    if (!layer.OpenTakesSerialPort()) {
        for (int i = 0; i < r.FListCount && i < kFtListSize; ++i) {
            TRFTVelorDefListFlags &e = r.list[i];
            if (e.SerialNumber.trimmed().isEmpty()) {
                e.VelorDesc.clear();
                continue;
            }
            QByteArray ua;
            if (layer.OpenBySerial(serialBytes(e.SerialNumber)) == FtStatus::OK) {
                // Each chip's pin state overwrites FCBusBitIO, so the last chip read leaves its
                // value there.
                layer.GetBitMode(r.FCBusBitIO);
                quint32 size = 0;
                // At most 64 bytes are read. The text ends at the first NUL and is never longer
                // than the area.
                if (layer.EeUaSize(size) == FtStatus::OK && layer.EeUaRead(ua, qMin<quint32>(size, 64)) == FtStatus::OK) {
                    const int zero = ua.indexOf('\0');
                    if (zero >= 0)
                        ua.truncate(zero);
                    ua.truncate(int(qMin<quint32>(size, quint32(ua.size()))));
                }
                layer.Close();
            }
            e.VelorDesc = QString::fromLatin1(ua).trimmed();
        }
    }
    for (int i = 0; i < kFtListSize; ++i) {
        TRFTVelorDefListFlags &e = r.list[i];
        // For every slot whose port is known, a description over 50 characters is replaced by
        // "empty".
        if (e.ComPort != QLatin1String(kFtUnknownPort) && e.VelorDesc.size() > 50)
            e.VelorDesc = QStringLiteral("empty");
    }
    return r;
}

TTvFT232a::TTvFT232a(std::unique_ptr<TvFtLayer> layer, TvDeviceSource *source, QObject *parent)
    : QObject(parent), m_layer(std::move(layer))
{
    qRegisterMetaType<TFTVelorDefListFlags>();
    FTVelorDefListFlags.resize(kFtListSize);
    FConnectTimer.setInterval(1000);
    connect(&FConnectTimer, &QTimer::timeout, this, &TTvFT232a::timerTick);
    // The timer runs from construction, so a first scan starts after one second even without
    // device events.
    FConnectTimer.start();
    if (source)
        connect(source, &TvDeviceSource::deviceEvent, this, &TTvFT232a::handleDeviceEvent);
}

TTvFT232a::~TTvFT232a()
{
    FConnectTimer.stop();
    if (m_scanThread) {
        // The worker uses the layer, so it must end before the layer is closed.
        m_scanThread->wait();
        delete m_scanThread;
    }
    QMutexLocker lock(&m_lock);
    m_layer->Close();
}

bool TTvFT232a::Active() const { return m_scanThread && m_scanThread->isRunning(); }
void TTvFT232a::setActive(bool on) { FDetectOn = on; }

void TTvFT232a::handleDeviceEvent(const TvDeviceEvent &event)
{
    if (!FDetectOn)
        return;
    // Every report counts as "device nodes changed"; a port's arrival names the port sought.
    if (FSought.trimmed().isEmpty() || FSought.contains(QLatin1Char('?')))
        FSought = QStringLiteral("*");
    // Only a non-virtual tty's arrival names a port to look for. Its node falls back to /dev/ plus
    // the sys name.
    if (event.action == TvDeviceEvent::Action::Add && event.subsystem == QLatin1String("tty") && !event.isVirtual()) {
        FNewPort = event.devNode.isEmpty() ? QStringLiteral("/dev/") + event.sysName : event.devNode;
        FSought = FNewPort.toUpper();
        FArrivalSought = true;
        FSoughtFound = false;
    }
    // Restarting the timer on each report puts the scan one second after the last report of a
    // burst.
    FConnectTimer.start();
}

void TTvFT232a::timerTick()
{
    // During a scan the timer keeps firing and is ignored; scanEnded decides whether it goes on.
    if (FScanBusy)
        return;
    FConnectTimer.stop();
    DetectFT232();
}

void TTvFT232a::DetectFT232()
{
    if (FScanBusy) {
        FConnectTimer.start();
        return;
    }
    // FScanBusy is false here, so the previous worker has already queued its result and is ending.
    if (m_scanThread) {
        m_scanThread->wait();
        delete m_scanThread;
        m_scanThread = nullptr;
    }
    FScanBusy = true;
    const QString sought = FSought;
    const TFTVelorDefListFlags previous = FTVelorDefListFlags;
    m_scanThread = QThread::create([this, sought, previous] {
        FtScanResult r;
        {
            QMutexLocker lock(&m_lock);
            r = FtScan(*m_layer, sought, previous);
        }
        // The queued call makes scanEnded run on this object's thread, the thread that reads the
        // fields.
        QMetaObject::invokeMethod(this, [this, r, sought] { scanEnded(r, sought); }, Qt::QueuedConnection);
    });
    m_scanThread->start();
}

void TTvFT232a::scanEnded(const FtScanResult &r, const QString &soughtAtStart)
{
    FScanBusy = false;
    FTVelorDefListFlags = r.list;
    FListCount = r.FListCount;
    FActiveSerial = r.FActiveSerial;
    FCBusBitIO = r.FCBusBitIO;
    // A port that arrived during the scan was not looked for by it.
    FSoughtFound = r.soughtFound && FSought == soughtAtStart;
    // A success stops the timer, clears the search and emits; FArrivalSought is cleared only when
    // a named port was found. Otherwise the next tick scans for any chip, and FArrivalSought stays
    // set.
    if ((FSought == QLatin1String("*") || FSoughtFound) && !r.blankSerial) {
        FConnectTimer.stop();
        FSought.clear();
        emit OnDetectUSB(FArrivalSought, FTVelorDefListFlags, FListCount, FActiveSerial, FNewPort);
        if (FSoughtFound)
            FArrivalSought = false;
    } else {
        FConnectTimer.start();
        FSought = QStringLiteral("*");
    }
}

QStringList TTvFT232a::GetDevicesList()
{
    QMutexLocker lock(&m_lock);
    QVector<FtDeviceListEntry> devices;
    QStringList FTList;
    // Unlike FtScan, this returns every listed chip, including blank serials and skipped types.
    if (m_layer->ListDevices(devices) == FtStatus::OK)
        for (const FtDeviceListEntry &d : devices)
            FTList << QString::fromLatin1(d.SerialNumber);
    return FTList;
}

bool TTvFT232a::OpenPortBySerial(const QString &aSerial)
{
    QMutexLocker lock(&m_lock);
    m_layer->Close();
    if (m_layer->OpenBySerial(serialBytes(aSerial)) != FtStatus::OK)
        return false;
    quint32 rx = 0;
    // The queue query checks that the opened chip answers. The chip stays open either way.
    return m_layer->GetQueueStatus(rx) == FtStatus::OK;
}

bool TTvFT232a::Init_ControllerBySerial(const QString &aSerial)
{
    QMutexLocker lock(&m_lock);
    FActiveSerial = aSerial;
    // The serial becomes active even when opening fails, and the chip is left open for the caller.
    return m_layer->OpenBySerial(serialBytes(aSerial)) == FtStatus::OK && m_layer->SetLatencyTimer(16) == FtStatus::OK;
}

bool TTvFT232a::openActive(const QString &serial)
{
    // The caller must hold m_lock. An empty serial opens nothing.
    if (serial.isEmpty())
        return false;
    return m_layer->OpenBySerial(serialBytes(serial)) == FtStatus::OK;
}

bool TTvFT232a::ResetPulse(const QString &aSerial, bool onepulse, quint8 ChosenResetLine)
{
    const QString serial = aSerial.isEmpty() ? FActiveSerial : aSerial;
    if (serial.isEmpty() || m_pinOpBusy)
        return false;
    // The waits below run the event loop; a second reset asked for meanwhile must not interleave.
    m_pinOpBusy = true;
    QMutexLocker lock(&m_lock);
    // The device and port are reset and the chip is reopened by serial; the results of the resets
    // are not checked.
    m_layer->ResetDevice();
    m_layer->ResetPort();
    m_layer->Close();
    if (m_layer->OpenBySerial(serialBytes(serial)) != FtStatus::OK
        || m_layer->SetBitMode(ChosenResetLine, kModeAsyncBitBang) != FtStatus::OK) {
        m_layer->Close();
        m_pinOpBusy = false;
        return false;
    }
    const QByteArray low(1, '\0');
    const QByteArray high(1, char(ChosenResetLine));
    // With onepulse, there are 11 rounds of low for 40 ms then high for 40 ms, about 880 ms in
    // all. Otherwise there is one 40 ms low, then the high write, and CBUS1 is not raised again.
    const int rounds = onepulse ? 11 : 1;
    for (int i = 0; i < rounds; ++i) {
        m_layer->Write(low);
        m_layer->SetBitMode(kCbus1Low, kModeCbus);
        WaitWithMessages(kResetLowMs);
        m_layer->Write(high);
        if (onepulse) {
            m_layer->SetBitMode(kCbus1High, kModeCbus);
            WaitWithMessages(kResetLowMs);
        }
    }
    // Mode 0 leaves bit-bang before the chip is closed.
    m_layer->SetBitMode(255, 0);
    m_layer->Close();
    m_pinOpBusy = false;
    return true;
}

void TTvFT232a::BitBangON(quint8 ft232_dir, quint8 ft232_val)
{
    if (FActiveSerial.isEmpty())
        return;
    QMutexLocker lock(&m_lock);
    // The chip stays open afterwards, and FBitBangMode lets BitBangWrite and BitBangRead use it.
    if (!Init_ControllerBySerial(FActiveSerial))
        return;
    m_layer->SetBitMode(ft232_dir, kModeAsyncBitBang);
    m_layer->Write(QByteArray(1, char(ft232_val)));
    FBitBangMode = true;
}

void TTvFT232a::BitBangWrite(quint8 val)
{
    if (!FBitBangMode)
        return;
    QMutexLocker lock(&m_lock);
    m_layer->Write(QByteArray(1, char(val)));
}

quint8 TTvFT232a::BitBangRead()
{
    if (!FBitBangMode)
        return 0;
    QMutexLocker lock(&m_lock);
    quint8 pins = 0;
    m_layer->GetBitMode(pins);
    return pins;
}

void TTvFT232a::BitBangOFF()
{
    QMutexLocker lock(&m_lock);
    // CBUS1 is held low for 10 ms before bit-bang is left. The chip is then closed, reopened as a
    // controller and closed again. This runs even when BitBangON did not succeed.
    m_layer->SetBitMode(kCbus1Low, kModeCbus);
    WaitWithMessages(10);
    m_layer->SetBitMode(255, 0);
    m_layer->Close();
    Init_ControllerBySerial(FActiveSerial);
    m_layer->Close();
    FBitBangMode = false;
}

void TTvFT232a::setCbus(quint8 bits4)
{
    // The high nibble sets all four CBUS pins as outputs and the low nibble sets their levels, as
    // in the constants above: bits4 0x5 gives 0xF5.
    m_layer->SetBitMode(quint8(0xF0 | (bits4 & 0x0F)), kModeCbus);
}

void TTvFT232a::SetCbusPinVal(int pin, bool val)
{
    if (pin < 0 || pin > 3)
        return;
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return;
    // Levels alternate starting from !val, with 1 ms between writes and none after the last. Write
    // 11 (i = 10) drives !val again, so the pin ends at the opposite of val.
    bool level = !val;
    for (int i = 0; i < 11; ++i) {
        quint8 pins = 0;
        m_layer->GetBitMode(pins);
        // The other pins' levels are read first, so only the chosen pin changes.
        quint8 bits = pins & 0x0F;
        bits = level ? quint8(bits | (1 << pin)) : quint8(bits & ~(1 << pin));
        setCbus(bits);
        level = !level;
        if (i < 10)
            WaitWithMessages(1);
    }
    m_layer->Close();
}

quint8 TTvFT232a::GetCbusVal()
{
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return 0;
    quint8 pins = 0;
    m_layer->GetBitMode(pins);
    m_layer->Close();
    FCBusBitIO = pins;
    return pins & 0x0F;
}

void TTvFT232a::irSend(int adr, int cmd, int tog)
{
    // 0xC000 sets bits 15 and 14, tog lands on bit 13, adr starts at bit 8 and cmd at bit 2. For
    // example, adr 5, cmd 12 and tog 1 give 0xE530. Only bits 15 down to 2 are sent.
    const quint16 W = quint16(0xC000 + tog * 0x2000 + adr * 0x100 + cmd * 4);
    auto drive = [this](bool high) {
        quint8 pins = 0;
        m_layer->GetBitMode(pins);
        // Sets or clears bit 2 of the CBUS levels and keeps the others; the mask 0x0B takes bit 2
        // away.
        setCbus(high ? quint8((pins & 0x0F) | 0x04) : quint8(pins & 0x0B));
    };
    for (int bit = 15; bit >= 2; --bit) {
        const bool one = (W >> bit) & 1;
        drive(one);
        // Each bit is sent as a level followed by its inverse, each held for OctoResetPAUSEms,
        // with a negative pause counting as 0. msleep blocks this thread while m_lock is held.
        QThread::msleep(ulong(qMax(0, OctoResetPAUSEms)));
        drive(!one);
        QThread::msleep(ulong(qMax(0, OctoResetPAUSEms)));
    }
    drive(true);
    m_layer->Close();
}

void TTvFT232a::irK_send(int adr, int cmd, int tog)
{
    QMutexLocker lock(&m_lock);
    if (openActive(FActiveSerial))
        irSend(adr, cmd, tog);
}

void TTvFT232a::irK_send_by_serial(int adr, int cmd, int tog, const QString &aSerial)
{
    QMutexLocker lock(&m_lock);
    if (openActive(aSerial))
        irSend(adr, cmd, tog);
}

bool TTvFT232a::SetActiveSerial(const QString &aSerial)
{
    int match = -1;
    // The first entry not marked 2 that carries this serial is chosen; an empty serial matches
    // nothing.
    for (int i = 0; i < FTVelorDefListFlags.size(); ++i)
        if (FTVelorDefListFlags[i].Active != 2 && !FTVelorDefListFlags[i].SerialNumber.isEmpty()
            && FTVelorDefListFlags[i].SerialNumber == aSerial) {
            match = i;
            break;
        }
    if (match < 0)
        return false;
    // All other listed entries not marked 2 become 1, and the match becomes 0. Nothing is emitted.
    for (TRFTVelorDefListFlags &e : FTVelorDefListFlags)
        if (e.Active != 2 && !e.SerialNumber.isEmpty())
            e.Active = 1;
    FTVelorDefListFlags[match].Active = 0;
    FActiveSerial = aSerial;
    return true;
}

bool TTvFT232a::SetActiveSerialByComPort(const QString &aComPort)
{
    int match = -1;
    for (int i = 0; i < FTVelorDefListFlags.size(); ++i)
        if (FTVelorDefListFlags[i].Active != 2 && !FTVelorDefListFlags[i].ComPort.isEmpty()
            && FTVelorDefListFlags[i].ComPort == aComPort) {
            match = i;
            break;
        }
    if (match < 0)
        return false;
    SetActiveSerial(FTVelorDefListFlags[match].SerialNumber);
    // Unlike SetActiveSerial, this emits OnDetectUSB, marked as an arrival, with the given port.
    emit OnDetectUSB(true, FTVelorDefListFlags, FListCount, FActiveSerial, aComPort);
    return true;
}

int TTvFT232a::activeIndex() const
{
    if (FActiveSerial.isEmpty())
        return -1;
    // An entry counts only when it is marked 0 and carries the active serial. After a scan that
    // picked no chip, the getters below give their defaults.
    for (int i = 0; i < FTVelorDefListFlags.size(); ++i)
        if (FTVelorDefListFlags[i].Active == 0 && FTVelorDefListFlags[i].SerialNumber == FActiveSerial)
            return i;
    return -1;
}

QString TTvFT232a::GetActiveComPort() const
{
    if (FActiveSerial.isEmpty())
        return {};
    const int i = activeIndex();
    // No active serial gives an empty string; an active serial not found in the list gives the
    // unknown-port text.
    return i < 0 ? QString::fromLatin1(kFtUnknownPort) : FTVelorDefListFlags[i].ComPort;
}

quint32 TTvFT232a::GetActiveLocation() const
{
    const int i = activeIndex();
    return i < 0 ? 0 : FTVelorDefListFlags[i].LocID;
}

int TTvFT232a::GetActiveIDX() const { return activeIndex(); }

QString TTvFT232a::GetActiveChipType() const
{
    const int i = activeIndex();
    return i < 0 ? QString() : FTVelorDefListFlags[i].chip;
}

QString TTvFT232a::GetActiveDescription() const
{
    const int i = activeIndex();
    return i < 0 ? QString() : FTVelorDefListFlags[i].Description;
}

QString TTvFT232a::GetActiveVelorDesc() const
{
    const int i = activeIndex();
    return i < 0 ? QString() : FTVelorDefListFlags[i].VelorDesc;
}

QString TTvFT232a::ReadFTUserData()
{
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return {};
    quint32 size = 0;
    QByteArray ua;
    if (m_layer->EeUaSize(size) == FtStatus::OK)
        m_layer->EeUaRead(ua, qMin<quint32>(size, 64));
    m_layer->Close();
    const int zero = ua.indexOf('\0');
    // At most 64 bytes are read, cut at the first NUL.
    return QString::fromLatin1(zero < 0 ? ua : ua.left(zero));
}

QString TTvFT232a::ReadFTUserDataWLEN()
{
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return {};
    quint32 size = 0;
    QByteArray ua;
    if (m_layer->EeUaSize(size) == FtStatus::OK)
        m_layer->EeUaRead(ua, qMin<quint32>(size, 64));
    m_layer->Close();
    if (ua.isEmpty() || size == 0)
        return {};
    // The first byte is the length: with size 64 and a first byte of 10, the text is bytes 1 to
    // 10. A length above size becomes size - 1, and mid stops at the bytes read.
    int len = quint8(ua.at(0));
    if (len > int(size))
        len = int(size) - 1;
    return QString::fromLatin1(ua.mid(1, len));
}

bool TTvFT232a::WriteFTUserData(const QString &buf)
{
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return false;
    quint32 size = 0;
    bool ok = false;
    if (m_layer->EeUaSize(size) == FtStatus::OK && size > 0) {
        QByteArray area(int(qMin<quint32>(size, 64)), '\0');
        // At most area size - 1 text bytes are written, so a NUL always follows, where
        // ReadFTUserData stops. A 64-byte area holds at most 63 bytes of text.
        const QByteArray text = buf.toLatin1().left(area.size() - 1);
        area.replace(0, text.size(), text);
        ok = m_layer->EeUaWrite(area) == FtStatus::OK;
    }
    m_layer->Close();
    return ok;
}

bool TTvFT232a::WriteFTUserDataWLEN(int alen, const QString &buf)
{
    QMutexLocker lock(&m_lock);
    if (!openActive(FActiveSerial))
        return false;
    quint32 size = 0;
    bool ok = false;
    if (m_layer->EeUaSize(size) == FtStatus::OK && size >= 2) {
        // The caller should keep alen at most size - 2; a longer one is cut, never written past.
        alen = qBound(0, alen, int(qMin<quint32>(size, 64)) - 2);
        QByteArray area(int(qMin<quint32>(size, 64)), '\0');
        // With a 64-byte area, alen is at most 62, so the text fills bytes 1 to 62 and byte 63
        // stays zero.
        area[0] = char(alen);
        const QByteArray text = buf.toLatin1().left(alen);
        area.replace(1, text.size(), text);
        ok = m_layer->EeUaWrite(area) == FtStatus::OK;
    }
    m_layer->Close();
    return ok;
}

bool TTvFT232a::tv_open_usb()
{
    QMutexLocker lock(&m_lock);
    return openActive(FActiveSerial);
}

void TTvFT232a::tv_close_usb()
{
    QMutexLocker lock(&m_lock);
    m_layer->Close();
}

void TTvFT232a::CloseUsbPort() { tv_close_usb(); }
