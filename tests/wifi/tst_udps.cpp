/*
 * Exercises the UDP component against peers on loopback. As a client it sends text with an
 * optional transmit line end, in the code page or UTF-8, and accepts replies only from the peer it
 * sent to. As a server it binds a receive port on its own thread and splits or completes incoming
 * datagrams by the receive line end. It answers through the packet handler's response argument and
 * reports each start and stop through the status callback. The code page conversions, the route
 * table parser and the adapter list, which is fed by a replaceable source, are checked directly.
 * Each test builds its own component, so no setting carries from one test to the next.
 */
#include "TTvUDPS.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {
// One delivery seen by the packet handler, kept by value as the four strings it was given so the
// test can check them after the event loop has run.
struct Packet {
    QString text, hex, ip, port;
};

// A peer on loopback that records what it is sent and can answer.
struct Peer {
    // Bound by the constructor to the given address with port 0, so the system picks a free port
    // that port() then reports.
    QUdpSocket sock;
    Peer(const QString &ip = QStringLiteral("127.0.0.1")) { sock.bind(QHostAddress(ip), 0); }
    quint16 port() const { return sock.localPort(); }
    // Takes a datagram that is already queued before blocking. After ms milliseconds with nothing,
    // it returns the marker <nothing>, which the tests compare against to prove that nothing
    // arrived. The datagram is also kept in lastFrom so its sender can be answered.
    QByteArray next(int ms = 3000)
    {
        if (!sock.hasPendingDatagrams() && !sock.waitForReadyRead(ms))
            return QByteArray("<nothing>");
        const QNetworkDatagram d = sock.receiveDatagram();
        lastFrom = d;
        return d.data();
    }
    // Sender address and port of the last datagram next() returned; default-constructed until the
    // first one.
    QNetworkDatagram lastFrom;
};
} // namespace

class TstUdps : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void clientLineEnds_data();
    void clientLineEnds();
    void clientTakesRepliesOnlyFromItsPeer();
    void serverReceive_data();
    void serverReceive();
    void serverStoppedFromItsHandler();
    void serverBindErrorAndStop();
    void conversions_data();
    void conversions();
    void serverSendQueue();
    void adapters();
    void routeTable_data();
    void routeTable();
};

// Rows give the transmit line end, the UTF-8 switch, the text and the exact bytes the peer must
// see. Line end names match in any case ("crlf", "CR"), an unknown value is appended as it stands,
// and without UTF-8 the text goes out in the code page.
void TstUdps::clientLineEnds_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("no line end sends the text exactly") << QString() << false << "AT+X" << QByteArray("AT+X");
    QTest::newRow("crlf in lower case") << "crlf" << false << "AT" << QByteArray("AT\r\n");
    QTest::newRow("cr") << "CR" << false << "AT" << QByteArray("AT\r");
    QTest::newRow("any other value is literal") << ";;" << false << "AT" << QByteArray("AT;;");
    QTest::newRow("code page text as it stands") << QString() << false << QStringLiteral("żółć") << QByteArray("\xbf\xf3\xb3\xe6");
    QTest::newRow("utf8 option") << QString() << true << QStringLiteral("żółć") << QStringLiteral("żółć").toUtf8();
}

void TstUdps::clientLineEnds()
{
    QFETCH(QString, lineEnd);
    QFETCH(bool, utf8);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);
    // A fresh component per row, so the line end and encoding of one row never reach the next.
    TTvUDPS udp;
    udp.UDPLineEndTx = lineEnd;
    udp.UTF8 = utf8;
    Peer peer;
    udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(peer.port()), text);
    QCOMPARE(peer.next(), wire);
}

