#pragma once

#include "BootTypes.h"
#include "PortHandOver.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

class QIODevice;
class QUdpSocket;
class TUploadThread;

// The client of Torvane's bootloader: loads an image, starts one worker per operation (check,
// upload, module list) and raises its events on the main thread. Events are assignable
// callbacks, like the component's published events; an unassigned one is simply not raised.
// It needs no window: a window that must not close while a worker runs asks busy(), sets
// FWaitOnClose and waits for workerEnded().
class TTvBootload : public QObject
{
    Q_OBJECT
public:
    explicit TTvBootload(QObject *parent = nullptr);
    // Waits for a running worker to finish its job; an upload still waiting for the OnInfoBLS
    // answer is told to stop, so nothing is erased for an owner that is gone.
    ~TTvBootload() override;

    // Image.
    QByteArray WsadHEX;
    QByteArray WsadBIN;
    int WsadLength = 0;
    // The loaders: false, with nothing changed, when there is no file (no readable stream). A
    // file or stream that gives no image still returns true and leaves the image empty, with the
    // reason in LastLoadError. The stream loaders read from position 0 to the end and leave
    // WsadLength as it was.
    bool ReadHexFromFile(const QString &fname);
    bool ReadBinFromFile(const QString &fname);
    bool LoadHEXfromStream(QIODevice *astream);
    bool LoadBINfromStream(QIODevice *astream);
    // The stream's whole content, from position 0, as text (one character per byte); empty for
    // no stream.
    static QString StreamToString(QIODevice *aStream);
    // Why the last file (HEX or binary) gave no image; empty when it loaded. An upload is
    // refused with this text while the image is empty.
    QString LastLoadError;

    // Transport and target.
    bool UseVELOR_WIFI = false;
    QString WifiPassword;
    // The identification text put in when WifiPassword is blank; a setting of the window.
    QString DefaultWifiPassword = QStringLiteral("IB-M00NGKLRMPEIZM");
    QString LocalIP;
    QString ComPort;
    QString Baudrate;
    bool UseBluetooth = false;
    bool UseSoftRST = true;
    QString SoftRSTCommand = QStringLiteral("AT+RST?");
    bool UseCRafterSoftRST = true;
    bool HwRstDTR = false;
    bool HwRstRTS = false;
    bool IsESP8266 = false;
    // Uploads use TvBoot's checked protocol (numbered pages with CRCs, resent when unanswered,
    // the whole flash compared at the end) whenever the bootloader offers it. Off: the plain
    // protocol every bootloader speaks, unverified.
    bool UseCheckedProtocol = true;
    QString Version = QStringLiteral("1.1");
    QList<TWIFIitem> FWiFiList;

    // The module search and the modules' command service. The search broadcasts to BroadcastIP
    // (blank: everyone); a serial bridge is accepted only when it reports CustomerID to AT+CID
    // (blank: the identifier the modules ship with). ModulePort is the modules' command port.
    QString BroadcastIP = QStringLiteral("255.255.255.255");
    QString CustomerID = QStringLiteral("TRVNE");
    quint16 ModulePort = 48899;
    // One datagram to the chosen module's command port (RemoteIP); nothing without a module.
    // The progress display commands of an upload go out this way, whatever its transport.
    void SendModuleCommand(const QString &command);

    QString RemoteIP() const { return FRemoteIP; }
    QString RemotePort() const { return FRemotePort; }
    void SetRemoteIP(const QString &value);
    void SetRemotePort(const QString &value);
    bool WiFiActive() const { return FWiFiActive; }
    void SetWiFiActive(bool value);
    QString GetOwnerHeader() const { return FOwnerHeader; }
    void SetOwnerHeader(const QString &hd);

    void CheckBLS();
    void UploadHEX();
    void UploadBIN();
    void GetWiFiModulesList();
    // Stops the running job at its next wait (a hung target, a wrong port): it ends with
    // "Stopped by the user" and the usual action end. Nothing when no job runs.
    void Stop();

    bool busy() const { return FUploadThread != nullptr; }
    // The serial port the last job left open for the monitor that gets it back (PortHandOver.h);
    // taken by whoever ends the job's grant. Empty after a WiFi job or when the port was lost.
    PortHandOver takeHandOver() { return std::move(FHandOver); }
    TMBaction action() const { return FAction; }
    // Set by the owner when it refused its own close for the running worker; cleared and passed
    // on by workerEnded().
    bool FWaitOnClose = false;

    // Events.
    std::function<void(int UploadSize)> OnUploadStart;
    std::function<void(const QString &UploadTime, int Progress)> OnUploadProgress;
    std::function<void()> OnUploadOK;
    std::function<void(const TBLSINFO &InfoBLS, TMBaction mbAction, bool &StopBadTarget)> OnInfoBLS;
    std::function<void(const QString &Description, int Error)> OnStatus;
    std::function<void(const QList<TWIFIitem> &WiFiList, int cnt)> OnGetWiFiList;
    std::function<void(bool Success)> OnWiFiConnect;
    std::function<void(TMBaction action, int status)> OnActionEnd;
    std::function<void()> OnEraseFlashStart;
    std::function<void()> OnEraseFlashEnd;
    std::function<void()> OnWaitThreadEnd;

    // The module probe of the WiFi module work: called with address, port and identification
    // text; it must call back with 3 (connecting), then 1 (connected) or 0 (failed). By default a
    // TCheckWiFi connection probe, which also sets IsESP8266 before it reports success.
    using WiFiProbe = std::function<void(const QString &ip, const QString &port, const QString &password,
                                         std::function<void(int)> report)>;
    WiFiProbe FWiFiProbe;

Q_SIGNALS:
    // The worker is gone (after OnActionEnd); waitedClose: the owner had refused a close for it.
    void workerEnded(bool waitedClose);

private:
    // The checks every loader shares, on bytes read from the start of `device`.
    void loadHex(QIODevice *device, bool setLength);
    void loadBin(QIODevice *device, bool setLength);
    void startOperation(TMBaction action, const QByteArray &hex, const QByteArray &bin);
    void onWorkerPost(int message, const QString &text, qint64 param);
    void endStep();
    void onProbeResult(int generation, int result);
    void status(const QString &text, int code);
    void startWorker(const BootJob &job, QThread::Priority priority);

    QString FRemoteIP;
    QString FRemotePort;
    bool FWiFiActive = false;
    // Counts connection probes: a result counts only from the probe started last, so a slow
    // answer about a module chosen before can never connect or drop the one chosen now.
    int FProbeGeneration = 0;
    QUdpSocket *FModuleSock = nullptr;
    QString FOwnerHeader;
    BootFraming FFraming;
    TUploadThread *FUploadThread = nullptr;
    PortHandOver FHandOver;
    TMBaction FAction = _none;
    int FActionStatus = 0;
    bool FStopBadTarget = false;
    bool FChangeIpProblem = false;
    bool FChangePortProblem = false;
};
