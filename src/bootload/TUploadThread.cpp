#include "TUploadThread.h"

#include "BootTransport.h"
#include "TCheckWiFi.h"
#include "WiFiModules.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLoggingCategory>

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcUpload, "torvane.bootload.worker")

namespace {
constexpr char Prompt = 0x3F;
constexpr char Ready = 0x40;
constexpr int MaxMisses = 50; // the 51st miss ends the transfer

QString byteText(int b)
{
    if (b < 0)
        return QStringLiteral("nothing");
    if (b >= 0x20 && b < 0x7F)
        return QStringLiteral("'%1'").arg(QChar(b));
    return QStringLiteral("0x%1").arg(b, 2, 16, QLatin1Char('0'));
}
} // namespace

TUploadThread::TUploadThread(const BootJob &job, QObject *parent) : QThread(parent), m_job(job) {}

TUploadThread::~TUploadThread()
{
    answerTarget(true);
    wait();
}

void TUploadThread::answerTarget(bool stop)
{
    {
        std::lock_guard<std::mutex> lock(m_decisionMutex);
        StopBadTarget = stop ? 1 : 0;
    }
    m_decided.notify_all();
}

bool TUploadThread::waitForDecision()
{
    std::unique_lock<std::mutex> lock(m_decisionMutex);
    m_decided.wait(lock, [this] { return StopBadTarget >= 0; });
    const bool stop = StopBadTarget == 1;
    StopBadTarget = -1;
    return stop;
}

void TUploadThread::run()
{
    if (m_job.FUseVELOR_WIFI && m_job.kind == _wifi_list)
        listJob();
    else if (m_job.FUseVELOR_WIFI)
        wifiJob();
    else
        serialJob();
}

QByteArray TUploadThread::softResetCommand() const
{
    QByteArray cmd = m_job.FSoftResetCmd.trimmed().toLatin1();
    if (m_job.FUseCRinRSTcommand)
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
    const QByteArray stop = m_job.framing.hstop.toLatin1();
    QByteArray got;
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        const int b = t.readByte(int(qMax<qint64>(1, deadline.remainingTime())));
        if (b < 0) {
            if (t.broken())
                return QString();
            continue;
        }
        // The target may still have been prompting when the request went out.
        if (got.isEmpty() && b == Prompt)
            continue;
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
        int baud = m_job.FBaudRate.trimmed().toInt(&ok);
        if (!ok || baud <= 0)
            baud = 9600;
        bool opened = false;
        for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
            if (attempt > 0)
                msleep(500);
            opened = port.open(m_job.FComPort, baud);
        }
        if (!opened) {
            report(QStringLiteral("Port ") + m_job.FComPort + QStringLiteral(" error # ") + port.errorString(), port.errorCode());
            status(-1);
            return;
        }
        if (m_job.FUseSoftReset) {
            if (m_job.FUseBluetooth)
                msleep(2500);
            port.send(softResetCommand());
        }
        infoAndTransfer(port, false, m_job.FComPort);
    } catch (const std::exception &e) {
        report(QStringLiteral("UART_Bootloader Thread exception error: ") + QString::fromUtf8(e.what()), StatusGeneral);
    }
}

void TUploadThread::wifiJob()
{
    try {
        UdpTransport sock;
        if (!sock.bind(m_job.FLocalIP)) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), sock.errorCode());
            status(-1);
            return;
        }
        const QString remoteIp = m_job.FRemoteIP, remotePort = m_job.FRemotePort;
        const QHostAddress ip(remoteIp.trimmed());
        const quint16 dataPort = remotePort.trimmed().toUShort();
        // Reset through the module's command port, then a carriage return to the data port.
        sock.setRemote(ip, m_job.FModulePort);
        sock.send(QByteArray("AT+RST?\r"));
        sock.setRemote(ip, dataPort);
        sock.send(QByteArray("\r"));
        if (remotePort.trimmed().isEmpty() || dataPort == 0) {
            report(QStringLiteral("Missing or bad Port"), StatusGeneral);
            status(-1);
            return;
        }
        if (remoteIp.trimmed().isEmpty() || ip.isNull()) {
            report(QStringLiteral("Missing or bad IP address"), StatusGeneral);
            status(-1);
            return;
        }
        bool sent;
        if (m_job.FUseSoftReset) {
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
        infoAndTransfer(sock, true, remoteIp + QLatin1Char(':') + remotePort);
    } catch (const std::exception &e) {
        report(QStringLiteral("UDP Thread exception error: ") + QString::fromUtf8(e.what()), StatusWiFiException);
    }
}