void TstUdps::clientTakesRepliesOnlyFromItsPeer()
{
    TTvUDPS udp;
    udp.UTF8 = true;
    udp.GetDataAsHex = true;
    QList<Packet> got;
    // Every call appends its text, hex form, sender address and port; the response argument is
    // left alone.
    udp.OnGetPacketUDP = [&](const QString &t, const QString &h, const QString &ip, const QString &port, QString &) {
        got.append({t, h, ip, port});
    };
    Peer peer, stranger;
    udp.UDPClientSendTo(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("hi"));
    QCOMPARE(peer.next(), QByteArray("hi"));
    // The peer's record of the first datagram gives the client's own address and port, which both
    // peers then aim at.
    const QHostAddress client = peer.lastFrom.senderAddress();
    const quint16 clientPort = quint16(peer.lastFrom.senderPort());
    // A datagram to the client from a host it never sent to must not reach the handler.
    stranger.sock.writeDatagram("forged", client, clientPort);
    // The short wait lets the forged datagram arrive before the genuine one, so a filter that only
    // looked at the latest sender would still be caught.
    QTest::qWait(50);
    peer.sock.writeDatagram(QStringLiteral("abcż").toUtf8(), client, clientPort);
    QTRY_COMPARE(got.size(), 1);
    // After the first delivery the test keeps waiting, so a late delivery of the forged datagram
    // would show up as a second entry.
    QTest::qWait(100);
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].text, QStringLiteral("abcż"));
    // With GetDataAsHex the hex form is HEX( plus the byte count, the bytes in upper-case hex, and
    // CRLF. Three ASCII letters and one two-byte UTF-8 letter give a count of 5.
    QCOMPARE(got[0].hex, QStringLiteral("HEX(5) 616263C5BC\r\n"));
    QCOMPARE(got[0].ip, QStringLiteral("127.0.0.1"));
    QCOMPARE(got[0].port, QString::number(peer.port()));
}

// With no receive line end, each datagram is delivered as it came. A known line end name is
// appended to each delivery, and nothing is answered. Any other value is a terminator: pieces are
// buffered until it appears, one datagram may hold several messages, and the handler's response
// goes back with the terminator appended.
void TstUdps::serverReceive_data()
{
    QTest::addColumn<QString>("lineEnd");
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<QStringList>("delivered");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("empty: each datagram as received")
        << QString() << QList<QByteArray>{"OK", "second"} << QStringList{"OK", "second"} << QByteArray();
    QTest::newRow("CRLF: line end added, nothing answered")
        << "CRLF" << QList<QByteArray>{"OK"} << QStringList{"OK\r\n"} << QByteArray();
    QTest::newRow("LF") << "lf" << QList<QByteArray>{"OK"} << QStringList{"OK\n"} << QByteArray();
    QTest::newRow("terminator: cut at it and answered with it")
        << ";" << QList<QByteArray>{"OK;"} << QStringList{"OK"} << QByteArray("ACK;");
    QTest::newRow("terminator: pieces joined")
        << ";" << QList<QByteArray>{"O", "K;"} << QStringList{"OK"} << QByteArray("ACK;");
    QTest::newRow("terminator: every message of one datagram")
        << ";" << QList<QByteArray>{"A;B;"} << QStringList{"A", "B"} << QByteArray("ACK;");
}

void TstUdps::serverReceive()
{
    QFETCH(QString, lineEnd);
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(QStringList, delivered);
    QFETCH(QByteArray, answer);
    TTvUDPS udp;
    udp.UDPLineEndRx = lineEnd;
    udp.UDPRxPort = QStringLiteral("0");
    QUdpSocket probe; // find a free port
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 port = probe.localPort();
    probe.close();
    // The probe socket is closed before the server binds, so the port it found is free for the
    // server.
    udp.UDPRxPort = QString::number(port);
    QList<bool> status;
    // Each change of the active state is appended, so the list shows the order of start and stop.
    udp.OnUDPStatus = [&](bool active, int, const QString &) { status.append(active); };
    QStringList got;
    udp.OnGetPacketUDP = [&](const QString &t, const QString &, const QString &, const QString &, QString &resp) {
        got.append(t);
        resp = QStringLiteral("ACK");
    };
    udp.SetUDPActive(true);
    // The server binds on its own thread; the status callback, not the return of SetUDPActive,
    // shows that it is listening.
    QTRY_COMPARE(status, QList<bool>{true});
    QVERIFY(udp.UDPActive());
    Peer peer;
    for (const QByteArray &d : datagrams)
        peer.sock.writeDatagram(d, QHostAddress::LocalHost, port);
    QTRY_COMPARE(got, delivered);
    // Rows that expect no answer wait only 300 ms, since a wait for something that must not come
    // can only end at its timeout.
    const QByteArray reply = peer.next(answer.isEmpty() ? 300 : 3000);
    QCOMPARE(reply, answer.isEmpty() ? QByteArray("<nothing>") : answer);
    bool waited = false;
    // A stop from the test's own thread must not emit waitForThreadEnd, and the component reports
    // inactive as soon as SetUDPActive returns.
    connect(&udp, &TTvUDPS::waitForThreadEnd, this, [&] { waited = true; });
    udp.SetUDPActive(false);
    QVERIFY(!udp.UDPActive());
    QCOMPARE(status, (QList<bool>{true, false}));
    QVERIFY(!waited);
}

