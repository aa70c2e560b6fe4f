#include "TTvUDPS.h"

#include "CodePage.h"
#include "NetworkAdapters.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <QVariant>

#include <atomic>
#include <deque>
#include <mutex>

struct TTvUDPS::Options {
    bool utf8 = false;
    bool hex = false;
    QString lineEndTx;
    QString lineEndRx;
    int rxTimeout = 100;
    bool broadcast = false;
    QString localIp;
    quint16 rxPort = 0;
};

// Shared by the component and its server thread. The queue lock is only ever held for a push or
// a pop, never across a socket call, and a server that is given up on keeps running to its next
// round and ends by itself: nothing is killed while holding the lock.
struct TTvUDPS::ServerState {
    std::mutex lock;
    std::deque<std::pair<QPair<QString, quint16>, QByteArray>> queue;
    std::atomic<bool> stop{false};
};

namespace {

QByteArray txLineEnd(const QString &name)
{
    const QString n = name.toUpper();
    if (n == QLatin1String("CRLF"))
        return QByteArrayLiteral("\r\n");
    if (n == QLatin1String("CR"))
        return QByteArrayLiteral("\r");
    return name.toLatin1();
}

// The server's receive side also knows LF.
QByteArray rxLineEnd(const QString &name)
{
    if (name.toUpper() == QLatin1String("LF"))
        return QByteArrayLiteral("\n");
    return txLineEnd(name);
}

bool isLineMode(const QString &name)
{
    const QString n = name.toUpper();
    return n == QLatin1String("CRLF") || n == QLatin1String("CR") || n == QLatin1String("LF");
}

// Text in Windows-1250, one `missing` byte for each character the code page lacks. A character
// outside the 16-bit range is one character too, not the two halves of its surrogate pair.
QByteArray toWin1250(const QString &text, char missing)
{
    QByteArray out;
    if (CodePage::encode(text, CodePage::Name::Windows1250, &out))
        return out;
    out.clear();
    for (int i = 0; i < text.size(); ++i) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        QByteArray one;
        if (!pair && CodePage::encode(QString(text.at(i)), CodePage::Name::Windows1250, &one))
            out += one;
        else
            out += missing;
        if (pair)
            ++i;
    }
    return out;
}

// Text for the wire: a character the code page lacks becomes '?', as the system conversion does.
QByteArray toAnsi(const QString &text)
{
    return toWin1250(text, '?');
}

// Incoming bytes as the owner sees them: UTF-8 taken back into the code page when asked.
QByteArray incoming(const QByteArray &bytes, bool utf8)
{
    return utf8 ? TTvUDPS::ConvertUTF8toWin1250(bytes) : bytes;
}

QByteArray outgoing(const QByteArray &ansi, bool utf8)
{
    return utf8 ? TTvUDPS::ConvertWin1250toUTF8(ansi).toUtf8() : ansi;
}

// Splits what arrived into lines (CR, LF or CR LF end one) and joins them with `join`.
QByteArray joinLines(const QByteArray &data, const QByteArray &join)
{
    QList<QByteArray> lines;
    QByteArray cur;
    for (int i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            lines.append(cur);
            cur.clear();
            if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
                ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.isEmpty())
        lines.append(cur);
    return lines.join(join);
}

} // namespace

// --- client ------------------------------------------------------------------------------------

namespace {

} // namespace

class TUDPClientThread
{
public:
    static void handOver(TTvUDPS *o, const QByteArray &data, const QString &hex, const QString &ip, const QString &port)
    {
        o->deliver(data, hex, ip, port);
    }
};