void TUploadThread::listJob()
{
    try {
        QUdpSocket sock;
        const QString local = m_job.FLocalIP.trimmed();
        if (!sock.bind(QHostAddress(local.isEmpty() ? QStringLiteral("0.0.0.0") : local), 0)) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), int(sock.error()));
            status(-1);
            return;
        }
        const QByteArray hello = m_job.FWifiPassword.toLatin1();
        const quint16 port = m_job.FModulePort;
        // A setting that is no IPv4 address would only make the search wait 3.7 s for nothing.
        const QHostAddress broadcast(m_job.FBroadcastIP.trimmed());
        if (broadcast.protocol() != QAbstractSocket::IPv4Protocol) {
            report(QStringLiteral("WiFi broadcast address is not an IPv4 address: \"") + m_job.FBroadcastIP + QLatin1Char('"'),
                   StatusGeneral);
            return;
        }
        if (sock.writeDatagram(hello, broadcast, port) != hello.size()) {
            report(QStringLiteral("WiFi error # ") + sock.errorString(), int(sock.error()));
            return;
        }

        // Answers until six rounds of 100 ms bring none. Only a module's own command port counts,
        // and only an answer that names its sender's address; other traffic does not keep the
        // search going. A module that answers twice is one module: it is probed and listed once.
        QStringList lines, addresses;
        for (int silent = 0; silent < 6;) {
            bool answered = false;
            QDeadlineTimer round(100);
            while (!round.hasExpired()) {
                if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(int(qMax<qint64>(1, round.remainingTime()))))
                    break;
                while (sock.hasPendingDatagrams()) {
                    const QNetworkDatagram d = sock.receiveDatagram();
                    if (d.senderPort() != port)
                        continue;
                    const auto found = WiFiModules::parseDiscovery(d.data(), d.senderAddress());
                    if (!found || addresses.contains(found->ip))
                        continue;
                    lines.append(found->line);
                    addresses.append(found->ip);
                    answered = true;
                }
                if (answered)
                    break;
            }
            silent = answered ? 0 : silent + 1;
        }

        // One probe per address, in parallel, each writing only its own slot.
        struct Slots {
            std::mutex lock;
            std::vector<std::optional<QString>> results;
            std::atomic<bool> cancel{false};
        };
        auto shared = std::make_shared<Slots>();
        shared->results.resize(size_t(addresses.size()));
        std::vector<std::thread> probes;
        for (int i = 0; i < addresses.size(); ++i) {
            TCheckWiFi probe;
            probe.RemoteIP = addresses[i];
            probe.RemotePort = port;
            probe.FWifiPassword = m_job.FWifiPassword;
            probe.FCustomerID = m_job.FCustomerID;
            probe.FCancel = &shared->cancel;
            probes.emplace_back([probe, shared, i] {
                TCheckWiFi::Result r;
                try {
                    r = probe.run();
                } catch (...) {
                    return; // the slot stays empty: the search times out
                }
                std::lock_guard<std::mutex> g(shared->lock);
                shared->results[size_t(i)] = r.info;
            });
        }
        auto allFilled = [&shared] {
            std::lock_guard<std::mutex> g(shared->lock);
            for (const auto &r : shared->results)
                if (!r)
                    return false;
            return true;
        };
        // Up to 31 looks, 100 ms apart; with no module at all every look is made.
        bool filled = false;
        for (int look = 0; look < 31; ++look) {
            msleep(100);
            if (!addresses.isEmpty() && allFilled()) {
                filled = true;
                break;
            }
        }
        shared->cancel = true;
        for (std::thread &t : probes)
            t.join();
        if (!filled) {
            report(QStringLiteral("Get WiFi modules list - Timeout"), StatusGeneral);
            return;
        }
        for (int i = 0; i < lines.size(); ++i)
            lines[i] = WiFiModules::mergeLine(lines[i], *shared->results[size_t(i)]);
        const QStringList list = WiFiModules::finishList(lines);
        Q_EMIT post(MsgWiFiList, list.join(QStringLiteral("\r\n")), list.size());
        status(int(list.size()));
    } catch (const std::exception &e) {
        report(QStringLiteral("GetWiFiModulesList Thread exception error: ") + QString::fromUtf8(e.what()), StatusListException);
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

    // Information request. Prompts that came before it are not part of the reply.
    QString raw;
    const BootFraming &framing = m_job.framing;
    const QByteArray info = framing.hinfo.left(1).toLatin1();
    if (wifi) {
        t.drain();
        const bool ok = t.send(QByteArray("u")) && t.send(info);
        raw = ok ? readReply(t, 2000, 1000) : QString();
    } else {
        msleep(50);
        t.drain();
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
    const bool check = m_job.kind == _check_bls;
    Q_EMIT post(MsgInfo, reply, check ? 1 : 2);
    if (check) {
        status(0);
        return;
    }

    // The owner's decision on the target it was shown; it may ask the user first.
    if (waitForDecision()) {
        const QString chip = BootReply::fields(reply, QStringLiteral("&")).value(2);
        report(QStringLiteral("\"Stop Bad Target - ") + chip + QLatin1Char('"'), StatusBadTarget);
        status(-1);
        return;
    }

    QByteArray image = m_job.image;
    if (image.size() % pageSize)
        image.append(QByteArray(pageSize - image.size() % pageSize, char(0xFF)));
    const int padded = image.size();
    const int pages = padded / pageSize;
    // A program that reaches the boot section would overwrite the bootloader or be refused
    // page by page; say so before anything is erased.
    quint32 bootStart = 0;
    if (BootReply::parseAddress(FBLSInfo.BLSAddress, &bootStart) && bootStart > 0 && quint32(padded) > bootStart) {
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
    int sent = 0;
    int pageNo = 0; // pages sent so far
    // The target's "@": after the erase, and after every page, the last one included. A page
    // counts as written only when it is acknowledged.
    auto awaitReady = [&]() {
        for (;;) {
            const int b = t.readByte(200);
            if (b == Ready)
                return true;
            FstartTime.restart();
            if (t.broken()) {
                report(QStringLiteral("Connection lost at page %1 of %2: %3").arg(qMin(pageNo + 1, pages)).arg(pages).arg(t.errorString()),
                       StatusGeneral);
                status(-1);
                return false;
            }
            if (++misses > MaxMisses) {
                qCWarning(lcUpload) << "no acknowledgement" << (pageNo ? QStringLiteral("of page %1 of %2").arg(pageNo).arg(pages)
                                                                        : QStringLiteral("of the erase"))
                                    << "- expected '@', last got" << byteText(b);
                report(QStringLiteral("Timeout"), StatusGeneral);
                status(-1);
                return false;
            }
        }
    };
    while (pageNo < pages) {
        if (!awaitReady())
            return;
        if (pageNo == 0)
            Q_EMIT post(MsgEraseEnd, QString(), 0);
        if (!t.send(QByteArray(1, char(0x01)) + image.mid(pageNo * pageSize, pageSize))) {
            // A page that did not go out leaves the chip with a partial program: that is a
            // failed upload, not a good one.
            if (t.broken())
                report(QStringLiteral("Connection lost at page %1 of %2: %3").arg(pageNo + 1).arg(pages).arg(t.errorString()),
                       StatusGeneral);
            else
                report(QStringLiteral("Write error at page %1 of %2: %3").arg(pageNo + 1).arg(pages).arg(t.errorString()),
                       t.errorCode() ? t.errorCode() : int(StatusGeneral));
            status(-1);
            return;
        }
        ++pageNo;
        sent += pageSize;
        FProgress = int(qint64(sent) * 100 / padded);
        Q_EMIT post(MsgProgress, BootReply::timeText(FstartTime.elapsed()), FProgress);
    }
    if (!awaitReady())
        return;
    if (pages == 0)
        Q_EMIT post(MsgEraseEnd, QString(), 0);

    if (!t.send(QByteArray(1, char(0x00)))) {
        report(QStringLiteral("Connection lost after the last page, before the end of the transfer: %1").arg(t.errorString()),
               StatusGeneral);
        status(-1);
        return;
    }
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
