// The bootloader client against scripted targets whose timing must be exact: silence, noise,
// bad replies, a missing acknowledgement, a port that vanishes, refusals and a stranger on UDP.
#include "BootEvents.h"
#include "CheckedProtocol.h"
#include "PtyPeer.h"
#include "TTvBootload.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMap>
#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A bootloader that follows the protocol, with knobs for the faults.
struct Script {
    QByteArray reply = "TvBoot&128,0x7800,ATmega328P,16000000,1.0*";
    bool answerInfo = true;
    bool ackErase = true;
    int hangUpAfterPages = -1;
    int silentAfterPages = -1; // reads on but never answers again
    int pageSize = 128;
    // Filled by the script; read after join().
    QList<QByteArray> pages;
    bool gotErase = false;
    bool gotEnd = false;
    int infoRequests = 1;

    void operator()(PtyPeer &p)
    {
        for (;;) {
            if (p.stopping())
                return;
            p.write("?");
            if (p.readByte(20) == 'u')
                break;
        }
        p.readByte(500);
        if (!answerInfo)
            return;
        p.write(reply);
        for (int i = 0; i < 50 && !gotErase; ++i) {
            const int b = p.readByte(100);
            gotErase = b == 'w';
            // A client that found the reply damaged asks again.
            if (b == 'u') {
                p.readByte(500);
                p.write(reply);
                ++infoRequests;
            }
        }
        if (!gotErase || !ackErase)
            return;
        p.write("@");
        for (;;) {
            const int b = p.readByte(3000);
            if (b == 0x01) {
                pages.append(p.read(pageSize, 3000));
                if (int(pages.size()) == hangUpAfterPages) {
                    p.hangUp();
                    return;
                }
                if (int(pages.size()) == silentAfterPages) {
                    while (!p.stopping()) {
                        if (p.readByte(100) == 0x00)
                            gotEnd = true;
                    }
                    return;
                }
                p.write("@");
            } else {
                gotEnd = b == 0x00;
                return;
            }
        }
    }
};

// A bootloader that speaks the checked protocol and acknowledges every frame, but one page comes
// out different in its flash (a cell that flips later, a write that went wrong unnoticed): only
// the CRC it reports of its flash shows it.
struct CheckedScript {
    int pageSize = 128;
    int badPage = -1;
    QMap<int, QByteArray> flash;
    bool gotGo = false;

    static QByteArray answer(char code, quint16 index, quint16 value)
    {
        QByteArray a;
        a.append(code).append(char(index & 0xFF)).append(char(index >> 8)).append(char(value & 0xFF)).append(char(value >> 8));
        const quint16 crc = CheckedProtocol::crc16(a);
        return a.append(char(crc & 0xFF)).append(char(crc >> 8));
    }

    void operator()(PtyPeer &p)
    {
        while (!p.stopping()) {
            p.write("?");
            if (p.readByte(20) == 'u')
                break;
        }
        p.readByte(500);
        const QByteArray fields = "128,0x7800,ATmega328P,16000000,2.0";
        p.write("TvBoot+1 " + QByteArray::number(CheckedProtocol::crc16(fields), 16).rightJustified(4, '0').toUpper() + "&" + fields
                + "*");
        while (!p.stopping()) {
            if (p.readByte(3000) != CheckedProtocol::Stx)
                continue;
            const QByteArray head = p.read(3, 1000);
            if (head.size() < 3)
                return;
            const quint16 index = quint16(quint8(head[1]) | quint8(head[2]) << 8);
            QByteArray data = head[0] == CheckedProtocol::CmdPage ? p.read(pageSize, 1000) : QByteArray();
            p.read(2, 1000); // its CRC; the client computes it, the real TvBoot checks it
            switch (head[0]) {
            case CheckedProtocol::CmdPage:
                if (index == badPage)
                    data[7] = char(data[7] ^ 0x10);
                flash[index] = data;
                p.write(answer('K', index, 0));
                break;
            case CheckedProtocol::CmdVerify: {
                QByteArray all;
                for (int i = 0; i < index; ++i)
                    all += flash.value(i, QByteArray(pageSize, char(0xFF)));
                p.write(answer('V', index, CheckedProtocol::crc16(all)));
                break;
            }
            case CheckedProtocol::CmdGo:
                gotGo = true;
                p.write(answer('K', index, 0));
                return;
            default:
                p.write(answer('K', index, 0));
                break;
            }
        }
    }
};

