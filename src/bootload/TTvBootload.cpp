/*
 * Runs the bootloader client on its own thread. The loaders fill WsadHEX (as hex text) or WsadBIN.
 * Connection probes set FWiFiActive through queued callbacks that check a generation number. Each
 * operation copies the current settings into a BootJob and runs it on one TUploadThread. The
 * worker's post() reports arrive queued in onWorkerPost, which raises the assignable events and
 * sends progress commands to the module. The worker's finished signal leads to endStep, which
 * takes the port hand-over, frees the worker and raises OnActionEnd and workerEnded. While
 * FUploadThread is set, every new operation is refused.
 */
#include "TTvBootload.h"

#include "HexImage.h"
#include "TCheckWiFi.h"
#include "TUploadThread.h"
#include "WiFiModules.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcBootload, "torvane.bootload")

namespace {
QString orDefault(const QString &value, const QString &fallback)
{
    const QString v = value.trimmed();
    return v.isEmpty() ? fallback : v;
}
} // namespace

TTvBootload::TTvBootload(QObject *parent) : QObject(parent)
{
    FWiFiProbe = [this](const QString &ip, const QString &port, const QString &password, std::function<void(int)> report) {
        QPointer<TTvBootload> self(this);
        // The probe is started by SetWiFiActive after it has increased FProbeGeneration, so this
        // captures that probe's own number.
        const int generation = FProbeGeneration;
        // The module's kind arrives before its success, in the same queue, so OnWiFiConnect (true)
        // already sees IsESP8266.
        TCheckWiFi::startConnectionProbe(ip, port, password, orDefault(CustomerID, TCheckWiFi::DefaultCustomerID),
                                         std::move(report), [self, generation](bool esp) {
                                             // This check on the probe thread only avoids posting
                                             // to an object that is gone. The queued call checks
                                             // again on the object's thread, because the object
                                             // may be destroyed in between, and it drops the kind
                                             // of a probe that a newer one has replaced.
                                             if (!self)
                                                 return;
                                             QMetaObject::invokeMethod(self, [self, generation, esp] {
                                                 if (self && self->FProbeGeneration == generation)
                                                     self->IsESP8266 = esp;
                                             }, Qt::QueuedConnection);
                                         });
    };
}

TTvBootload::~TTvBootload()
{
    if (FUploadThread) {
        // Let a transfer finish its job rather than kill it mid-page; but an upload that still
        // waits for the answer about its target would wait for ever: nobody is left to approve
        // that target, so it stops before anything is erased.
        FUploadThread->disconnect(this);
        FUploadThread->answerTarget(true);
        FUploadThread->wait();
        delete FUploadThread;
    }
}

namespace {
// A HEX file of an AVR is well below this; a larger one is not an image for a chip.
constexpr qint64 MaxHexText = 8 * 1024 * 1024;

// At most `limit` bytes from the start of the device (from where it stands, when it cannot seek).
QByteArray readFromStart(QIODevice *device, qint64 limit)
{
    // A sequential device cannot seek, so reading starts from its current position.
    if (!device->isSequential())
        device->seek(0);
    return device->read(limit);
}

bool readable(QIODevice *device)
{
    // A null, closed or write-only device all count as unreadable.
    return device && device->isOpen() && device->isReadable();
}
} // namespace

void TTvBootload::loadHex(QIODevice *device, bool setLength)
{
    // One byte past the limit at most: a larger text is refused, not read whole.
    const QByteArray text = readFromStart(device, MaxHexText + 1);
    HexImage::Result r;
    // MaxHexText is 8388608, so a read that returns 8388609 bytes means the file is larger than
    // the limit.
    if (text.size() > MaxHexText)
        r.error = QStringLiteral("the file is too large for an AVR image");
    else
        r = HexImage::decode(text);
    LastLoadError = r.error;
    // The decoded bytes are kept as hex text, two characters per byte, so WsadLength is half the
    // text's size: 2048 characters give 1024.
    WsadHEX = HexImage::toHexText(r.bytes);
    if (setLength)
        WsadLength = int(WsadHEX.size() / 2);
    // Only one image is kept: loading HEX clears the binary image, and loadBin clears the HEX one.
    WsadBIN.clear();
}

