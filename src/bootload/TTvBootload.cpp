#include "TTvBootload.h"

#include "HexImage.h"
#include "TUploadThread.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QWidget>

#include "Prompt.h"

Q_LOGGING_CATEGORY(lcBootload, "torvane.bootload")

TTvBootload::TTvBootload(QWidget *masterForm, QObject *parent) : QObject(parent), FMasterForm(masterForm)
{
    if (masterForm)
        masterForm->installEventFilter(this);
}

TTvBootload::~TTvBootload()
{
    if (FMasterForm)
        FMasterForm->removeEventFilter(this);
    if (FUploadThread) {
        // The window is going away: let the worker finish its job rather than kill it mid-page.
        FUploadThread->disconnect(this);
        FUploadThread->wait();
        delete FUploadThread;
    }
}

bool TTvBootload::ReadHexFromFile(const QString &fname)
{
    QFile f(fname);
    if (!QFileInfo(fname).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    // A HEX file of an AVR is well below this; a larger one is not an image for a chip.
    constexpr qint64 MaxHexFile = 8 * 1024 * 1024;
    HexImage::Result r;
    if (f.size() > MaxHexFile)
        r.error = QStringLiteral("the file is too large for an AVR image");
    else
        r = HexImage::decode(f.readAll());
    LastLoadError = r.error;
    WsadHEX = HexImage::toHexText(r.bytes);
    WsadLength = WsadHEX.size() / 2;
    WsadBIN.clear();
    return true;
}

bool TTvBootload::ReadBinFromFile(const QString &fname)
{
    QFile f(fname);
    if (!QFileInfo(fname).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    WsadBIN = f.readAll();
    WsadLength = WsadBIN.size();
    WsadHEX.clear();
    LastLoadError.clear();
    return true;
}

void TTvBootload::SetOwnerHeader(const QString &hd)
{
    FOwnerHeader = hd;
    FFraming = BootFraming::fromOwnerHeader(hd);
}

void TTvBootload::SetRemoteIP(const QString &value)
{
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

void TTvBootload::SetWiFiActive(bool value)
{
    if (value == FWiFiActive)
        return;
    if (!value) {
        FWiFiActive = false;
        if (OnWiFiConnect) {
            OnWiFiConnect(false);
            status(QStringLiteral("WiFi Disconnected"), StatusDisconnected);
        }
        return;
    }
    if (WifiPassword.trimmed().isEmpty())
        WifiPassword = DefaultWifiPassword;
    if (!FWiFiProbe) {
        onProbeResult(0);
        return;
    }
    QPointer<TTvBootload> self(this);
    FWiFiProbe(FRemoteIP, QStringLiteral("48899"), WifiPassword, [self](int result) {
        if (self)
            QMetaObject::invokeMethod(self, [self, result] { self->onProbeResult(result); }, Qt::QueuedConnection);
    });
}

void TTvBootload::onProbeResult(int result)
{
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
    FAction = action;
    FActionStatus = 0;
    auto *w = new TUploadThread;
    w->FCheckBLS = action == _check_bls;
    w->FUseSoftReset = UseSoftRST;
    w->FResetDTR = HwRstDTR;
    w->FResetRTS = HwRstRTS;
    w->FSoftResetCmd = SoftRSTCommand;
    w->FUseCRinRSTcommand = UseCRafterSoftRST;
    w->FWsadHex = hex;
    w->FWsadBin = bin;
    w->FUseVELOR_WIFI = UseVELOR_WIFI;
    w->framing = FFraming;
    if (UseVELOR_WIFI) {
        w->FRemoteIP = FRemoteIP;
        w->FRemotePort = FRemotePort;
        w->FLocalIP = LocalIP;
        w->FWifiPassword = WifiPassword;
    } else {
        w->FComPort = ComPort;
        w->FBaudRate = Baudrate;
        w->FUseBluetooth = UseBluetooth;
    }
    FUploadThread = w;
    connect(w, &TUploadThread::post, this, &TTvBootload::onWorkerPost, Qt::QueuedConnection);
    connect(w, &QThread::finished, this, &TTvBootload::endStep, Qt::QueuedConnection);
    w->start(UseVELOR_WIFI ? QThread::TimeCriticalPriority : QThread::HighPriority);
}

void TTvBootload::GetWiFiModulesList()
{
    if (FUploadThread) {
        status(QStringLiteral("Thread is Active, try again"), StatusBusy);
        return;
    }
    FAction = _wifi_list;
    FActionStatus = 0;
    auto *w = new TUploadThread;
    w->FUseVELOR_WIFI = true;
    w->FGetWiFiList = true;
    w->FLocalIP = LocalIP;
    w->FRemoteIP = FRemoteIP;
    w->FRemotePort = FRemotePort;
    w->FWifiPassword = WifiPassword.trimmed().isEmpty() ? DefaultWifiPassword : WifiPassword;
    w->framing = FFraming;
    FUploadThread = w;
    connect(w, &TUploadThread::post, this, &TTvBootload::onWorkerPost, Qt::QueuedConnection);
    connect(w, &QThread::finished, this, &TTvBootload::endStep, Qt::QueuedConnection);
    w->start(QThread::TimeCriticalPriority);
}

void TTvBootload::onWorkerPost(int message, const QString &text, qint64 param)
{
    switch (message) {
    case MsgProgress:
        if (OnUploadProgress)
            OnUploadProgress(text, int(qMin<qint64>(param, 100)));
        break;
    case MsgInfo: {
        FStopBadTarget = false;
        const TBLSINFO info = BootReply::parseForClient(text, FFraming.hstart);
        if (OnInfoBLS)
            OnInfoBLS(info, param == 1 ? _check_bls : _upload, FStopBadTarget);
        if (FUploadThread)
            FUploadThread->StopBadTarget = FStopBadTarget ? 1 : 0;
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
    case MsgActionStatus:
        FActionStatus = int(param);
        break;
    case MsgAction:
        FAction = TMBaction(param & 0xFF);
        break;
    case MsgIsESP:
        IsESP8266 = param == 1;
        break;
    case MsgEraseStart:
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
    FUploadThread = nullptr;
    if (w)
        w->deleteLater();
    if (OnActionEnd)
        OnActionEnd(FAction, FActionStatus);
    if (FMasterForm) {
        FMasterForm->setEnabled(true);
        FMasterForm->setWindowOpacity(1.0);
        if (FWaitOnClose) {
            FWaitOnClose = false;
            FMasterForm->close();
        }
    }
}

bool TTvBootload::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FMasterForm && event->type() == QEvent::Close && FUploadThread) {
        FWaitOnClose = true;
        if (OnWaitThreadEnd)
            OnWaitThreadEnd();
        FMasterForm->setEnabled(false);
        FMasterForm->setWindowOpacity(230.0 / 255.0);
        ShowMessageBox(QStringLiteral("Wait for TvBootloader Thread end"), QStringLiteral("Torvane"), Prompt::Information);
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}
