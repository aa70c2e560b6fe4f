#include "TUploadThread.h"

#include "BootSection.h"
#include "BootTransport.h"
#include "CheckedProtocol.h"
#include "TCheckWiFi.h"
#include "WiFiModules.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QLoggingCategory>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <algorithm>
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
// An information reply that a link cut or shifted is asked for again, this often in all; over
// UDP, where a reply without TvBoot's check must also come twice the same, a little more often.
constexpr int InfoAttempts = 3;
constexpr int InfoAttemptsUdp = 5;
// Checked frames that get no answer are sent again, this often in all.
constexpr int FrameTries = 6;
// The index of the "go" frame: no page's, so its answer is never taken for a page's.
constexpr quint16 GoIndex = 0xFFFF;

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

void TUploadThread::cancel()
{
    m_cancel = true;
    answerTarget(true);
}

// Once the user stopped the job, whatever failure the stop caused is said as the stop.
void TUploadThread::report(const QString &text, int code)
{
    if (m_cancel) {
        if (!m_stopReported)
            Q_EMIT post(MsgStatus, QStringLiteral("Stopped by the user"), StatusStopped);
        m_stopReported = true;
        return;
    }
    Q_EMIT post(MsgStatus, text, code);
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

QString TUploadThread::readReply(BootTransport &t, int firstWaitMs, int limitMs, bool *terminated)
{
    *terminated = false;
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
            *terminated = true;
            break;
        }
    }
    return QString::fromLatin1(got);
}

void TUploadThread::serialJob()
{
    try {
        SerialTransport port;
        port.setCancel(&m_cancel);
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
        // What the running program printed before we asked anything (a monitor that just lent
        // the port leaves its queue behind) is no answer: read as one, a busy program's lines
        // used up the prompt's allowance before TvBoot had a chance to say anything.
        port.drain();
        if (m_job.FUseSoftReset) {
            if (m_job.FUseBluetooth)
                msleep(2500);
            port.send(softResetCommand());
        }
        infoAndTransfer(port, false, m_job.FComPort);
        m_handOver = port.handOver(m_programStarted ? m_scanner.take() : QByteArray(), m_programStarted);
    } catch (const std::exception &e) {
        report(QStringLiteral("UART_Bootloader Thread exception error: ") + QString::fromUtf8(e.what()), StatusGeneral);
    }
}

void TUploadThread::wifiJob()
{
    try {
        UdpTransport sock;
        sock.setCancel(&m_cancel);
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

        // One probe per module, in parallel, each writing only its own slot. A probe starts as
        // soon as its module answers, so a slow module has the whole search to finish in.
        struct Slots {
            std::mutex lock;
            std::vector<std::optional<QString>> results;
            std::atomic<bool> cancel{false};
        };
        auto shared = std::make_shared<Slots>();
        std::vector<std::thread> probes;
        auto startProbe = [&](const QString &address) {
            const size_t i = probes.size();
            {
                std::lock_guard<std::mutex> g(shared->lock);
                shared->results.resize(i + 1);
            }
            TCheckWiFi probe;
            probe.RemoteIP = address;
            probe.RemotePort = port;
            probe.FWifiPassword = m_job.FWifiPassword;
            probe.FCustomerID = m_job.FCustomerID;
            probe.FCancel = &shared->cancel;
            probes.emplace_back([probe, shared, i] {
                TCheckWiFi::Result r;
                try {
                    r = probe.run();
                } catch (...) {
                    return; // the slot stays empty: the module is left out
                }
                // A probe cut short by the end of the search failed only for want of time.
                if (shared->cancel)
                    return;
                std::lock_guard<std::mutex> g(shared->lock);
                shared->results[i] = r.info;
            });
        };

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
                    startProbe(found->ip);
                    answered = true;
                }
                if (answered)
                    break;
            }
            silent = answered ? 0 : silent + 1;
        }

        auto pending = [&shared] {
            std::lock_guard<std::mutex> g(shared->lock);
            return std::count_if(shared->results.begin(), shared->results.end(), [](const auto &r) { return !r; });
        };
        // Up to 31 looks, 100 ms apart; with no module at all every look is made.
        for (int look = 0; look < 31; ++look) {
            msleep(100);
            if (!addresses.isEmpty() && pending() == 0)
                break;
        }
        shared->cancel = true;
        for (std::thread &t : probes)
            t.join();
        // Every module whose probe finished in time is listed; one that is still being probed
        // is left out rather than taking the others with it.
        QStringList finished;
        for (int i = 0; i < lines.size(); ++i) {
            const auto &r = shared->results[size_t(i)];
            if (r)
                finished.append(WiFiModules::mergeLine(lines[i], *r));
            else
                qCInfo(lcUpload) << "module" << addresses[i] << "did not finish its probe in time";
        }
        if (finished.isEmpty()) {
            report(QStringLiteral("Get WiFi modules list - Timeout"), StatusGeneral);
            return;
        }
        const QStringList list = WiFiModules::finishList(finished);
        Q_EMIT post(MsgWiFiList, list.join(QStringLiteral("\r\n")), list.size());
        status(int(list.size()));
    } catch (const std::exception &e) {
        report(QStringLiteral("GetWiFiModulesList Thread exception error: ") + QString::fromUtf8(e.what()), StatusListException);
    }
}

