// WiFi modules as separate programs on loopback addresses: discovered by the module search, and
// one of them carrying an upload to TvBoot in a simulated chip, with its progress display driven
// by the UDP component.
#include "AppBuild.h"
#include "BootEvents.h"
#include "FakeModule.h"
#include "HexImage.h"
#include "SimModule.h"
#include "SimTarget.h"
#include "TTvBootload.h"
#include "TUploadThread.h"
#include "TestEnv.h"

#include <QCoreApplication>

#include <memory>

class TstWiFiSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void discoversTheModulePrograms();
    void uploadThroughAModule();
};

void TstWiFiSim::discoversTheModulePrograms()
{
    // All three module programs share this port; each also opens a data port, which its listed row
    // reports.
    const QString port = QString::number(freeUdpPort());
    SimModule nine, twelve, foreign;
    QVERIFY(nine.start({"--ip", "127.0.0.9", "--port", port, "--name", "Nine"}));
    QVERIFY(twelve.start({"--ip", "127.0.0.12", "--port", port, "--kind", "esp", "--name", "Twelve"}));
    // A different customer id keeps this program out of the list.
    QVERIFY(foreign.start({"--ip", "127.0.0.7", "--port", port, "--cid", "OTHER", "--name", "Foreign"}));
    BootJob job;
    job.kind = _wifi_list;
    job.FUseVELOR_WIFI = true;
    job.FWifiPassword = QStringLiteral("IB-M00NGKLRMPEIZM");
    job.FBroadcastIP = QStringLiteral("127.255.255.255");
    job.FModulePort = port.toUShort();
    QStringList list;
    int count = -1;
    TUploadThread w(job);
    connect(&w, &TUploadThread::post, this, [&](int m, const QString &t, qint64 p) {
        // Empty rows are kept here, so the comparison also proves there is no trailing line break.
        if (m == MsgWiFiList)
            list = t.split(QStringLiteral("\r\n"));
        if (m == MsgActionStatus)
            count = int(p);
    });
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.isFinished(), 15000);
    // The count may be delivered after the thread has finished, so it is polled as well.
    QTRY_COMPARE(count, 2);
    QCOMPARE(list, (QStringList{QStringLiteral("127.0.0.12,%1,UDP,server,115200,:E1S2P3:,Twelve").arg(twelve.dataPort),
                                QStringLiteral("127.0.0.9,%1,UDP,Server,115200,:V1E2L3:,Nine").arg(nine.dataPort)}));
}

void TstWiFiSim::uploadThroughAModule()
{
    const QString elf = TestEnv::home() + QStringLiteral("/app.elf"), hex = TestEnv::home() + QStringLiteral("/app.hex");
    // A non-empty result is the build's error text.
    const QByteArray err = buildApp(QStringLiteral("atmega328p"), 0x7800, elf, hex);
    QVERIFY2(err.isEmpty(), err.constData());

    SimTarget sim;
    // The simulated chip starts with only the bootloader. The module program bridges its UART to
    // UDP and writes each progress display command it receives to the log.
    QVERIFY2(sim.start(QStringLiteral("atmega328p"), {SimTarget::bootHex(QStringLiteral("atmega328p"))}, false),
             qPrintable(sim.error()));
    const quint16 port = freeUdpPort();
    const QString log = TestEnv::home() + QStringLiteral("/progbar.log");
    SimModule module;
    QVERIFY(module.start({"--ip", "127.0.0.9", "--port", QString::number(port), "--kind", "esp", "--uart", sim.port(),
                          "--log", log}));

    TTvBootload client;
    BootEvents ev;
    ev.attach(client);
    // The client's own connection probe and progress display commands, on this module port.
    client.ModulePort = port;
    client.UseVELOR_WIFI = true;
    client.LocalIP = QStringLiteral("127.0.0.1");
    client.SetRemoteIP(QStringLiteral("127.0.0.9"));
    client.SetRemotePort(QString::number(module.dataPort));
    client.SetWiFiActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(client.WiFiActive(), 10000);

    QVERIFY(client.ReadHexFromFile(hex));
    client.UploadHEX();
    QVERIFY(ev.waitEnd(60000));
    QCOMPARE(ev.endStatus, 0);
    QCOMPARE(ev.uploadOK, 1);
    QVERIFY(!ev.progress.isEmpty());

    QFile f(hex);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray program = HexImage::decode(f.readAll()).bytes;
    // The flash must begin with the program's bytes; anything past them is not compared.
    QCOMPARE(sim.stopAndReadFlash().left(program.size()), program);

    // The client sends them all from one socket, so the module logs them in the order sent.
    QStringList expected{QStringLiteral("AT+PROGBARTITLE=Torvane,erase,FLASH")};
    // After the erase title comes one progress command per progress event, in the order the events
    // arrived.
    for (int p : qAsConst(ev.progress))
        expected << QStringLiteral("AT+PROGBARPR=%1,1").arg(p);
    QStringList logged;
    QTRY_VERIFY_WITH_TIMEOUT((logged = QString::fromLatin1(TestEnv::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                              logged.size() >= expected.size()),
                             5000);
    QCOMPARE(logged, expected);
}

TV_TEST_MAIN(TstWiFiSim, QCoreApplication)
#include "tst_wifisim.moc"
