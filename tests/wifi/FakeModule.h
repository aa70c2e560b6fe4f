#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <memory>

// A WiFi module on a loopback address, inside the test process: answers the discovery broadcast
// (which reaches every socket bound to the wildcard address with address sharing) from its own
// address, and the probe in its serial-bridge command mode or as an ESP module. Each knob is one
// way a real module (or a stranger) misbehaves.
struct FakeModule {
    enum Kind { Bridge, Esp };
    QString ip;
    quint16 port = 0;
    Kind kind = Bridge;
    QString name = QStringLiteral("Module");
    QString customerId = QStringLiteral("TRVNE");
    QString espInfo = QStringLiteral("8899,UDP,server,115200,");
    QByteArray password = "IB-M00NGKLRMPEIZM";
    QByteArray discoveryOverride; // sent instead of "IP,MAC,NAME" when set
    int discoveryRepeats = 1; // the same answer sent this many times
    QList<QByteArray> discoveryVariants; // sent as well, one datagram each
    int answerDelayMs = 0; // every command-mode answer this late (a slow bridge)
    bool answersProbe = true;
    int helloDelayMs = 0;
    QByteArray cidAnswer; // instead of "+ok=" + customerId when set
    // Called with the probe's address and port when the module hears the probe's greeting.
    std::function<void(const QHostAddress &, quint16)> onProbeHello;
    // Every datagram its command port heard, in order (the progress display commands among them).
    QList<QByteArray> received;

    QUdpSocket listen, own;

    bool start()
    {
        const auto share = QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint;
        if (!listen.bind(QHostAddress::AnyIPv4, port, share) || !own.bind(QHostAddress(ip), port, share))
            return false;
        QObject::connect(&listen, &QUdpSocket::readyRead, [this] {
            while (listen.hasPendingDatagrams()) {
                const QNetworkDatagram d = listen.receiveDatagram();
                for (int i = 0; d.data() == password && i < discoveryRepeats; ++i)
                    own.writeDatagram(discovery(), d.senderAddress(), quint16(d.senderPort()));
                for (const QByteArray &v : qAsConst(discoveryVariants))
                    if (d.data() == password)
                        own.writeDatagram(v, d.senderAddress(), quint16(d.senderPort()));
            }
        });
        QObject::connect(&own, &QUdpSocket::readyRead, [this] {
            while (own.hasPendingDatagrams())
                command(own.receiveDatagram());
        });
        return true;
    }

    QByteArray discovery() const
    {
        if (!discoveryOverride.isNull())
            return discoveryOverride;
        return (ip + QStringLiteral(",ACCF23000012,") + name).toLatin1();
    }

    // The module is switched off: it hears nothing more.
    void stop()
    {
        listen.close();
        own.close();
    }

    void command(const QNetworkDatagram &d)
    {
        received.append(d.data());
        const QHostAddress to = d.senderAddress();
        const quint16 toPort = quint16(d.senderPort());
        auto answer = [this, to, toPort](const QByteArray &text, int delay = -1) {
            if (delay < 0)
                delay = answerDelayMs;
            if (delay <= 0) {
                own.writeDatagram(text, to, toPort);
                return;
            }
            QTimer::singleShot(delay, &own, [this, text, to, toPort] { own.writeDatagram(text, to, toPort); });
        };
        const QByteArray c = d.data();
        if (c == password) {
            if (onProbeHello)
                onProbeHello(to, toPort);
            if (!answersProbe)
                return;
            if (kind == Esp)
                answer(discovery() + ":ext#info:" + espInfo.toLatin1() + "\r\n", helloDelayMs + answerDelayMs);
            else
                answer(discovery(), helloDelayMs + answerDelayMs);
            return;
        }
        if (kind != Bridge)
            return;
        if (c == "AT+\r")
            answer("+ok\r\n\r\n");
        else if (c == "AT+CID\r")
            answer(cidAnswer.isNull() ? "+ok=" + customerId.toLatin1() + "\r\n\r\n" : cidAnswer);
        else if (c == "AT+NETP=?\r")
            answer("+ok=UDP,Server,8899,10.10.100.254\r\n\r\n");
        else if (c == "AT+UART\r")
            answer("+ok=115200,8,1,None,NFC\r\n\r\n");
        // "+ok" (entering command mode) gets no answer, as on the real bridge.
    }
};

// A port nobody uses right now, for the modules' command service of one test.
inline quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::AnyIPv4, 0);
    return s.localPort();
}