QString TUploadThread::requestInfo(BootTransport &t, bool wifi, bool *terminated)
{
    const QByteArray info = m_job.framing.hinfo.left(1).toLatin1();
    if (wifi) {
        t.drain();
        const bool ok = t.send(QByteArray("u")) && t.send(info);
        return ok ? readReply(t, 2000, 1000, terminated) : QString();
    }
    msleep(50);
    t.drain();
    t.send(QByteArray("u"));
    msleep(50);
    const bool ok = t.send(info);
    QString raw = ok ? readReply(t, 2000, 5000, terminated) : QString();
    if (t.broken())
        raw.clear();
    return raw;
}

void TUploadThread::infoAndTransfer(BootTransport &t, bool wifi, const QString &portText)
{
    if (!waitPrompt(t, wifi)) {
        report(portText + QStringLiteral(" - no response from BLS"), StatusNoResponse);
        Q_EMIT post(MsgAction, QString(), _check_bls);
        status(-1);
        return;
    }

    // Information request. A reply that lost or gained a piece on the way is asked for again:
    // read as it stands, its fields shift and another chip or page size would be believed.
    const BootFraming &framing = m_job.framing;
    QString raw, damaged, unconfirmed;
    BootReply::ReplyShape shape = BootReply::ReplyShape::Empty;
    for (int attempt = 0; attempt < (wifi ? InfoAttemptsUdp : InfoAttempts); ++attempt) {
        bool terminated = false;
        raw = requestInfo(t, wifi, &terminated);
        shape = BootReply::checkShape(raw, terminated, framing);
        // Datagrams that were lost or repeated inside a field, or inside TvBoot's own marker,
        // can leave a reply that looks whole. Without a marker whose check holds, a reply over
        // UDP counts only when it came the same twice in a row.
        if (wifi && shape == BootReply::ReplyShape::Good && !framing.bOwnHeader
            && CheckedProtocol::replyMarker(BootReply::trimBlanks(raw), framing.hstart) != CheckedProtocol::Marker::Good
            && raw != unconfirmed) {
            unconfirmed = raw;
            shape = BootReply::ReplyShape::Incomplete;
        }
        if (shape == BootReply::ReplyShape::Incomplete)
            damaged = raw;
        // Silence after a damaged reply does not make that reply whole.
        if (shape == BootReply::ReplyShape::Empty && !damaged.isEmpty()) {
            shape = BootReply::ReplyShape::Incomplete;
            raw = damaged;
        }
        // Over UDP a request or the whole reply may have been lost on the way, too.
        const bool again = shape == BootReply::ReplyShape::Incomplete || (wifi && shape == BootReply::ReplyShape::Empty);
        if (!again || t.broken())
            break;
        qCInfo(lcUpload) << "information reply incomplete, asking again:" << raw;
    }
    if (shape == BootReply::ReplyShape::Incomplete) {
        report(QStringLiteral("Incomplete reply from the bootloader [") + BootReply::trimBlanks(raw) + QLatin1Char(']'),
               StatusIncompleteReply);
        status(-1);
        return;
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
    // A program that reaches the boot section would overwrite the bootloader or be refused page
    // by page; say so before anything is erased. An address that cannot be read for certain
    // refuses nothing: bootloaders write byte and word addresses alike.
    const BootSection::Verdict section = BootSection::check(FBLSInfo.Microcontroller, FBLSInfo.BLSAddress, image.size());
    if (section.kind == BootSection::Verdict::Refuse) {
        report(section.text, StatusGeneral);
        status(-1);
        return;
    }
    if (section.kind == BootSection::Verdict::Warn)
        report(section.text, StatusNote);

    const bool checked = m_job.FCheckedProtocol && !framing.bOwnHeader
                         && CheckedProtocol::replyMarker(BootReply::trimBlanks(raw), framing.hstart) == CheckedProtocol::Marker::Good;
    if (checked)
        checkedTransfer(t, wifi, image, pageSize);
    else
        plainTransfer(t, wifi, image, pageSize);
}

void TUploadThread::plainTransfer(BootTransport &t, bool wifi, const QByteArray &image, int pageSize)
{
    const int padded = image.size();
    const int pages = padded / pageSize;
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
                // Over WiFi the page is known to have gone out whole: the module fell silent.
                if (wifi)
                    report(QStringLiteral("Connection lost at page %1 of %2: the WiFi module stopped answering")
                               .arg(qMax(pageNo, 1)).arg(qMax(pages, 1)),
                           StatusGeneral);
                else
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
    report(QStringLiteral("The bootloader does not say what it wrote: the upload could not be verified"), StatusNote);
    Q_EMIT post(MsgUploadOK, QString(), 0);
    status(0);
}

std::optional<CheckedProtocol::Answer> TUploadThread::exchange(BootTransport &t, const QByteArray &frame, char command,
                                                                 quint16 index, int firstWaitMs, int tries)
{
    using namespace CheckedProtocol;
    for (int attempt = 0; attempt < tries; ++attempt) {
        if (!t.send(frame))
            return std::nullopt;
        QElapsedTimer sentAt;
        sentAt.start();
        // The first answer may take its time (an erase); once the link is known, a lost frame
        // is noticed after a few round trips instead.
        const int waitMs = attempt == 0 ? firstWaitMs : qMax(firstWaitMs, m_answerWaitMs);
        QDeadlineTimer deadline(waitMs);
        bool resend = false;
        while (!resend && !deadline.hasExpired()) {
            m_scanner.add(t.readSome(int(qMax<qint64>(1, deadline.remainingTime()))));
            if (t.broken())
                return std::nullopt;
            while (const auto a = m_scanner.next()) {
                if (a->index != index)
                    continue; // an answer to an earlier frame that a link repeated or delayed
                if (a->code == AnsDamaged) {
                    resend = true; // the target saw our frame damaged: send it again at once
                    break;
                }
                const bool expected = (command == CmdVerify) == (a->code == AnsCrc) || a->code == AnsRefused;
                if (!expected)
                    continue;
                const qint64 rtt = sentAt.elapsed();
                m_srttMs = m_srttMs < 0 ? double(rtt) : 0.875 * m_srttMs + 0.125 * double(rtt);
                m_answerWaitMs = int(qBound(150.0, 4 * m_srttMs + 100, 3000.0));
                return a;
            }
        }
        qCInfo(lcUpload) << "no answer to" << byteText(quint8(command)) << index << "- sending it again";
    }
    return std::nullopt;
}

void TUploadThread::checkedTransfer(BootTransport &t, bool wifi, const QByteArray &image, int pageSize)
{
    using namespace CheckedProtocol;
    const int padded = image.size();
    const int pages = padded / pageSize;
    m_scanner.clear();
    m_srttMs = -1;
    m_answerWaitMs = 1000;
    const QString silent = wifi ? QStringLiteral("the WiFi module stopped answering") : QStringLiteral("the bootloader stopped answering");
    auto lost = [&](const QString &where) {
        report(QStringLiteral("Connection lost %1: %2").arg(where, t.broken() ? t.errorString() : silent), StatusGeneral);
        status(-1);
    };

    Q_EMIT post(MsgUploadStart, QString(), padded);
    // No fixed pauses here: every step waits for the target's own answer.
    t.drain();
    // A new number for every upload, so a repeated erase of this upload is told from a new one.
    const quint16 session = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
    Q_EMIT post(MsgEraseStart, QString(), 0);
    // An erase takes up to about 5 ms a page on the chip.
    quint32 bootStart = 0;
    BootReply::parseAddress(FBLSInfo.BLSAddress, &bootStart);
    const int eraseWaitMs = 1500 + int(qMin<quint32>(bootStart, 512 * 1024) / quint32(pageSize)) * 5;
    const auto erased = exchange(t, frame(CmdErase, session), CmdErase, session, eraseWaitMs, 3);
    if (!erased) {
        lost(QStringLiteral("at the erase"));
        return;
    }
    if (erased->code != AnsDone) {
        report(QStringLiteral("The bootloader refused the erase (answer %1)").arg(erased->value), StatusGeneral);
        status(-1);
        return;
    }
    // The erase's round trip says nothing about a page's.
    m_srttMs = -1;
    m_answerWaitMs = 1000;
    if (!wifi)
        t.setDtr(true);
    Q_EMIT post(MsgEraseEnd, QString(), 0);

    // Page 0 holds the reset vector: written last, so that a transfer that breaks off leaves no
    // half program that would start; TvBoot stays until a whole one is in.
    QList<int> order;
    for (int p = 1; p < pages; ++p)
        order.append(p);
    if (pages > 0)
        order.append(0);
    FstartTime.start();
    int done = 0;
    for (const int p : order) {
        const QByteArray f = frame(CmdPage, quint16(p), image.mid(p * pageSize, pageSize));
        const auto a = exchange(t, f, CmdPage, quint16(p), m_answerWaitMs, FrameTries);
        const QString where = QStringLiteral("page %1 of %2").arg(p + 1).arg(pages);
        if (!a) {
            lost(QStringLiteral("at ") + where);
            return;
        }
        if (a->code == AnsRefused) {
            if (a->value == RefusedReadBack)
                report(QStringLiteral("Verify failed: the flash does not hold what was written at ") + where, StatusVerifyFailed);
            else if (a->value == RefusedOutside)
                report(QStringLiteral("The bootloader refused ") + where + QStringLiteral(": it would reach the boot section"),
                       StatusGeneral);
            else
                report(QStringLiteral("The bootloader lost the upload at ") + where
                           + QStringLiteral(" (it was restarted); the program is not complete"),
                       StatusGeneral);
            status(-1);
            return;
        }
        ++done;
        FProgress = int(qint64(done) * pageSize * 100 / padded);
        Q_EMIT post(MsgProgress, BootReply::timeText(FstartTime.elapsed()), FProgress);
    }

    // The proof: the target's CRC of everything written against the image's.
    const quint16 want = crc16(image);
    const auto sum = exchange(t, frame(CmdVerify, quint16(pages)), CmdVerify, quint16(pages), 3000, 3);
    if (!sum || sum->code != AnsCrc) {
        lost(QStringLiteral("at the verification"));
        return;
    }
    if (sum->value != want) {
        // The first page whose prefix no longer matches is the first page that differs.
        int lo = 0, hi = pages; // the prefix of lo pages matches, that of hi does not
        while (hi - lo > 1) {
            const int mid = (lo + hi) / 2;
            const auto part = exchange(t, frame(CmdVerify, quint16(mid)), CmdVerify, quint16(mid), 3000, 3);
            if (!part || part->code != AnsCrc)
                break;
            (part->value == crc16(image.left(mid * pageSize)) ? lo : hi) = mid;
        }
        report(QStringLiteral("Verify failed: flash differs from the image at page %1 of %2").arg(hi).arg(pages), StatusVerifyFailed);
        status(-1);
        return;
    }
    report(QStringLiteral("Verified: the flash holds the image (%1 bytes, CRC %2)")
               .arg(BootReply::grouped(padded))
               .arg(want, 4, 16, QLatin1Char('0')),
           StatusNote);

    // The program is in and proven; whether TvBoot confirms that it started it is no failure.
    // The frame goes once: sent again it would reach the program, not TvBoot. Without it TvBoot
    // starts the program by itself after three idle seconds.
    const auto go = exchange(t, frame(CmdGo, GoIndex), CmdGo, GoIndex, 300, 1);
    m_programStarted = go.has_value();
    if (!go)
        report(QStringLiteral("The bootloader did not confirm that it started the program; it starts it by itself within 3 s"),
               StatusNote);
    Q_EMIT post(MsgUploadOK, QString(), 0);
    status(0);
}