namespace {

void runClient(QPointer<TTvUDPS> owner, const TTvUDPS::Options opt, const QString ip, const QString port,
               const QByteArray ansi)
{
    const QByteArray text = outgoing(ansi, opt.utf8);
    const QHostAddress dest(ip.trimmed());
    bool portOk = false;
    const quint16 destPort = port.trimmed().toUShort(&portOk);
    if (dest.isNull() || !portOk)
        return;
    QUdpSocket sock;
    if (!sock.bind(QHostAddress::AnyIPv4, 0))
        return;
    sock.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
    // Qt allows broadcast on every UDP socket; the address decides what goes out.
    if (!text.isEmpty() && sock.writeDatagram(text + txLineEnd(opt.lineEndTx), dest, destPort) < 0)
        return;
    // A reply counts only from the address and port the datagram went to.
    auto nextFromPeer = [&](int ms, QByteArray *out) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            while (sock.hasPendingDatagrams()) {
                const QNetworkDatagram d = sock.receiveDatagram();
                if (d.senderPort() == destPort && d.senderAddress().isEqual(dest, QHostAddress::TolerantConversion)) {
                    *out = d.data();
                    return true;
                }
            }
            if (deadline.hasExpired() || !sock.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                return false;
        }
    };
    const QString rx = opt.lineEndRx.toUpper();
    QByteArray first;
    while (nextFromPeer(1000, &first)) {
        QByteArray got = first;
        if (!opt.lineEndRx.isEmpty()) {
            // Further pieces that follow within 10 ms belong to the same reply.
            QByteArray more;
            while (nextFromPeer(10, &more))
                got += more;
            // With a terminator of the owner's choice the pieces already carry it.
            if (rx == QLatin1String("CRLF") || rx == QLatin1String("CR"))
                got = joinLines(got, txLineEnd(opt.lineEndRx));
        }
        if (got.isEmpty())
            continue;
        const QByteArray data = incoming(got, opt.utf8);
        const QString hex = opt.hex ? TTvUDPS::HexDump(got) : QString();
        const QString peerIp = dest.toString(), peerPort = QString::number(destPort);
        TTvUDPS *o = owner.data();
        if (!o)
            return;
        QMetaObject::invokeMethod(o, [owner, data, hex, peerIp, peerPort] {
                if (owner)
                    TUDPClientThread::handOver(owner, data, hex, peerIp, peerPort);
            }, Qt::QueuedConnection);
    }
}

} // namespace

// --- server ------------------------------------------------------------------------------------

class TUDPThread : public QThread
{
public:
    TUDPThread(TTvUDPS *owner, const TTvUDPS::Options &opt, std::shared_ptr<TTvUDPS::ServerState> state)
        : m_owner(owner), m_opt(opt), m_state(std::move(state))
    {
    }

protected:
    void run() override
    {
        QUdpSocket sock;
        const bool ok = sock.bind(QHostAddress(m_opt.localIp), m_opt.rxPort);
        const int err = ok ? 0 : int(sock.error());
        const QString desc = ok ? QString() : sock.errorString();
        QPointer<TTvUDPS> owner = m_owner;
        QMetaObject::invokeMethod(m_owner, [owner, ok, err, desc] {
                if (owner)
                    owner->serverStarted(ok, err, desc);
            }, Qt::QueuedConnection);
        if (!ok)
            return;
        sock.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
        const QByteArray rxEnd = rxLineEnd(m_opt.lineEndRx);
        const bool lineMode = isLineMode(m_opt.lineEndRx);
        const bool terminated = !lineMode && !m_opt.lineEndRx.isEmpty();
        while (!m_state->stop) {
            if (sock.waitForReadyRead(10) || sock.hasPendingDatagrams()) {
                if (terminated) {
                    // Pieces of one message may come in several datagrams from one peer, and one
                    // datagram may carry several messages: each terminated one is delivered.
                    QNetworkDatagram d = sock.receiveDatagram();
                    QByteArray text = d.data();
                    QDeadlineTimer deadline(qMax(1, m_opt.rxTimeout));
                    while (!m_state->stop) {
                        int at;
                        while ((at = text.indexOf(rxEnd)) >= 0 && !m_state->stop) {
                            const QByteArray piece = text.left(at);
                            text.remove(0, at + rxEnd.size());
                            if (piece.isEmpty())
                                continue;
                            const QString response = deliver(piece, d);
                            if (!response.isEmpty() && !m_state->stop)
                                sock.writeDatagram(outgoing(toAnsi(response), m_opt.utf8) + rxEnd, d.senderAddress(),
                                                   quint16(d.senderPort()));
                        }
                        // An unterminated rest waits for its end a while, then it is dropped.
                        if (text.isEmpty() || deadline.hasExpired())
                            break;
                        if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(10))
                            continue;
                        const QNetworkDatagram more = sock.receiveDatagram();
                        if (more.senderAddress() == d.senderAddress() && more.senderPort() == d.senderPort())
                            text += more.data();
                    }
                } else {
                    while (sock.hasPendingDatagrams()) {
                        const QNetworkDatagram d = sock.receiveDatagram();
                        deliver(d.data() + (lineMode ? rxEnd : QByteArray()), d);
                    }
                }
            }
            std::pair<QPair<QString, quint16>, QByteArray> item;
            bool have = false;
            {
                std::lock_guard<std::mutex> g(m_state->lock);
                if (!m_state->queue.empty()) {
                    item = std::move(m_state->queue.front());
                    m_state->queue.pop_front();
                    have = true;
                }
            }
            if (have) {
                const QHostAddress dest(item.first.first);
                // Without broadcast allowed, a broadcast address is not sent to.
                const bool isBroadcast = item.first.first.contains(QLatin1String("255"));
                if (!dest.isNull() && (m_opt.broadcast || !isBroadcast))
                    sock.writeDatagram(item.second + txLineEnd(m_opt.lineEndTx), dest, item.first.second);
            }
        }
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->queue.clear();
    }