void TTvBootload::loadBin(QIODevice *device, bool setLength)
{
    // Reading one byte past MaxImageBytes lets fromBinary detect an oversized file without reading
    // all of it.
    const HexImage::Result r = HexImage::fromBinary(readFromStart(device, qint64(HexImage::MaxImageBytes) + 1));
    LastLoadError = r.error;
    WsadBIN = r.bytes;
    if (setLength)
        WsadLength = int(WsadBIN.size());
    WsadHEX.clear();
}

bool TTvBootload::ReadHexFromFile(const QString &fname)
{
    QFile f(fname);
    // A missing path or a directory returns false before anything is opened; the image and
    // LastLoadError stay as they were.
    if (!QFileInfo(fname).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    loadHex(&f, true);
    return true;
}

bool TTvBootload::ReadBinFromFile(const QString &fname)
{
    QFile f(fname);
    if (!QFileInfo(fname).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    loadBin(&f, true);
    return true;
}

bool TTvBootload::LoadHEXfromStream(QIODevice *astream)
{
    if (!readable(astream))
        return false;
    loadHex(astream, false);
    return true;
}

bool TTvBootload::LoadBINfromStream(QIODevice *astream)
{
    if (!readable(astream))
        return false;
    loadBin(astream, false);
    return true;
}

QString TTvBootload::StreamToString(QIODevice *aStream)
{
    if (!readable(aStream))
        return QString();
    if (!aStream->isSequential())
        aStream->seek(0);
    return QString::fromLatin1(aStream->readAll());
}

void TTvBootload::SetOwnerHeader(const QString &hd)
{
    FOwnerHeader = hd;
    // Later jobs take the framing derived here, and onWorkerPost uses its hstart to parse info
    // replies.
    FFraming = BootFraming::fromOwnerHeader(hd);
}

void TTvBootload::SetRemoteIP(const QString &value)
{
    // While connected, a different value is refused and flagged, and startOperation then refuses
    // to start. An equal value, or any value while not connected, clears the flag.
    if (FWiFiActive && value != FRemoteIP) {
        FChangeIpProblem = true;
        return;
    }
    FRemoteIP = value;
    FChangeIpProblem = false;
}

void TTvBootload::SetRemotePort(const QString &value)
{
    if (FWiFiActive && value != FRemotePort) {
        FChangePortProblem = true;
        return;
    }
    FRemotePort = value;
    FChangePortProblem = false;
}

void TTvBootload::status(const QString &text, int code)
{
    if (OnStatus)
        OnStatus(text, code);
}

void TTvBootload::SendModuleCommand(const QString &command)
{
    const QHostAddress module(FRemoteIP.trimmed());
    // Commands go to ModulePort, not to FRemotePort.
    if (module.isNull() || ModulePort == 0)
        return;
    // The socket is created on first use and owned by this object as its parent.
    if (!FModuleSock) {
        FModuleSock = new QUdpSocket(this);
        // Whatever a module answers is of no use here; it must not pile up.
        connect(FModuleSock, &QUdpSocket::readyRead, this, [this] {
            while (FModuleSock->hasPendingDatagrams())
                FModuleSock->receiveDatagram(0);
        });
    }
    // The send is not checked; a lost command changes nothing here.
    FModuleSock->writeDatagram(command.toLatin1(), module, ModulePort);
}

void TTvBootload::SetWiFiActive(bool value)
{
    if (!value)
        ++FProbeGeneration; // a probe still under way no longer counts
    if (value == FWiFiActive)
        return;
    if (!value) {
        FWiFiActive = false;
        // The disconnect status goes out only when OnWiFiConnect is assigned.
        if (OnWiFiConnect) {
            OnWiFiConnect(false);
            status(QStringLiteral("WiFi Disconnected"), StatusDisconnected);
        }
        return;
    }
    // A blank password is replaced in the setting itself, not only for this probe.
    if (WifiPassword.trimmed().isEmpty())
        WifiPassword = DefaultWifiPassword;
    const int generation = ++FProbeGeneration;
    IsESP8266 = false;
    // Without a probe function, connecting fails at once, as result 0.
    if (!FWiFiProbe) {
        onProbeResult(generation, 0);
        return;
    }
    QPointer<TTvBootload> self(this);
    // The report may arrive on any thread. It is queued onto this object's thread and dropped if
    // the object is gone.
    FWiFiProbe(FRemoteIP, QString::number(ModulePort), WifiPassword, [self, generation](int result) {
        if (self)
            QMetaObject::invokeMethod(self, [self, generation, result] {
                if (self)
                    self->onProbeResult(generation, result);
            }, Qt::QueuedConnection);
    });
}

void TTvBootload::onProbeResult(int generation, int result)
{
    if (generation != FProbeGeneration)
        return;
    // Result 3 only announces the attempt; 1 connects; any other value, not only 0, counts as
    // failure.
    if (result == 3) {
        status(QStringLiteral("connecting"), StatusConnecting);
    } else if (result == 1) {
        FWiFiActive = true;
        if (OnWiFiConnect) {
            OnWiFiConnect(true);
            status(QStringLiteral("WiFi Connected Success"), StatusOk);
        }
    } else {
        FWiFiActive = false;
        // The problem status is raised even when no OnWiFiConnect is assigned.
        status(QStringLiteral("WIFI Connection problem"), StatusGeneral);
        if (OnWiFiConnect) {
            OnWiFiConnect(false);
            status(QStringLiteral("WiFi Disconnected"), StatusDisconnected);
        }
    }
}

void TTvBootload::CheckBLS() { startOperation(_check_bls, {}, {}); }
void TTvBootload::UploadHEX() { startOperation(_upload, WsadHEX, {}); }
void TTvBootload::UploadBIN() { startOperation(_upload, {}, WsadBIN); }

// The refusals are checked in this order: a running worker, a WiFi job that is not connected, then
// a pending IP or port change.
void TTvBootload::startOperation(TMBaction action, const QByteArray &hex, const QByteArray &bin)
{
    if (FUploadThread) {
        status(QStringLiteral("Thread is Active, try again"), StatusBusy);
        return;
    }
    if (UseVELOR_WIFI && !FWiFiActive) {
        status(QStringLiteral("WiFi not connected"), StatusGeneral);
        return;
    }
    if (FChangeIpProblem || FChangePortProblem) {
        status(QStringLiteral("Can't change IP address or port while WiFi is connected!"), StatusGeneral);
        return;
    }
    BootJob job;
    job.kind = action;
    if (action == _upload) {
        // A non-empty binary image wins; otherwise the stored hex text is turned back into bytes.
        job.image = bin.isEmpty() ? HexImage::fromHexText(hex) : bin;
        // An empty image would erase the chip and write nothing: the target is left without
        // its program. Not even the soft reset goes out.
        if (job.image.isEmpty()) {
            status(LastLoadError.isEmpty() ? QStringLiteral("The image is empty: load a HEX or BIN file first") : LastLoadError,
                   StatusGeneral);
            return;
        }
    }
    job.FUseSoftReset = UseSoftRST;
    job.FResetDTR = HwRstDTR;
    job.FResetRTS = HwRstRTS;
    job.FSoftResetCmd = SoftRSTCommand;
    job.FUseCRinRSTcommand = UseCRafterSoftRST;
    job.FUseVELOR_WIFI = UseVELOR_WIFI;
    job.framing = FFraming;
    job.FCheckedProtocol = UseCheckedProtocol;
    // Only the settings of the chosen transport are copied into the job.
    if (UseVELOR_WIFI) {
        job.FRemoteIP = FRemoteIP;
        job.FRemotePort = FRemotePort;
        job.FLocalIP = LocalIP;
        job.FWifiPassword = WifiPassword;
        job.FModulePort = ModulePort;
    } else {
        job.FComPort = ComPort;
        job.FBaudRate = Baudrate;
        job.FUseBluetooth = UseBluetooth;
    }
    startWorker(job, UseVELOR_WIFI ? QThread::TimeCriticalPriority : QThread::HighPriority);
}

void TTvBootload::Stop()
{
    if (FUploadThread)
        FUploadThread->cancel();
}

// Needs neither a connection nor UseVELOR_WIFI. FUseVELOR_WIFI is forced on so the worker runs the
// module search.
void TTvBootload::GetWiFiModulesList()
{
    if (FUploadThread) {
        status(QStringLiteral("Thread is Active, try again"), StatusBusy);
        return;
    }
    BootJob job;
    job.kind = _wifi_list;
    job.FUseVELOR_WIFI = true;
    job.FLocalIP = LocalIP;
    job.FRemoteIP = FRemoteIP;
    job.FRemotePort = FRemotePort;
    // The fallback password is used only for this job and is not stored back, unlike in
    // SetWiFiActive.
    job.FWifiPassword = WifiPassword.trimmed().isEmpty() ? DefaultWifiPassword : WifiPassword;
    job.FBroadcastIP = orDefault(BroadcastIP, QStringLiteral("255.255.255.255"));
    job.FModulePort = ModulePort;
    job.FCustomerID = orDefault(CustomerID, TCheckWiFi::DefaultCustomerID);
    job.framing = FFraming;
    startWorker(job, QThread::TimeCriticalPriority);
}

void TTvBootload::startWorker(const BootJob &job, QThread::Priority priority)
{
    // The previous job's action, status and hand-over are reset before the new worker can post
    // anything.
    FAction = job.kind;
    FActionStatus = 0;
    FHandOver = PortHandOver();
    auto *w = new TUploadThread(job);
    FUploadThread = w;
    connect(w, &TUploadThread::post, this, &TTvBootload::onWorkerPost, Qt::QueuedConnection);
    // Both connections are queued from the worker thread, so endStep runs only after every report
    // posted before the thread finished.
    connect(w, &QThread::finished, this, &TTvBootload::endStep, Qt::QueuedConnection);
    w->start(priority);
}

void TTvBootload::onWorkerPost(int message, const QString &text, qint64 param)
{
    switch (message) {
    case MsgProgress: {
        // Values above 100 are capped: a param of 130 gives 100.
        const int percent = int(qMin<qint64>(param, 100));
        SendModuleCommand(QStringLiteral("AT+PROGBARPR=%1,1").arg(percent));
        if (OnUploadProgress)
            OnUploadProgress(text, percent);
        break;
    }
    case MsgInfo: {
        // Reset before the handler, which may set it through its reference argument. A param of 1
        // marks a check, and anything else an upload.
        FStopBadTarget = false;
        const TBLSINFO info = BootReply::parseForClient(text, FFraming.hstart);
        if (OnInfoBLS)
            OnInfoBLS(info, param == 1 ? _check_bls : _upload, FStopBadTarget);
        // The worker of an upload waits for this answer, however long the handler took.
        if (FUploadThread)
            FUploadThread->answerTarget(FStopBadTarget);
        break;
    }
    case MsgStatus:
        status(text, int(param));
        break;
    case MsgUploadOK:
        if (OnUploadOK)
            OnUploadOK();
        break;
    case MsgUploadStart:
        if (OnUploadStart)
            OnUploadStart(int(param));
        break;
    case MsgWiFiList:
        FWiFiList.clear();
        // The module list comes as lines separated by CRLF; empty lines are skipped.
        for (const QString &line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            FWiFiList.append(WiFiModules::itemFromLine(line));
        if (OnGetWiFiList)
            OnGetWiFiList(FWiFiList, int(FWiFiList.size()));
        break;
    case MsgActionStatus:
        FActionStatus = int(param);
        break;
    case MsgAction:
        // Only the low byte of param carries the action.
        FAction = TMBaction(param & 0xFF);
        break;
    case MsgIsESP:
        IsESP8266 = param == 1;
        break;
    case MsgEraseStart:
        SendModuleCommand(QStringLiteral("AT+PROGBARTITLE=Torvane,erase,FLASH"));
        if (OnEraseFlashStart)
            OnEraseFlashStart();
        break;
    case MsgEraseEnd:
        if (OnEraseFlashEnd)
            OnEraseFlashEnd();
        break;
    default:
        break;
    }
}

void TTvBootload::endStep()
{
    TUploadThread *w = FUploadThread;
    // Cleared before the events, so busy() is false and a handler may start the next operation.
    FUploadThread = nullptr;
    if (w) {
        // The hand-over is taken before the worker is scheduled for deletion.
        FHandOver = w->takeHandOver();
        w->deleteLater();
    }
    if (OnActionEnd)
        OnActionEnd(FAction, FActionStatus);
    // The flag is read and cleared before the signal, so a handler already sees it reset.
    const bool waitedClose = FWaitOnClose;
    FWaitOnClose = false;
    Q_EMIT workerEnded(waitedClose);
}
