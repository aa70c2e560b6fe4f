#pragma once

#include "BootTypes.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>

class BootTransport;

// The worker behind one bootloader operation: check, upload, or (over WiFi) the module list.
// It talks to the target with blocking calls in its own thread and reports every step with
// post(), in order; the client turns those reports into its events on the main thread.
class TUploadThread : public QThread
{
    Q_OBJECT
public:
    explicit TUploadThread(QObject *parent = nullptr);
    ~TUploadThread() override;

    // The job, filled in by the client before start().
    bool FUseVELOR_WIFI = false;
    bool FGetWiFiList = false;
    bool FCheckBLS = false;
    QString FComPort;
    QString FBaudRate;
    bool FUseBluetooth = false;
    QString FRemoteIP;
    QString FRemotePort;
    QString FLocalIP;
    QString FWifiPassword;
    bool FUseSoftReset = true;
    QString FSoftResetCmd = QStringLiteral("AT+RST?");
    bool FUseCRinRSTcommand = true;
    bool FResetDTR = false;
    bool FResetRTS = false;
    QByteArray FWsadBin;
    QByteArray FWsadHex;
    BootFraming framing;

    // -1 undecided, 0 go on, 1 stop: written by the client after its OnInfoBLS handler.
    std::atomic<int> StopBadTarget{-1};

    // The image bytes the job sends: the binary when there is one, else the decoded hex text.
    QByteArray imageBytes() const;

Q_SIGNALS:
    void post(int message, const QString &text, qint64 param);

protected:
    void run() override;

private:
    void serialJob();
    void wifiJob();
    // The steps both transports share after the prompt: information, decision, erase, pages.
    void infoAndTransfer(BootTransport &t, bool wifi, const QString &portText);
    bool waitPrompt(BootTransport &t, bool wifi);
    QString readReply(BootTransport &t, int firstWaitMs, int limitMs);
    QByteArray softResetCommand() const;
    void status(int code) { Q_EMIT post(MsgActionStatus, QString(), code); }
    void report(const QString &text, int code) { Q_EMIT post(MsgStatus, text, code); }

    TBLSINFO FBLSInfo;
    int FProgress = 0;
    QElapsedTimer FstartTime;
};