private:
    QString deliver(const QByteArray &raw, const QNetworkDatagram &d)
    {
        const QByteArray data = incoming(raw, m_opt.utf8);
        const QString hex = m_opt.hex ? TTvUDPS::HexDump(raw) : QString();
        QString response;
        if (m_state->stop)
            return response;
        // The handler runs on the owner's thread; this thread waits for its response.
        QMetaObject::invokeMethod(m_owner, [&] {
                response = m_owner->deliver(data, hex, QHostAddress(d.senderAddress().toIPv4Address()).toString(),
                                            QString::number(d.senderPort()));
            }, Qt::BlockingQueuedConnection);
        return response;
    }

    TTvUDPS *m_owner;
    const TTvUDPS::Options m_opt;
    std::shared_ptr<TTvUDPS::ServerState> m_state;
};

// --- component ---------------------------------------------------------------------------------

TTvUDPS::TTvUDPS(QObject *parent) : QObject(parent), FAdapterSource(&TTvUDPS::SystemAdapters)
{
    FpcName = QHostInfo::localHostName();
    SetpcMAC(QString());
    RefreshPcIP();
}

TTvUDPS::~TTvUDPS()
{
    for (QThread *t : FDetached) {
        t->disconnect(this);
        waitOut(t);
        delete t;
    }
    if (FServer && !FStopping) {
        // No handler is raised any more; the thread ends at its next round.
        OnGetPacketUDP = nullptr;
        OnUDPStatus = nullptr;
        FServerState->stop = true;
        waitOut(FServer);
        FServer->disconnect(this);
        delete FServer;
        FServer = nullptr;
    }
}

