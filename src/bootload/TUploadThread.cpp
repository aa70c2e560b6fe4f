#include "TUploadThread.h"

#include "BootTransport.h"
#include "HexImage.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLoggingCategory>

#include <exception>

Q_LOGGING_CATEGORY(lcUpload, "torvane.bootload.worker")

namespace {
constexpr char Prompt = 0x3F;
constexpr char Ready = 0x40;
constexpr int MaxMisses = 50; // the 51st miss ends the transfer

// The boot section address as the bootloader reports it ("0x7800"); 0 when it is not one.
quint32 parseAddress(const QString &text)
{
    QString t = text.trimmed();
    bool ok = false;
    quint32 v = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = t.mid(2).toUInt(&ok, 16);
    else if (t.startsWith(QLatin1Char('$')))
        v = t.mid(1).toUInt(&ok, 16);
    else
        v = t.toUInt(&ok, 10);
    return ok ? v : 0;
}
} // namespace

TUploadThread::TUploadThread(QObject *parent) : QThread(parent) {}

TUploadThread::~TUploadThread()
{
    wait();
}

QByteArray TUploadThread::imageBytes() const
{
    return FWsadBin.isEmpty() ? HexImage::fromHexText(FWsadHex) : FWsadBin;
}

void TUploadThread::run()
{
    if (FUseVELOR_WIFI)
        wifiJob();
    else
        serialJob();
}

QByteArray TUploadThread::softResetCommand() const
{
    QByteArray cmd = FSoftResetCmd.trimmed().toLatin1();
    if (FUseCRinRSTcommand)
        cmd += '\r';
    return cmd;
}

bool TUploadThread::waitPrompt(BootTransport &t, bool wifi)
{
    int silence = 0;
    int allowance = wifi ? 100 : 10;
    const int maxRounds = wifi ? 202 : 102;
    for (int round = 1;; ++round) {
        if (t.waitForData(100)) {
            const int b = t.readByte(100);
            if (b == Prompt)
                return true;
            if (b > 0)
                silence = 0;
        } else {
            allowance = 35;
        }
        ++silence;
        if (silence > allowance || round >= maxRounds)
            return false;
        if (t.broken())
            return false;
    }
}

QString TUploadThread::readReply(BootTransport &t, int firstWaitMs, int limitMs)
{
    if (!t.waitForData(firstWaitMs))
        return QString();
    const QByteArray stop = framing.hstop.toLatin1();
    QByteArray got;
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        const int b = t.readByte(int(qMax<qint64>(1, deadline.remainingTime())));
        if (b < 0) {
            if (t.broken())
                return QString();
            continue;
        }
        got.append(char(b));
        if (!stop.isEmpty() && got.endsWith(stop)) {
            got.chop(stop.size());
            break;
        }
    }
    return QString::fromLatin1(got);
}

void TUploadThread::serialJob()
{
    try {
        SerialTransport port;
        msleep(50);
        bool ok = false;
        int baud = FBaudRate.trimmed().toInt(&ok);
        if (!ok || baud <= 0)
            baud = 9600;
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            if (attempt > 0)
                msleep(500);
            opened = port.open(FComPort, baud);
        }
        if (!opened) {
            report(QStringLiteral("Port ") + FComPort + QStringLiteral(" error # ") + port.errorString(), port.errorCode());
            status(-1);
            return;
        }
        if (FUseSoftReset) {
            if (FUseBluetooth)
                msleep(2500);
            port.send(softResetCommand());
        }
        infoAndTransfer(port, false, FComPort);
    } catch (const std::exception &e) {
        report(QStringLiteral("UART_Bootloader Thread exception error: ") + QString::fromUtf8(e.what()), StatusGeneral);
    }
}

void TUploadThread::wifiJob()
{
    try {
        UdpTransport sock;
        if (!sock.bind(FLocalIP)) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), sock.errorCode());
            status(-1);
            return;
        }
        const QHostAddress ip(FRemoteIP.trimmed());
        const quint16 dataPort = FRemotePort.trimmed().toUShort();
        if (FGetWiFiList) {
            // The module search arrives with the WiFi module work.
            report(QStringLiteral("WiFi module search is not available in this build"), StatusListException);
            status(-1);
            return;
        }
        // Reset through the module's command port, then a carriage return to the data port.
        sock.setRemote(ip, 48899);
        sock.send(QByteArray("AT+RST?\r"));
        sock.setRemote(ip, dataPort);
        sock.send(QByteArray("\r"));
        if (FRemotePort.trimmed().isEmpty() || dataPort == 0) {
            report(QStringLiteral("Missing or bad Port"), StatusGeneral);
            status(-1);
            return;
        }
        if (FRemoteIP.trimmed().isEmpty() || ip.isNull()) {
            report(QStringLiteral("Missing or bad IP address"), StatusGeneral);
            status(-1);
            return;
        }
        bool sent;
        if (FUseSoftReset) {
            sock.send(QByteArray("\r"));
            msleep(100);
            sent = sock.send(softResetCommand());
        } else {
            sent = sock.send(QByteArray("\r"));
            msleep(100);
        }
        if (!sent) {
            report(sock.errorString(), sock.errorCode());
            status(-1);
            return;
        }
        infoAndTransfer(sock, true, FRemoteIP + QLatin1Char(':') + FRemotePort);
    } catch (const std::exception &e) {
        report(QStringLiteral("UDP Thread exception error: ") + QString::fromUtf8(e.what()), StatusWiFiException);
    }
}