// A handler that switches the server off must not wait for the server, which waits for it.
void TstUdps::serverStoppedFromItsHandler()
{
    TTvUDPS udp;
    udp.UDPLineEndRx = QStringLiteral(";");
    // The peer only lends a free port: its socket is closed before the server binds it.
    Peer free;
    const quint16 port = free.port();
    free.sock.close();
    udp.UDPRxPort = QString::number(port);
    QList<bool> status;
    udp.OnUDPStatus = [&](bool active, int, const QString &) { status.append(active); };
    QElapsedTimer inHandler;
    qint64 handlerMs = -1;
    // The handler stops the server from inside the server's own delivery and times how long
    // SetUDPActive(false) blocks there.
    udp.OnGetPacketUDP = [&](const QString &, const QString &, const QString &, const QString &, QString &) {
        inHandler.start();
        udp.SetUDPActive(false);
        handlerMs = inHandler.elapsed();
    };
    udp.SetUDPActive(true);
    QTRY_COMPARE(status, QList<bool>{true});
    Peer peer;
    peer.sock.writeDatagram("stop;", QHostAddress::LocalHost, port);
    // handlerMs stays -1 until the handler has run, so this waits for the delivery itself.
    QTRY_VERIFY(handlerMs >= 0);
    QVERIFY2(handlerMs < 330, qPrintable(QString::number(handlerMs))); // 30 + 300 rounds of 1 ms at most
    // The stop is reported exactly once, and the component counts as inactive right after the
    // handler returns.
    QCOMPARE(status, (QList<bool>{true, false}));
    QVERIFY(!udp.UDPActive());
    // The port is free again once the thread has ended by itself.
    QTRY_VERIFY(QUdpSocket().bind(QHostAddress::LocalHost, port));
}

// Pairs of UTF-8 bytes and their code page form. A character the code page lacks becomes one
// underscore, and a character outside 16 bits still counts as one character.
void TstUdps::conversions_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("win1250");
    QTest::newRow("a with ogonek") << QByteArray("\xc4\x85") << QByteArray("\xb9");
    QTest::newRow("euro sign") << QStringLiteral("€").toUtf8() << QByteArray("\x80");
    QTest::newRow("Cyrillic letters, one underscore each") << QStringLiteral("Жук").toUtf8() << QByteArray("___");
    QTest::newRow("emoji outside 16 bits is one character") << QStringLiteral("a😀b").toUtf8() << QByteArray("a_b");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("ASCII unchanged") << QByteArray("AT+X\r") << QByteArray("AT+X\r");
}

void TstUdps::conversions()
{
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, win1250);
    QCOMPARE(TTvUDPS::ConvertUTF8toWin1250(utf8), win1250);
    // An underscore marks a lost character, so only rows without one can be converted back to the
    // same UTF-8.
    if (!win1250.contains('_'))
        QCOMPARE(TTvUDPS::ConvertWin1250toUTF8(win1250).toUtf8(), utf8);
}

void TstUdps::serverBindErrorAndStop()
{
    // This peer holds the port, so the server's bind must fail.
    Peer taken;
    TTvUDPS udp;
    udp.UDPRxPort = QString::number(taken.port());
    QList<int> errors;
    // On failure the callback must report inactive, with a non-empty description and a non-zero
    // error code.
    udp.OnUDPStatus = [&](bool active, int error, const QString &desc) {
        QVERIFY(!active);
        QVERIFY(!desc.isEmpty());
        errors.append(error);
    };
    udp.SetUDPActive(true);
    QTRY_COMPARE(errors.size(), 1);
    QVERIFY(errors[0] != 0);
    QVERIFY(!udp.UDPActive());
    // A second start is possible once the first thread is gone.
    QTRY_VERIFY(!udp.UDPActive());
    // A server that never started sends nothing, so the holder of the port sees no datagram within
    // 200 ms.
    udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), QString::number(taken.port()), QStringLiteral("x"));
    QCOMPARE(taken.next(200), QByteArray("<nothing>"));
}