// Waits for a stopped server thread. It may be in the middle of handing a datagram over and
// waiting for us, so those hand-overs are served meanwhile.
void TTvUDPS::waitOut(QThread *t)
{
    while (!t->wait(10))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

TTvUDPS::Options TTvUDPS::options() const
{
    Options o;
    o.utf8 = UTF8;
    o.hex = GetDataAsHex;
    o.lineEndTx = UDPLineEndTx;
    o.lineEndRx = UDPLineEndRx;
    o.rxTimeout = qMax(1, UDPRxTimeout);
    o.broadcast = UDPBroadcast;
    o.localIp = UDPLocalIP;
    o.rxPort = UDPRxPort.trimmed().toUShort();
    return o;
}

void TTvUDPS::SetUDPActive(bool value)
{
    if (value) {
        if (FUDPActive || FServer)
            return;
        FServerState = std::make_shared<ServerState>();
        QThread *t = new TUDPThread(this, options(), FServerState);
        FServer = t;
        connect(t, &QThread::finished, this, [this, t] { serverEnded(t); });
        t->start();
        return;
    }
    if (!FServer || FStopping)
        return;
    FServerState->stop = true;
    QThread *t = FServer;
    if (FInHandler > 0) {
        // Called from a packet handler: the server thread is waiting for this very handler, so
        // it cannot end before we return. It sees its stop flag as soon as the handler is done.
        FServer = nullptr;
        FDetached.append(t);
        connect(t, &QThread::finished, this, [this, t] {
            FDetached.removeAll(t);
            t->deleteLater();
        });
        const bool was = FUDPActive;
        FUDPActive = false;
        if (was && OnUDPStatus)
            OnUDPStatus(false, FBindError, FBindErrorDesc);
        return;
    }
    // Handlers keep running meanwhile: the server may be waiting for one to answer.
    FStopping = true;
    auto waitRounds = [t](int ms) {
        if (t->isFinished())
            return true;
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(t, &QThread::finished, &loop, &QEventLoop::quit);
        timer.start(ms);
        loop.exec();
        return t->isFinished();
    };
    if (!waitRounds(30)) {
        Q_EMIT waitForThreadEnd(QStringLiteral("Wait for thread end!"));
        waitRounds(300);
    }
    // Still running after that: it sees its stop flag within one round, so wait it out here
    // rather than kill it in the middle of a send.
    waitOut(t);
    FStopping = false;
    FServer = nullptr;
    delete t;
    const bool was = FUDPActive;
    FUDPActive = false;
    if (was && OnUDPStatus)
        OnUDPStatus(false, FBindError, FBindErrorDesc);
}

void TTvUDPS::serverStarted(bool ok, int error, const QString &desc)
{
    FBindError = error;
    FBindErrorDesc = desc;
    FUDPActive = ok;
    if (OnUDPStatus)
        OnUDPStatus(ok, error, desc);
}

// The thread ended by itself (a failed bind). A stop in progress, or a thread already replaced,
// is not this one's business.
void TTvUDPS::serverEnded(QThread *t)
{
    if (t != FServer || FStopping)
        return;
    FServer = nullptr;
    t->deleteLater();
    if (FUDPActive) {
        FUDPActive = false;
        if (OnUDPStatus)
            OnUDPStatus(false, FBindError, FBindErrorDesc);
    }
}

QString TTvUDPS::deliver(const QByteArray &ansi, const QString &hex, const QString &ip, const QString &port)
{
    FPendingResponse.clear();
    ++FInHandler;
    if (OnGetPacketUDP)
        OnGetPacketUDP(CodePage::decode(ansi, CodePage::Name::Windows1250), hex, ip, port, FPendingResponse);
    --FInHandler;
    const QString r = FPendingResponse;
    FPendingResponse.clear();
    return r;
}

void TTvUDPS::UDPClientSendTo(const QString &sIP, const QString &sPort, const QString &AData)
{
    QThread *t = QThread::create(runClient, QPointer<TTvUDPS>(this), options(), sIP, sPort, toAnsi(AData));
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void TTvUDPS::UDPServerSendTo(const QString &ip, const QString &port, const QString &data)
{
    if (!FServer || !FServerState)
        return;
    bool ok = false;
    const quint16 p = port.trimmed().toUShort(&ok);
    if (!ok)
        return;
    const QByteArray bytes = outgoing(toAnsi(data), UTF8);
    std::lock_guard<std::mutex> g(FServerState->lock);
    FServerState->queue.push_back({{ip.trimmed(), p}, bytes});
}

QString TTvUDPS::ConvertWin1250toUTF8(const QByteArray &value)
{
    return CodePage::decode(value, CodePage::Name::Windows1250);
}

QByteArray TTvUDPS::ConvertUTF8toWin1250(const QByteArray &value)
{
    return toWin1250(QString::fromUtf8(value), '_');
}

QString TTvUDPS::HexDump(const QByteArray &bytes)
{
    return QStringLiteral("HEX(%1) ").arg(bytes.size()) + QString::fromLatin1(bytes.toHex().toUpper())
           + QStringLiteral("\r\n");
}

// --- identity ----------------------------------------------------------------------------------

QList<TvAdapterInfo> TTvUDPS::SystemAdapters()
{
    return NetworkAdapters::system();
}

QList<QPair<QString, QString>> TTvUDPS::ParseRouteTable(const QByteArray &text)
{
    return NetworkAdapters::parseRouteTable(text);
}

void TTvUDPS::GetAdaptersList(QStringList &list, bool includeNoGateway, bool addressesOnly, bool macOnly)
{
    const QList<TvAdapterInfo> adapters = FAdapterSource ? FAdapterSource() : QList<TvAdapterInfo>();
    if (adapters.isEmpty()) {
        list.append(QStringLiteral("No network adapter on the local computer."));
        return;
    }
    for (const TvAdapterInfo &a : adapters) {
        const bool noGateway = !NetworkAdapters::hasGateway(a);
        if (!includeNoGateway && noGateway)
            continue;
        if (a.ip.isEmpty() || a.ip == QLatin1String("0.0.0.0"))
            continue;
        if (macOnly) {
            list.append(a.mac);
        } else if (addressesOnly) {
            list.append(a.ip);
        } else {
            list << QStringLiteral("Desc: ") + a.description << QStringLiteral("Name: ") + a.name
                 << QStringLiteral("MAC: ") + a.mac << QStringLiteral("IP: ") + a.ip << QStringLiteral("Mask: ") + a.mask
                 << QStringLiteral("Gateway: ") + (noGateway ? QStringLiteral("0.0.0.0") : a.gateway)
                 << QStringLiteral("DHCP enabled: 0") << QStringLiteral("DHCP: ");
        }
    }
}

QStringList TTvUDPS::pcIPs()
{
    QStringList list;
    GetAdaptersList(list, true, true, false);
    list.removeAll(QStringLiteral("No network adapter on the local computer."));
    return list;
}

void TTvUDPS::RefreshPcIP()
{
    const QString ip = NetworkAdapters::localAddress(FAdapterSource ? FAdapterSource() : QList<TvAdapterInfo>());
    if (!ip.isEmpty())
        pcIP = ip;
}

void TTvUDPS::SetpcName(const QString &)
{
    FpcName = QHostInfo::localHostName();
}

void TTvUDPS::SetpcMAC(const QString &)
{
    QStringList list;
    GetAdaptersList(list, false, false, true);
    list.removeAll(QStringLiteral("No network adapter on the local computer."));
    FpcMAC = list.isEmpty() ? QString() : list.first().remove(QLatin1Char('-'));
}