void TUploadThread::infoAndTransfer(BootTransport &t, bool wifi, const QString &portText)
{
    if (!waitPrompt(t, wifi)) {
        report(portText + QStringLiteral(" - no response from BLS"), StatusNoResponse);
        Q_EMIT post(MsgAction, QString(), _check_bls);
        status(-1);
        return;
    }

    // Information request.
    QString raw;
    const QByteArray info = framing.hinfo.left(1).toLatin1();
    if (wifi) {
        const bool ok = t.send(QByteArray("u")) && t.send(info);
        raw = ok ? readReply(t, 2000, 1000) : QString();
    } else {
        msleep(50);
        t.send(QByteArray("u"));
        msleep(50);
        const bool ok = t.send(info);
        raw = ok ? readReply(t, 2000, 5000) : QString();
        if (t.broken())
            raw.clear();
    }
    int pageSize = 0;
    const QString reply = BootReply::handleReply(raw, framing, &FBLSInfo, &pageSize);
    if (pageSize <= 0) {
        report(QStringLiteral("ERROR - Bad PageSize from BLS [") + reply + QLatin1Char(']'), StatusBadPageSize);
        status(-1);
        return;
    }
    Q_EMIT post(MsgInfo, reply, FCheckBLS ? 1 : 2);
    if (FCheckBLS) {
        status(0);
        return;
    }

    // The client's decision on the target it was shown.
    for (int i = 0; i < 100 && StopBadTarget.load() < 0; ++i)
        msleep(1);
    if (StopBadTarget.load() < 0)
        StopBadTarget = 1;
    if (StopBadTarget.load() == 1) {
        StopBadTarget = -1;
        const QString chip = BootReply::fields(reply, QStringLiteral("&")).value(2);
        report(QStringLiteral("\"Stop Bad Target - ") + chip + QLatin1Char('"'), StatusBadTarget);
        status(-1);
        return;
    }

    QByteArray image = imageBytes();
    if (image.size() % pageSize)
        image.append(QByteArray(pageSize - image.size() % pageSize, char(0xFF)));
    const int padded = image.size();
    // A program that reaches the boot section would overwrite the bootloader or be refused
    // page by page; say so before anything is erased.
    const quint32 bootStart = parseAddress(FBLSInfo.BLSAddress);
    if (bootStart > 0 && quint32(padded) > bootStart) {
        report(QStringLiteral("Image of %1 bytes does not fit below the boot section at %2")
                   .arg(padded).arg(FBLSInfo.BLSAddress),
               StatusGeneral);
        status(-1);
        return;
    }
    Q_EMIT post(MsgUploadStart, QString(), padded);
    t.discard(1000);
    t.send(QByteArray("w"));
    Q_EMIT post(MsgEraseStart, QString(), 0);
    if (!wifi) {
        msleep(400);
        t.setDtr(true);
    }

    FstartTime.start();
    int misses = 0;
    bool erased = false;
    int sent = 0;
    int pageNo = 0;
    while (!image.isEmpty()) {
        for (;;) {
            const int b = t.readByte(200);
            if (b == Ready)
                break;
            FstartTime.restart();
            if (++misses > MaxMisses || t.broken()) {
                report(t.broken() ? QStringLiteral("Connection lost at page %1 of %2: %3")
                                        .arg(pageNo + 1).arg(padded / pageSize).arg(t.errorString())
                                  : QStringLiteral("Timeout"),
                       StatusGeneral);
                status(-1);
                return;
            }
        }
        if (!erased) {
            erased = true;
            Q_EMIT post(MsgEraseEnd, QString(), 0);
        }
        ++pageNo;
        if (!t.send(QByteArray(1, char(0x01)) + image.left(pageSize))) {
            // A page that did not go out leaves the chip with a partial program: that is a
            // failed upload, not a good one.
            report(QStringLiteral("Write error at page %1 of %2: %3").arg(pageNo).arg(padded / pageSize).arg(t.errorString()),
                   t.errorCode() ? t.errorCode() : int(StatusGeneral));
            status(-1);
            return;
        }
        image.remove(0, pageSize);
        sent += pageSize;
        FProgress = int(qint64(sent) * 100 / padded);
        Q_EMIT post(MsgProgress, BootReply::timeText(FstartTime.elapsed()), FProgress);
    }

    t.send(QByteArray(1, char(0x00)));
    if (!wifi) {
        msleep(250);
        t.setDtr(false);
        msleep(25);
        t.setDtr(true);
        t.setRts(false);
        msleep(25);
        t.setRts(true);
    }
    Q_EMIT post(MsgUploadOK, QString(), 0);
    status(0);
}