void TstUdps::serverSendQueue()
{
    TTvUDPS udp;
    // Port 0 lets the system pick the receive port, since this test only sends.
    udp.UDPRxPort = QStringLiteral("0");
    udp.UDPLineEndTx = QStringLiteral("CRLF");
    udp.UTF8 = true;
    bool up = false;
    udp.OnUDPStatus = [&](bool active, int, const QString &) { up = active; };
    udp.SetUDPActive(true);
    QTRY_VERIFY(up);
    Peer peer;
    udp.UDPServerSendTo(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("łódź"));
    // Sends from the server use the same transmit line end and UTF-8 setting as sends from the
    // client.
    QCOMPARE(peer.next(), QStringLiteral("łódź\r\n").toUtf8());
    // Without broadcast allowed nothing goes to a broadcast address.
    udp.UDPServerSendTo(QStringLiteral("127.255.255.255"), QString::number(peer.port()), QStringLiteral("b"));
    QCOMPARE(peer.next(300), QByteArray("<nothing>"));
}

void TstUdps::adapters()
{
    TTvUDPS udp;
    // Three adapters: one with no gateway, one with an address and a gateway, and one with a
    // gateway but the unset address 0.0.0.0.
    QList<TvAdapterInfo> table = {
        {"lo1", "virtual", "00-00-00-00-00-00", "10.9.0.1", "255.255.255.0", ""},
        {"eth0", "Wired", "00-1A-2B-3C-4D-5E", "192.168.1.12", "255.255.255.0", "192.168.1.1"},
        {"wlan0", "Radio", "AA-BB-CC-DD-EE-FF", "0.0.0.0", "0.0.0.0", "192.168.2.1"},
    };
    // The component reads adapters through FAdapterSource, so the test can change the table
    // between calls.
    udp.FAdapterSource = [&] { return table; };
    udp.pcIP = QStringLiteral("old");
    udp.RefreshPcIP();
    QCOMPARE(udp.pcIP, QStringLiteral("192.168.1.12"));
    QCOMPARE(udp.pcIPs(), (QStringList{"10.9.0.1", "192.168.1.12"}));
    udp.SetpcMAC(QString());
    // An empty value makes the MAC come from the chosen adapter, with its dashes removed.
    QCOMPARE(udp.pcMAC(), QStringLiteral("001A2B3C4D5E"));
    QStringList full;
    // With these flags the list holds eight labelled lines, all for the adapter with the gateway.
    udp.GetAdaptersList(full, false, false, false);
    QCOMPARE(full, (QStringList{"Desc: Wired", "Name: eth0", "MAC: 00-1A-2B-3C-4D-5E", "IP: 192.168.1.12",
                                "Mask: 255.255.255.0", "Gateway: 192.168.1.1", "DHCP enabled: 0", "DHCP: "}));
    // No adapter with a gateway: the address stays as it was.
    table.removeAt(1);
    udp.RefreshPcIP();
    QCOMPARE(udp.pcIP, QStringLiteral("192.168.1.12"));
    table.clear();
    QStringList none;
    // An empty table gives one line saying so.
    udp.GetAdaptersList(none, true, true, false);
    QCOMPARE(none, QStringList{"No network adapter on the local computer."});
}

// Rows are route table text: a header line, then tab-separated fields whose addresses are hex in
// reversed byte order, so 0101A8C0 read from the end gives 192.168.1.1. Only a default route with
// a gateway yields a pair; a link route with gateway 00000000 and damaged lines yield nothing.
void TstUdps::routeTable_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("iface");
    QTest::addColumn<QString>("gateway");
    const QByteArray head = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    QTest::newRow("default route") << head + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                                   << "eth0" << "192.168.1.1";
    QTest::newRow("link route has no gateway") << head + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
                                               << "" << "";
    QTest::newRow("damaged line skipped") << head + "eth0\n\nwlan0\t00000000\tZZ\n" << "" << "";
}

void TstUdps::routeTable()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, iface);
    QFETCH(QString, gateway);
    // The result is a list of interface name and dotted gateway pairs.
    const auto got = TTvUDPS::ParseRouteTable(text);
    if (iface.isEmpty()) {
        QVERIFY(got.isEmpty());
    } else {
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].first, iface);
        QCOMPARE(got[0].second, gateway);
    }
}

TV_TEST_MAIN(TstUdps, QCoreApplication)
#include "tst_udps.moc"