void useSerial(TTvBootload &c, const PtyPeer &peer)
{
    c.ComPort = peer.slaveName();
    c.Baudrate = QStringLiteral("115200");
}

// A client on the serial port of a scripted target, with its events recorded.
struct Rig {
    PtyPeer peer;
    Script script;
    TTvBootload client;
    BootEvents ev;
    Rig()
    {
        ev.attach(client);
        useSerial(client, peer);
    }
    // The script refers to members: it must end before they go.
    ~Rig() { peer.stop(); }
    void startScript() { peer.run(std::ref(script)); }
    bool upload(const QByteArray &image, int ms)
    {
        client.WsadBIN = image;
        client.UploadBIN();
        return ev.waitEnd(ms);
    }
};
} // namespace

class TestBootloadFaults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void silentTargetIsNoResponse()
    {
        PtyPeer peer;
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.WsadBIN = QByteArray(128, 'a');
        c.UploadBIN();
        QVERIFY(ev.waitEnd(15000));
        QCOMPARE(ev.lastStatus(), peer.slaveName() + QStringLiteral(" - no response from BLS"));
        QCOMPARE(ev.lastCode(), -100);
        QCOMPARE(ev.endAction, _check_bls); // reported as a check, whatever was asked
        QCOMPARE(ev.endStatus, -1);
        peer.read(64, 200);
        QVERIFY(peer.received().startsWith("AT+RST?\r"));
    }

    void continuousNoiseEndsThePromptWait()
    {
        PtyPeer peer;
        peer.run([](PtyPeer &p) {
            while (!p.stopping()) {
                p.write("x");
                p.readByte(30);
            }
        });
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.CheckBLS();
        QVERIFY(ev.waitEnd(30000));
        QCOMPARE(ev.lastCode(), -100);
        QCOMPARE(ev.endStatus, -1);
    }

    void badReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("code");
        const QString incomplete = QStringLiteral("Incomplete reply from the bootloader [%1]");
        QTest::newRow("no reply at all") << QByteArray() << false << "ERROR - Bad PageSize from BLS []" << -101;
        QTest::newRow("page size not a number") << QByteArray("TvBoot&abc,0x7800,X,1,1*") << true << "ERROR - Bad PageSize from BLS []"
                                                << -101;
        QTest::newRow("page size 0") << QByteArray("&0,0x7800,ATmega328P,1,1*") << true
                                     << "ERROR - Bad PageSize from BLS [&0,0x7800,ATmega328P,1,1]" << -101;
        // The image would be padded to this: gigabytes.
        QTest::newRow("page size no chip has") << QByteArray("TvBoot&1286000000,0x7800,ATmega328P,1,1*") << true
                                               << "ERROR - Bad PageSize from BLS [TvBoot&1286000000,0x7800,ATmega328P,1,1]" << -101;
        // Pieces lost or repeated on the way shift the fields: never another chip or page size.
        QTest::newRow("text without the mark") << QByteArray("hello there*") << true << incomplete.arg("hello there") << -102;
        QTest::newRow("page size lost") << QByteArray("TvBoot&0x7800,ATmega328P,16000000,1.0*") << true
                                        << incomplete.arg("TvBoot&0x7800,ATmega328P,16000000,1.0") << -102;
        QTest::newRow("clock where the chip belongs") << QByteArray("TvBoot&128,0x7800,16000000,1.0,1*") << true
                                                      << incomplete.arg("TvBoot&128,0x7800,16000000,1.0,1") << -102;
        QTest::newRow("a piece repeated") << QByteArray("TvBoot&128,0x7800,ATm0x7800,ATmega328P,16000000,1.0*") << true
                                          << incomplete.arg("TvBoot&128,0x7800,ATm0x7800,ATmega328P,16000000,1.0") << -102;
        QTest::newRow("cut before its end") << QByteArray("TvBoot&128,0x7800,ATmeg") << true
                                            << incomplete.arg("TvBoot&128,0x7800,ATmeg") << -102;
        QTest::newRow("check of the fields does not match") << QByteArray("TvBoot+1 0000&128,0x7800,ATmega328P,16000000,2.0*")
                                                            << true
                                                            << incomplete.arg("TvBoot+1 0000&128,0x7800,ATmega328P,16000000,2.0")
                                                            << -102;
    }
    void badReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, answer);
        QFETCH(QString, status);
        QFETCH(int, code);
        PtyPeer peer;
        Script s;
        s.reply = reply;
        s.answerInfo = answer;
        peer.run(std::ref(s));
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.CheckBLS();
        QVERIFY(ev.waitEnd(30000));
        // The target prompts until the request arrives; those prompts are not the reply.
        QCOMPARE(ev.lastStatus(), status);
        QCOMPARE(ev.lastCode(), code);
        QCOMPARE(ev.endStatus, -1);
        QVERIFY(ev.infos.isEmpty());
        peer.stop();
        // A damaged reply is asked for again before the client gives up; a whole one is not. (A cut
        // reply is waited for to the end of the read limit, by when this script has stopped.)
        if (reply.endsWith('*'))
            QCOMPARE(peer.received().count('u') > 1, answer && code == -102);
    }

    void ownerHeaderWithoutHiddenMarker()
    {
        PtyPeer peer;
        Script s;
        s.reply = "&64,0x1C00,ATtiny85,8000000,2*";
        peer.run(std::ref(s));
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.SetOwnerHeader(QStringLiteral("i, &, *, 128, 0x1C00, TVB"));
        c.CheckBLS();
        QVERIFY(ev.waitEnd(15000));
        QCOMPARE(ev.endStatus, 0);
        QCOMPARE(ev.infos.size(), 1);
        QCOMPARE(ev.infos[0].PageSize, 128);
        QCOMPARE(ev.infos[0].Microcontroller, QString());
    }

    // The example reply of a bootloader on an ATmega32 names its section at 0x1E00, which is no
    // boot start of that chip as a byte or a word address: a 28 KiB image is sent all the same,
    // with a line that says so, and one that says nothing could be verified.
    void exampleReplyIsNotRefused()
    {
        Rig rig;
        rig.script.reply = "xy&128,0x1E00,ATmega32,8000000,3*";
        rig.startScript();
        QVERIFY(rig.upload(TestEnv::randomBytes(28 * 1024, 32), 60000));
        QCOMPARE(rig.ev.endStatus, 0);
        QCOMPARE(rig.ev.uploadOK, 1);
        QCOMPARE(rig.ev.infos.size(), 1);
        QCOMPARE(rig.ev.infos[0].Microcontroller, QStringLiteral("ATmega32"));
        rig.peer.join();
        QCOMPARE(rig.script.pages.size(), 224);
        QStringList notes;
        for (const auto &s : qAsConst(rig.ev.statuses))
            if (s.second == StatusNote)
                notes << s.first;
        QCOMPARE(notes, (QStringList{"The bootloader reports its section at \"0x1E00\", which is no boot section start of ATmega32 as a "
                                     "byte or a word address; the image of 28,672 bytes is sent as it is",
                                     "The bootloader does not say what it wrote: the upload could not be verified"}));
    }

    // Every page acknowledged, but the flash differs: a failure that names the first page that
    // differs, and the program is not started.
    void flashThatDiffersIsAFailureNamingThePage()
    {
        PtyPeer peer;
        CheckedScript script;
        script.badPage = 5;
        peer.run(std::ref(script));
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.WsadBIN = TestEnv::randomBytes(16 * 128, 16);
        c.UploadBIN();
        QVERIFY(ev.waitEnd(30000));
        peer.stop();
        QCOMPARE(ev.uploadOK, 0);
        QCOMPARE(ev.endStatus, -1);
        QCOMPARE(ev.lastStatus(), QStringLiteral("Verify failed: flash differs from the image at page 6 of 16"));
        QCOMPARE(ev.lastCode(), int(StatusVerifyFailed));
        QCOMPARE(ev.progress.last(), 100);
        QVERIFY(!script.gotGo);
    }

    // Stop ends a job that waits on a silent target at once, whatever it waits for, as a stop
    // and never as success; the target is left as it was when the stop came.
    void stopEndsAJob_data()
    {
        QTest::addColumn<bool>("prompts");
        QTest::addColumn<bool>("ackErase");
        QTest::newRow("waiting for the prompt") << false << false;
        QTest::newRow("waiting for the erase") << true << false;
    }
    void stopEndsAJob()
    {
        QFETCH(bool, prompts);
        QFETCH(bool, ackErase);
        Rig rig;
        rig.script.ackErase = ackErase;
        if (prompts)
            rig.startScript();
        rig.client.WsadBIN = QByteArray(300, 'a');
        rig.client.UploadBIN();
        QTest::qWait(prompts ? 2500 : 500);
        QVERIFY(rig.client.busy());
        QElapsedTimer stopped;
        stopped.start();
        rig.client.Stop();
        QVERIFY(rig.ev.waitEnd(5000));
        QVERIFY2(stopped.elapsed() < 1000, qPrintable(QString::number(stopped.elapsed())));
        QCOMPARE(rig.ev.lastStatus(), QStringLiteral("Stopped by the user"));
        QCOMPARE(rig.ev.lastCode(), int(StatusStopped));
        QCOMPARE(rig.ev.endStatus, -1);
        QCOMPARE(rig.ev.uploadOK, 0);
    }

    void clientStopsABadTarget()
    {
        Rig rig;
        rig.startScript();
        rig.ev.stopTarget = true;
        QVERIFY(rig.upload(QByteArray(200, 'a'), 15000));
        QCOMPARE(rig.ev.lastStatus(), QStringLiteral("\"Stop Bad Target - ATmega328P\""));
        QCOMPARE(rig.ev.lastCode(), -112);
        QCOMPARE(rig.ev.endStatus, -1);
        rig.peer.join();
        QVERIFY2(!rig.script.gotErase, "nothing may be erased on a target the user refused");
    }

    void padding_data()
    {
        QTest::addColumn<int>("imageSize");
        QTest::addColumn<int>("announced");
        QTest::addColumn<int>("pages");
        QTest::newRow("300 bytes in pages of 128") << 300 << 384 << 3;
        QTest::newRow("exactly two pages") << 256 << 256 << 2;
        QTest::newRow("one byte") << 1 << 128 << 1;
    }
    void padding()
    {
        QFETCH(int, imageSize);
        QFETCH(int, announced);
        QFETCH(int, pages);
        Rig rig;
        rig.startScript();
        QByteArray img;
        for (int i = 0; i < imageSize; ++i)
            img.append(char(i & 0x7F));
        QVERIFY(rig.upload(img, 20000));
        QCOMPARE(rig.ev.endStatus, 0);
        QCOMPARE(rig.ev.uploadStart, announced);
        QCOMPARE(rig.ev.uploadOK, 1);
        rig.peer.join();
        QVERIFY(rig.script.gotErase);
        QVERIFY(rig.script.gotEnd);
        QCOMPARE(rig.script.pages.size(), pages);
        QCOMPARE(rig.script.pages.join(), img + QByteArray(announced - imageSize, char(0xFF)));
    }

    // A page counts as written only when the target says so: the erase and every page, the last
    // one too, must be acknowledged before the end byte goes out and the upload is called good.
    void missingAcknowledgement_data()
    {
        QTest::addColumn<bool>("ackErase");
        QTest::addColumn<int>("silentAfterPages");
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("after the erase") << false << -1 << QList<int>{};
        QTest::newRow("after the last page") << true << 4 << QList<int>{25, 50, 75, 100};
    }
    void missingAcknowledgement()
    {
        QFETCH(bool, ackErase);
        QFETCH(int, silentAfterPages);
        QFETCH(QList<int>, progress);
        Rig rig;
        rig.script.ackErase = ackErase;
        rig.script.silentAfterPages = silentAfterPages;
        rig.startScript();
        QVERIFY(rig.upload(QByteArray(128 * 4, 'a'), 30000));
        QCOMPARE(rig.ev.lastStatus(), QStringLiteral("Timeout"));
        QCOMPARE(rig.ev.lastCode(), -200);
        QCOMPARE(rig.ev.endStatus, -1);
        QCOMPARE(rig.ev.uploadOK, 0);
        QCOMPARE(rig.ev.progress, progress);
        rig.peer.stop();
        QVERIFY2(!rig.script.gotEnd, "the end byte starts the application: not before the last page is written");
    }

    // A port that closes under the transfer is told as such, with the page it stopped at; the
    // hang-up of a pseudo-terminal reaches QSerialPort as a read error, not as silence.
    void portVanishing_data()
    {
        QTest::addColumn<int>("hangUpAfterPages");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QList<int>>("progress");
        QTest::newRow("after the first page") << 1 << "Connection lost at page 2 of 4: " << QList<int>{25};
        QTest::newRow("after the last page, before its acknowledgement") << 4 << "Connection lost at page 4 of 4: "
                                                                         << QList<int>{25, 50, 75, 100};
    }
    void portVanishing()
    {
        QFETCH(int, hangUpAfterPages);
        QFETCH(QString, status);
        QFETCH(QList<int>, progress);
        Rig rig;
        rig.script.hangUpAfterPages = hangUpAfterPages;
        rig.startScript();
        QVERIFY(rig.upload(QByteArray(128 * 4, 'a'), 30000));
        QCOMPARE(rig.ev.uploadOK, 0);
        QCOMPARE(rig.ev.endStatus, -1);
        QVERIFY2(rig.ev.lastStatus().startsWith(status), qPrintable(rig.ev.lastStatus()));
        QVERIFY2(rig.ev.lastStatus().contains(QStringLiteral("hung up")), qPrintable(rig.ev.lastStatus()));
        QCOMPARE(rig.ev.lastCode(), -200);
        QCOMPARE(rig.ev.progress, progress);
    }

    void imageLargerThanTheApplicationSection()
    {
        Rig rig;
        rig.startScript();
        QVERIFY(rig.upload(QByteArray(0x7800 + 1, 'a'), 15000));
        QCOMPARE(rig.ev.lastStatus(), QStringLiteral("Image of 30,848 bytes reaches into the boot section at 0x7800 (ATmega328P "
                                                     "reports \"0x7800\", a byte address of that chip's boot section): nothing was written"));
        QCOMPARE(rig.ev.endStatus, -1);
        rig.peer.join();
        QVERIFY(!rig.script.gotErase);
    }

    void portThatCannotOpen()
    {
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        c.ComPort = QStringLiteral("/dev/ttyTorvaneMissing");
        c.CheckBLS();
        QVERIFY(ev.waitEnd(10000));
        QVERIFY(ev.lastStatus().startsWith(QStringLiteral("Port /dev/ttyTorvaneMissing error # ")));
        QCOMPARE(ev.endStatus, -1);
    }

    void refusals()
    {
        PtyPeer peer;
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        c.CheckBLS();
        c.UploadHEX();
        QCOMPARE(ev.statuses.first(), qMakePair(QStringLiteral("Thread is Active, try again"), -250));
        QVERIFY(ev.waitEnd(15000));

        TTvBootload w;
        BootEvents wev;
        wev.attach(w);
        w.UseVELOR_WIFI = true;
        w.UploadHEX();
        QCOMPARE(wev.statuses.last(), qMakePair(QStringLiteral("WiFi not connected"), -200));
        w.SetRemoteIP(QStringLiteral("127.0.0.1"));
        w.SetRemotePort(QStringLiteral("9"));
        w.FWiFiProbe = [](const QString &, const QString &, const QString &, std::function<void(int)> r) { r(3); r(1); };
        QList<bool> connects;
        w.OnWiFiConnect = [&connects](bool ok) { connects << ok; };
        w.SetWiFiActive(true);
        QTRY_VERIFY(w.WiFiActive());
        QCOMPARE(connects, QList<bool>{true});
        QVERIFY(wev.statuses.contains(qMakePair(QStringLiteral("connecting"), 999)));
        QCOMPARE(w.WifiPassword, QStringLiteral("IB-M00NGKLRMPEIZM"));
        w.SetRemoteIP(QStringLiteral("127.0.0.2"));
        QCOMPARE(w.RemoteIP(), QStringLiteral("127.0.0.1"));
        w.UploadHEX();
        QCOMPARE(wev.statuses.last(), qMakePair(QStringLiteral("Can't change IP address or port while WiFi is connected!"), -200));
        QVERIFY(!w.busy());
        w.SetWiFiActive(false);
        QCOMPARE(wev.statuses.last(), qMakePair(QStringLiteral("WiFi Disconnected"), -215));
    }

    void wifiJobRefusals_data()
    {
        QTest::addColumn<QString>("localIp");
        QTest::addColumn<QString>("remoteIp");
        QTest::addColumn<QString>("remotePort");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("code");
        QTest::newRow("no port") << "127.0.0.1" << "127.0.0.1" << " " << "Missing or bad Port" << -200;
        QTest::newRow("port not a number") << "127.0.0.1" << "127.0.0.1" << "x" << "Missing or bad Port" << -200;
        QTest::newRow("no address") << "127.0.0.1" << "" << "5000" << "Missing or bad IP address" << -200;
        // An address this machine does not have cannot be bound; nothing is sent.
        QTest::newRow("local address not ours") << "192.0.2.77" << "127.0.0.1" << "5000" << "WiFi error # " << 0;
    }
    void wifiJobRefusals()
    {
        QFETCH(QString, localIp);
        QFETCH(QString, remoteIp);
        QFETCH(QString, remotePort);
        QFETCH(QString, status);
        QFETCH(int, code);
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        connectOverUdp(c, localIp, remoteIp, remotePort);
        QTRY_VERIFY(c.WiFiActive());
        c.CheckBLS();
        QVERIFY(ev.waitEnd(10000));
        QVERIFY2(ev.lastStatus().startsWith(status), qPrintable(ev.lastStatus()));
        if (code)
            QCOMPARE(ev.lastCode(), code);
        QCOMPARE(ev.endStatus, -1);
    }

    void strangersOnUdpAreIgnored()
    {
        // The module answers nothing; a stranger on another port imitates a bootloader.
        const int module = socket(AF_INET, SOCK_DGRAM, 0), stranger = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(bind(module, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(module, reinterpret_cast<sockaddr *>(&a), &len);
        const quint16 modulePort = ntohs(a.sin_port);
        std::atomic<bool> stop{false};
        std::thread imitator([&] {
            sockaddr_in client{};
            socklen_t cl = sizeof client;
            char buf[64];
            timeval tv{0, 200000};
            setsockopt(module, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            while (!stop && recvfrom(module, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&client), &cl) < 0) {}
            while (!stop) {
                sendto(stranger, "?&128,0x7800,ATmega328P,1,1*", 28, 0, reinterpret_cast<sockaddr *>(&client), sizeof client);
                usleep(20000);
            }
        });
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        connectOverUdp(c, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QString::number(modulePort));
        QTRY_VERIFY(c.WiFiActive());
        c.CheckBLS();
        const bool ended = ev.waitEnd(30000);
        stop = true;
        imitator.join();
        ::close(module);
        ::close(stranger);
        QVERIFY(ended);
        QCOMPARE(ev.lastStatus(), QStringLiteral("127.0.0.1:%1 - no response from BLS").arg(modulePort));
        QVERIFY(ev.infos.isEmpty());
    }

    // A file that gave no image must not reach the chip: an upload of nothing erases the
    // program and writes nothing. Not a byte may go out, not even the soft reset.
    void failedLoadSendsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = ":100000000C9434000C943E000C943E000C943E0082\n";
        const QByteArray badSum = ":100000000C9434000C943E000C943E000C943E0083\n";
        QTest::newRow("HEX with a bad checksum") << "hex" << good + badSum + ":00000001FF\n";
        QTest::newRow("HEX cut off in the middle") << "hex" << good + good.left(20);
        QTest::newRow("HEX over the size limit") << "hex" << QByteArray(8 * 1024 * 1024 + 1, ':');
        QTest::newRow("empty binary") << "bin" << QByteArray();
        QTest::newRow("binary over the size limit") << "bin" << QByteArray(512 * 1024 + 1, '\x0C');
        QTest::newRow("nothing loaded") << "none" << QByteArray();
    }
    void failedLoadSendsNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, content);
        PtyPeer peer;
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        const QString file = TestEnv::freshDir(QStringLiteral("load")) + QStringLiteral("/image.") + kind;
        TestEnv::writeFile(file, content);
        if (kind == QLatin1String("hex")) {
            QVERIFY(c.ReadHexFromFile(file));
            c.UploadHEX();
        } else if (kind == QLatin1String("bin")) {
            QVERIFY(c.ReadBinFromFile(file));
            c.UploadBIN();
        } else {
            c.UploadHEX();
        }
        const QString expected = kind == QLatin1String("none") ? QStringLiteral("The image is empty: load a HEX or BIN file first")
                                                               : c.LastLoadError;
        QVERIFY(!expected.isEmpty());
        QCOMPARE(ev.statuses, (QList<QPair<QString, int>>{{expected, -200}}));
        QCOMPARE(c.WsadLength, 0);
        QVERIFY(!c.busy());
        QCOMPARE(peer.read(1, 1500), QByteArray());
        QVERIFY(!ev.ended);
    }

    // The owner's answer about the target may take as long as a person needs.
    void slowDecisionStillUploads()
    {
        Rig rig;
        rig.startScript();
        rig.client.OnInfoBLS = [&rig](const TBLSINFO &, TMBaction, bool &stop) {
            QEventLoop dialog;
            QTimer::singleShot(1500, &dialog, &QEventLoop::quit);
            dialog.exec();
            rig.ev.log << QStringLiteral("decided");
            stop = false;
        };
        QVERIFY(rig.upload(QByteArray(300, 'a'), 20000));
        QCOMPARE(rig.ev.log.first(), QStringLiteral("decided"));
        QCOMPARE(rig.ev.endStatus, 0);
        QCOMPARE(rig.ev.uploadOK, 1);
        rig.peer.join();
        QCOMPARE(rig.script.pages.size(), 3);
    }

    // A client that goes away while its upload waits for the answer about the target neither
    // hangs nor lets the upload erase the chip for nobody.
    void clientGoneWhileTargetUndecided()
    {
        PtyPeer peer;
        Script script;
        peer.run(std::ref(script));
        auto c = std::make_unique<TTvBootload>();
        useSerial(*c, peer);
        bool asked = false;
        c->OnInfoBLS = [&asked](const TBLSINFO &, TMBaction, bool &) { asked = true; };
        c->WsadBIN = QByteArray(128, 'a');
        c->UploadBIN();
        // No event loop runs here, so the answer cannot come; wait for the reply to go out.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!peer.received().contains("ui") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QVERIFY(peer.received().contains("ui"));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        c.reset();
        QVERIFY(!asked);
        peer.stop();
        QVERIFY(!script.gotErase);
    }

    // The owner that refused its own close for a worker learns when it may close.
    void workerEndedTellsAWaitingClose()
    {
        PtyPeer peer;
        TTvBootload c;
        BootEvents ev;
        ev.attach(c);
        useSerial(c, peer);
        QSignalSpy ended(&c, &TTvBootload::workerEnded);
        c.CheckBLS();
        QVERIFY(c.busy());
        c.FWaitOnClose = true;
        QVERIFY(ev.waitEnd(15000));
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.at(0).at(0).toBool(), true);
        QVERIFY(!c.FWaitOnClose);

        ev.reset();
        ev.attach(c);
        c.CheckBLS();
        QVERIFY(ev.waitEnd(15000));
        QCOMPARE(ended.size(), 2);
        QCOMPARE(ended.at(1).at(0).toBool(), false);
    }
};

TV_TEST_MAIN(TestBootloadFaults, QCoreApplication)
#include "tst_bootload_faults.moc"
