/*
 * Probes one WiFi module over UDP and reports what kind it is. A socket bound to any free IPv4
 * port sends the identification text to the module's address and command port, and reads only
 * replies from that exact address and port. If the first reply parses as an ESP answer, that
 * answer is the result. If instead it contains the probed address, the module counts as a serial
 * bridge: AT+, AT+CID, AT+NETP and AT+UART are asked in that order, and the NETP and UART parts
 * are joined into the result. startConnectionProbe runs a copy of the probe on its own
 * self-deleting thread.
 */
#include "TCheckWiFi.h"

#include "WiFiModules.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <QVariant>

#include <exception>
#include <optional>

namespace {

// Wraps one UDP socket with a fixed peer. m_cancel may be null, which means the probe cannot be
// cancelled.
class ProbeSocket
{
public:
    ProbeSocket(const QHostAddress &peer, quint16 port, const std::atomic<bool> *cancel)
        : m_peer(peer), m_port(port), m_cancel(cancel)
    {
    }
    bool open()
    {
        // Port 0 lets the system choose a free local port.
        if (!m_sock.bind(QHostAddress::AnyIPv4, 0))
            return false;
        m_sock.setSocketOption(QAbstractSocket::MulticastTtlOption, QVariant(64));
        return true;
    }
    // A send counts only when every byte went out; writeDatagram returns -1 on error, which never
    // equals the size.
    bool send(const QByteArray &bytes) { return m_sock.writeDatagram(bytes, m_peer, m_port) == bytes.size(); }
    void dropPending()
    {
        // Throws away datagrams already queued, so the next read sees only the answer to the
        // command sent after it.
        while (m_sock.hasPendingDatagrams())
            m_sock.receiveDatagram();
    }
    // One datagram from the probed module within ms; anything from elsewhere is dropped.
    std::optional<QString> read(int ms)
    {
        QDeadlineTimer deadline(ms);
        for (;;) {
            while (m_sock.hasPendingDatagrams()) {
                const QNetworkDatagram d = m_sock.receiveDatagram();
                // TolerantConversion lets an IPv4-mapped IPv6 sender match an IPv4 peer.
                if (d.senderPort() == m_port && d.senderAddress().isEqual(m_peer, QHostAddress::TolerantConversion))
                    return QString::fromLatin1(d.data());
            }
            // The queue is emptied before the deadline is checked, so a datagram that is already
            // waiting is still taken when time runs out. A cancel ends the read like a timeout.
            if (deadline.hasExpired() || (m_cancel && *m_cancel))
                return std::nullopt;
            // Short slices, so a cancelled probe ends soon.
            m_sock.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(100))));
        }
    }

private:
    QUdpSocket m_sock;
    QHostAddress m_peer;
    quint16 m_port;
    const std::atomic<bool> *m_cancel;
};

} // namespace

TCheckWiFi::Result TCheckWiFi::run() const
{
    Result r;
    // Text that is not an address gives a null QHostAddress; it and port 0 return the default
    // Result ("error", kind -1).
    const QHostAddress peer(RemoteIP.trimmed());
    if (peer.isNull() || RemotePort == 0)
        return r;
    ProbeSocket sock(peer, RemotePort, FCancel);
    if (!sock.open() || !sock.send(FWifiPassword.toLatin1()))
        return r;
    const auto hello = sock.read(FWaitMs);
    if (!hello)
        return r;
    if (const auto esp = WiFiModules::espResult(*hello)) {
        r.isESP = 1;
        r.info = *esp;
        return r;
    }
    // Any other answer that does not echo the probed address leaves the kind unknown (-1).
    if (!hello->contains(RemoteIP.trimmed()))
        return r;
    r.isESP = 0;
    // Each step clears old datagrams, sends one command, and strips spaces from the answer. Any
    // failure gives nullopt, which never equals the expected text below.
    auto ask = [&](const char *command) -> std::optional<QString> {
        sock.dropPending();
        if (!sock.send(QByteArray(command)))
            return std::nullopt;
        const auto a = sock.read(FWaitMs);
        if (!a)
            return std::nullopt;
        return WiFiModules::stripSpace(*a);
    };
    // The command-mode greeting gets no answer from a bridge: waiting for one would only spend
    // the search's time. One that does answer is dropped before the first command's answer.
    if (!sock.send(QByteArray("+ok")))
        return r;
    if (ask("AT+\r") != QStringLiteral("+ok"))
        return r;
    // For example, with FCustomerID "ABCDE" the stripped answer must read "+ok=ABCDE".
    if (ask("AT+CID\r") != QStringLiteral("+ok=") + FCustomerID)
        return r;
    const auto netp = ask("AT+NETP=?\r");
    const auto netpPart = netp ? WiFiModules::netpResult(*netp) : std::nullopt;
    if (!netpPart)
        return r;
    const auto uart = ask("AT+UART\r");
    const auto uartPart = uart ? WiFiModules::uartResult(*uart) : std::nullopt;
    if (!uartPart)
        return r;
    // On success info holds the NETP part followed by the UART part.
    r.info = *netpPart + *uartPart;
    return r;
}

void TCheckWiFi::startConnectionProbe(const QString &ip, const QString &port, const QString &password,
                                      const QString &customerId, std::function<void(int)> report,
                                      std::function<void(bool)> onIsESP)
{
    TCheckWiFi probe;
    probe.RemoteIP = ip;
    // A port text that is not a number becomes 0, so run() fails and the probe reports 0.
    probe.RemotePort = port.trimmed().toUShort();
    probe.FWifiPassword = password;
    probe.FCustomerID = customerId;
    // The probe is captured by copy, so the caller's strings need not outlive the thread. FCancel
    // stays null, and FWaitMs keeps its 2000 ms default.
    QThread *t = QThread::create([probe, report, onIsESP] {
        report(3);
        try {
            const Result r = probe.run();
            // The kind is passed on only once it is known, and always before the success report.
            if (r.isESP >= 0 && onIsESP)
                onIsESP(r.isESP == 1);
            report(r.ok() ? 1 : 0);
        } catch (const std::exception &) {
            // Ends silently: the client keeps its "connecting" state.
        }
    });
    // The thread object deletes itself after it finishes; the caller keeps no handle to it.
    QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}
