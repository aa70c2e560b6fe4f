/*
 * Runs the module search thread against fake modules bound to loopback addresses and checks what
 * it posts. Each module answers a broadcast discovery and is then probed for its settings. The
 * merged rows come in one list message, and their count comes in a separate action status message.
 * Other tests cover malformed and spoofed answers, the connection probe on its own, the row merge
 * helper, a client that changes its chosen module during a probe, a bootloader framing header, and
 * a broadcast setting that is no IPv4 address. The tests share only the helpers in the anonymous
 * namespace, and each picks a free UDP port.
 */
#include "BootTypes.h"
#include "FakeModule.h"
#include "TCheckWiFi.h"
#include "TTvBootload.h"
#include "TUploadThread.h"
#include "TestEnv.h"
#include "WiFiModules.h"

#include <QCoreApplication>

#include <atomic>
#include <memory>

namespace {

// One post from the thread: message kind, text and numeric parameter, kept by value.
struct Report {
    int message;
    QString text;
    qint64 param;
};

// Runs one module search against modules on loopback: the discovery goes to the loopback
// broadcast address only.
void runSearch(quint16 port, QList<Report> *out, int timeoutMs = 15000)
{
    BootJob job;
    job.kind = _wifi_list;
    job.FUseVELOR_WIFI = true;
    job.FWifiPassword = QStringLiteral("IB-M00NGKLRMPEIZM");
    // The loopback broadcast address reaches the fake modules on 127.0.0.x without leaving the
    // host.
    job.FBroadcastIP = QStringLiteral("127.255.255.255");
    job.FModulePort = port;
    QList<Report> &reports = *out;
    TUploadThread w(job);
    // The context object is the thread object, which lives in the test's thread, so posts from the
    // running thread are queued and appended there without locking.
    QObject::connect(&w, &TUploadThread::post, &w,
                     [&reports](int m, const QString &t, qint64 p) { reports.append({m, t, p}); });
    w.start();
    // QTRY spins the event loop while polling, so queued posts are delivered during the wait.
    QTRY_VERIFY_WITH_TIMEOUT(w.isFinished(), timeoutMs);
    // One more pass delivers posts queued just before the thread finished.
    QCoreApplication::processEvents();
}

// Takes the text of the last list message, split into rows with empty ones dropped, and the
// parameter of the last action status message as the count. The count stays -999 when no such
// message was posted.
QStringList listOf(const QList<Report> &reports, int *status)
{
    QStringList list;
    *status = -999;
    for (const Report &r : reports) {
        if (r.message == MsgWiFiList)
            list = r.text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (r.message == MsgActionStatus)
            *status = int(r.param);
    }
    return list;
}

} // namespace

class TstWiFiList : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void modulesListedInAddressOrder();
    void noModuleTimesOut();
    void slowBridgeBesideFastEsp();
    void oneHostUnderManySpellings();
    void badAnswers_data();
    void badAnswers();
    void connectionProbe_data();
    void connectionProbe();
    void moduleLine_data();
    void moduleLine();
    void choiceChangedWhileProbing();
    void quorvixHeader_data();
    void quorvixHeader();
    void broadcastSetting_data();
    void broadcastSetting();
};

void TstWiFiList::modulesListedInAddressOrder()
{
    // All modules share this port and differ only in loopback address.
    const quint16 port = freeUdpPort();
    FakeModule nine, twelve, other;
    nine.ip = QStringLiteral("127.0.0.9");
    nine.name = QStringLiteral("Nine");
    nine.discoveryRepeats = 3; // still one module
    twelve.ip = QStringLiteral("127.0.0.12");
    twelve.kind = FakeModule::Esp;
    twelve.name = QStringLiteral("Twelve");
    other.ip = QStringLiteral("127.0.0.7");
    other.name = QStringLiteral("Foreign");
    // A module with a different customer id must be left out of the list.
    other.customerId = QStringLiteral("OTHER");
    for (FakeModule *m : {&nine, &twelve, &other}) {
        m->port = port;
        QVERIFY(m->start());
    }
    int status = 0;
    QList<Report> reports;
    runSearch(port, &reports);
    // A QTRY failure inside runSearch only marks the test failed, so the test stops here rather
    // than reading partial reports.
    QVERIFY(!QTest::currentTestFailed());
    const QStringList list = listOf(reports, &status);
    QCOMPARE(list, (QStringList{"127.0.0.12,8899,UDP,server,115200,:E1S2P3:,Twelve",
                                "127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,Nine"}));
    // The count is two, because the foreign module is excluded.
    QCOMPARE(status, 2);
    // Parsing each row back recovers its kind and fields.
    const TWIFIitem esp = WiFiModules::itemFromLine(list[0]);
    QVERIFY(esp.isESP);
    QCOMPARE(esp.Name, QStringLiteral("Twelve"));
    const TWIFIitem bridge = WiFiModules::itemFromLine(list[1]);
    QVERIFY(!bridge.isESP);
    QCOMPARE(bridge.IP, QStringLiteral("127.0.0.9"));
    QCOMPARE(bridge.Port, QStringLiteral("8899"));
    QCOMPARE(bridge.Baudrate, QStringLiteral("115200"));
}

void TstWiFiList::noModuleTimesOut()
{
    QList<Report> reports;
    runSearch(freeUdpPort(), &reports);
    QVERIFY(!QTest::currentTestFailed());
    // With no answer the only post is a general status naming the timeout; no list and no count
    // are sent.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].message, int(MsgStatus));
    QCOMPARE(reports[0].text, QStringLiteral("Get WiFi modules list - Timeout"));
    QCOMPARE(reports[0].param, qint64(StatusGeneral));
}

// Each probe waits for its own module only: a bridge that answers every command 0.35 s late
// still finishes inside the search, and the fast module beside it is listed too.
void TstWiFiList::slowBridgeBesideFastEsp()
{
    const quint16 port = freeUdpPort();
    FakeModule slow, fast;
    slow.ip = QStringLiteral("127.0.0.9");
    slow.name = QStringLiteral("Slow");
    slow.answerDelayMs = 350;
    fast.ip = QStringLiteral("127.0.0.12");
    fast.kind = FakeModule::Esp;
    fast.name = QStringLiteral("Fast");
    for (FakeModule *m : {&slow, &fast}) {
        m->port = port;
        QVERIFY(m->start());
    }
    QList<Report> reports;
    runSearch(port, &reports);
    QVERIFY(!QTest::currentTestFailed());
    int status = 0;
    QCOMPARE(listOf(reports, &status), (QStringList{"127.0.0.12,8899,UDP,server,115200,:E1S2P3:,Fast",
                                                    "127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,Slow"}));
    QCOMPARE(status, 2);

    // A module still being probed when the search ends is left out; the others stay listed.
    slow.answerDelayMs = 900;
    reports.clear();
    runSearch(port, &reports);
    QVERIFY(!QTest::currentTestFailed());
    QCOMPARE(listOf(reports, &status), QStringList{"127.0.0.12,8899,UDP,server,115200,:E1S2P3:,Fast"});
    // The count follows the rows actually listed, here one.
    QCOMPARE(status, 1);
}

// One host that names itself in several spellings is one row and one probe.
void TstWiFiList::oneHostUnderManySpellings()
{
    FakeModule m;
    m.ip = QStringLiteral("127.0.0.9");
    m.port = freeUdpPort();
    m.name = QStringLiteral("Nine");
    // All six answers come from the one host; whichever spellings are accepted, it must be probed
    // once and listed once.
    m.discoveryVariants = {" 127.0.0.9,MAC,Nine", "127.0.0.9 ,MAC,Nine", "127.0.0.\f9,MAC,Nine", "0x7f.0.0.9,MAC,Nine",
                           "2130706441,MAC,Nine", QByteArray("127.0.0.9\0 10.0.0.99,MAC,Nine", 29)};
    int probes = 0;
    // Counts the probes that reach this module.
    m.onProbeHello = [&probes](const QHostAddress &, quint16) { ++probes; };
    QVERIFY(m.start());
    QList<Report> reports;
    runSearch(m.port, &reports);
    QVERIFY(!QTest::currentTestFailed());
    int status = 0;
    QCOMPARE(listOf(reports, &status), QStringList{"127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,Nine"});
    QCOMPARE(probes, 1);
}

// Each row sets the module's discovery answer (empty keeps the default), its kind, the settings an
// ESP reports, a delay before its probe's first answer, and the answer set in cidAnswer. An
// expected list of just "timeout" means the search ends with no list.
void TstWiFiList::badAnswers_data()
{
    QTest::addColumn<QByteArray>("discovery");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("espInfo");
    QTest::addColumn<int>("helloDelay");
    QTest::addColumn<QByteArray>("cidAnswer");
    QTest::addColumn<QStringList>("expected"); // "timeout" for no list at all
    // The settings the fake ESP reports unless a row changes them.
    const QString dflt = QStringLiteral("8899,UDP,server,115200,");
    const int B = FakeModule::Bridge, E = FakeModule::Esp;
    QTest::newRow("address only, no name") << QByteArray("127.0.0.9") << B << dflt << 0 << QByteArray()
                                           << QStringList{"127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,"};
    QTest::newRow("extra commas") << QByteArray("127.0.0.9,MAC,Nine,x,y") << B << dflt << 0 << QByteArray()
                                  << QStringList{"127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,Nine"};
    QTest::newRow("name outside ASCII") << QByteArray("127.0.0.9,MAC,\xc5\xbc") << B << dflt << 0 << QByteArray()
                                        << QStringList{QStringLiteral("127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,\u00c5\u00bc")};
    // A name close to the datagram size limit is kept whole.
    QTest::newRow("64 KiB answer") << QByteArray("127.0.0.9,MAC,") + QByteArray(65000, 'N') << B << dflt << 0 << QByteArray()
                                   << QStringList{QStringLiteral("127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,") + QString(65000, QLatin1Char('N'))};
    // An answer claiming an address other than its sender's is dropped, so nothing is found.
    QTest::newRow("another address claimed") << QByteArray("127.0.0.66,MAC,Evil") << B << dflt << 0 << QByteArray()
                                             << QStringList{"timeout"};
    QTest::newRow("empty answer") << QByteArray("") << B << dflt << 0 << QByteArray() << QStringList{"timeout"};
    // The address is one dotted IPv4 address or nothing: other spellings of it are refused.
    QTest::newRow("blank before the address") << QByteArray(" 127.0.0.9,MAC,Nine") << B << dflt << 0 << QByteArray()
                                              << QStringList{"127.0.0.9,8899,UDP,Server,115200,:V1E2L3:,Nine"};
    QTest::newRow("form feed inside the address") << QByteArray("127.0.0.\f9,MAC,Nine") << B << dflt << 0 << QByteArray()
                                                  << QStringList{"timeout"};
    QTest::newRow("hexadecimal and octal parts") << QByteArray("0x7f.00.0.9,MAC,Nine") << B << dflt << 0 << QByteArray()
                                                 << QStringList{"timeout"};
    QTest::newRow("one 32-bit number") << QByteArray("2130706441,MAC,Nine") << B << dflt << 0 << QByteArray()
                                       << QStringList{"timeout"};
    QTest::newRow("a second address after a NUL") << QByteArray("127.0.0.9\0 10.0.0.99,MAC,Nine", 29) << B << dflt << 0
                                                  << QByteArray() << QStringList{"timeout"};
    // A bridge that answers with an error, or too late, is found but not listed: the list is empty
    // and the count is zero.
    QTest::newRow("bridge answers +ERR") << QByteArray() << B << dflt << 0 << QByteArray("+ERR=-1\r\n") << QStringList{};
    QTest::newRow("bridge answers late") << QByteArray() << B << dflt << 2500 << QByteArray() << QStringList{};
    // The list travels as lines: a line break a module sends must not make a second module.
    QTest::newRow("line break in an ESP answer")
        << QByteArray() << E << "8899,UDP,server,115200,\r\n10.0.0.1,8899,UDP,Server,115200,:V1E2L3:,Ghost" << 0 << QByteArray()
        << QStringList{"127.0.0.9,8899,UDP,server,115200,  10.0.0.1,8899,UDP,Server,115200,:V1E2L3:,Ghost:E1S2P3:,Module"};
    // Too few ESP fields are not padded, so the marker and name move left.
    QTest::newRow("ESP with fewer fields shifts the columns")
        << QByteArray() << E << "8899,UDP," << 0 << QByteArray() << QStringList{"127.0.0.9,8899,UDP,:E1S2P3:,Module"};
}

void TstWiFiList::badAnswers()
{
    QFETCH(QByteArray, discovery);
    QFETCH(int, kind);
    QFETCH(QString, espInfo);
    QFETCH(int, helloDelay);
    QFETCH(QByteArray, cidAnswer);
    QFETCH(QStringList, expected);
    FakeModule m;
    m.ip = QStringLiteral("127.0.0.9");
    m.port = freeUdpPort();
    m.kind = FakeModule::Kind(kind);
    m.espInfo = espInfo;
    m.discoveryOverride = discovery;
    m.helloDelayMs = helloDelay;
    m.cidAnswer = cidAnswer;
    QVERIFY(m.start());
    QList<Report> reports;
    runSearch(m.port, &reports);
    QVERIFY(!QTest::currentTestFailed());
    // A timeout posts a single message, so there is no count to compare.
    if (expected == QStringList{"timeout"}) {
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].text, QStringLiteral("Get WiFi modules list - Timeout"));
        return;
    }
    int status = -1;
    QCOMPARE(listOf(reports, &status), expected);
    // The count equals the number of rows, zero for a module that was found but not listed.
    QCOMPARE(status, int(expected.size()));
}

// result is the probe's second report, which always follows a first report of 3. isESP is -1 when
// the kind callback never runs, else 1 for ESP and 0 for a bridge.
void TstWiFiList::connectionProbe_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("moduleThere");
    QTest::addColumn<bool>("forgedFromElsewhere");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("isESP");
    QTest::newRow("serial bridge") << int(FakeModule::Bridge) << true << false << 1 << 0;
    QTest::newRow("ESP module") << int(FakeModule::Esp) << true << false << 1 << 1;
    QTest::newRow("module gone") << int(FakeModule::Bridge) << false << false << 0 << -1;
    QTest::newRow("answer from another address") << int(FakeModule::Bridge) << true << true << 0 << -1;
}

void TstWiFiList::connectionProbe()
{
    QFETCH(int, kind);
    QFETCH(bool, moduleThere);
    QFETCH(bool, forgedFromElsewhere);
    QFETCH(int, result);
    QFETCH(int, isESP);
    const quint16 port = freeUdpPort();
    FakeModule m, forger;
    m.ip = QStringLiteral("127.0.0.9");
    m.port = port;
    m.kind = FakeModule::Kind(kind);
    forger.ip = QStringLiteral("127.0.0.66");
    forger.port = port;
    if (forgedFromElsewhere) {
        // The module stays silent; a host beside it answers the probe in its place.
        m.answersProbe = false;
        // When the probe reaches the silent module, the forger answers the probe's own address and
        // port with a reply naming the module's address.
        m.onProbeHello = [&forger](const QHostAddress &to, quint16 toPort) {
            forger.own.writeDatagram("127.0.0.9,MAC,Fake:ext#info:8899,UDP,server,115200,", to, toPort);
        };
        QVERIFY(forger.start());
    }
    if (moduleThere)
        QVERIFY(m.start());
    // Shared ownership keeps the results alive for callbacks that run after the test returns; the
    // mutex and the atomic cover callbacks on another thread.
    auto reports = std::make_shared<QList<int>>();
    auto kindSeen = std::make_shared<std::atomic<int>>(-1);
    auto mutex = std::make_shared<QMutex>();
    TCheckWiFi::startConnectionProbe(
        m.ip, QString::number(port), QStringLiteral("IB-M00NGKLRMPEIZM"), QStringLiteral("TRVNE"),
        [reports, mutex](int r) {
            QMutexLocker l(mutex.get());
            reports->append(r);
        },
        [kindSeen](bool esp) { *kindSeen = esp ? 1 : 0; });
    // The comma expression holds the lock only for the size check.
    QTRY_VERIFY_WITH_TIMEOUT((QMutexLocker(mutex.get()), reports->size() == 2), 15000);
    QMutexLocker l(mutex.get());
    QCOMPARE(*reports, (QList<int>{3, result}));
    // A failed probe never reports a kind.
    QCOMPARE(int(*kindSeen), isESP);
}

// mergeLine inserts the probe's settings after the first field of the discovery row. A probe
// result of error replaces the whole row, and a row with no comma gets the settings appended.
void TstWiFiList::moduleLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("merged");
    QTest::newRow("probe part after the address") << "10.0.0.5,Name" << "8899,TCP,Server,9600,:V1E2L3:,"
                                                  << "10.0.0.5,8899,TCP,Server,9600,:V1E2L3:,Name";
    QTest::newRow("failed probe") << "10.0.0.5,Name" << "error" << "error";
    QTest::newRow("line without a comma") << "10.0.0.5" << "1,2,3,4,:E1S2P3:," << "10.0.0.5,1,2,3,4,:E1S2P3:,";
}

void TstWiFiList::moduleLine()
{
    QFETCH(QString, line);
    QFETCH(QString, probe);
    QFETCH(QString, merged);
    QCOMPARE(WiFiModules::mergeLine(line, probe), merged);
}

// The user chooses a module that stays silent and, before its probe gives up, another one: the
// late failure about the first must neither drop nor discolour the connection to the second.
void TstWiFiList::choiceChangedWhileProbing()
{
    const quint16 port = freeUdpPort();
    FakeModule silent, other;
    silent.ip = QStringLiteral("127.0.0.9");
    // This module ignores probes, so its probe can only end in failure.
    silent.answersProbe = false;
    other.ip = QStringLiteral("127.0.0.12");
    other.kind = FakeModule::Esp;
    for (FakeModule *m : {&silent, &other}) {
        m->port = port;
        QVERIFY(m->start());
    }
    TTvBootload client;
    client.ModulePort = port;
    QList<bool> connects;
    QStringList statuses;
    client.OnWiFiConnect = [&connects](bool ok) { connects << ok; };
    client.OnStatus = [&statuses](const QString &d, int) { statuses << d; };
    client.SetRemoteIP(silent.ip);
    client.SetRemotePort(QStringLiteral("8899"));
    // Starting and at once stopping leaves the first module's probe running in the background.
    client.SetWiFiActive(true);
    client.SetWiFiActive(false);
    client.SetRemoteIP(other.ip);
    client.SetWiFiActive(true);
    QTRY_VERIFY_WITH_TIMEOUT(client.WiFiActive(), 10000);
    // The kind comes from the second module's probe.
    QVERIFY(client.IsESP8266);
    QTest::qWait(2600); // the silent module's probe has given up by now
    QVERIFY(client.WiFiActive());
    // Only the successful connect is reported; the first probe's late failure is dropped.
    QCOMPARE(connects, QList<bool>{true});
    QVERIFY2(!statuses.contains(QStringLiteral("WIFI Connection problem")), qPrintable(statuses.join(QLatin1Char('|'))));
}

// The "Quorvix" board's framing ends in a no-break space that its bootloader's reply must hold;
// the marker survives the header's parsing and the reply's trimming wherever it stands.
void TstWiFiList::quorvixHeader_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("chip"); // empty: the reply was not taken as the board's
    // U+00A0, the no-break space.
    const QString nbsp(QChar(0x00A0));
    QTest::newRow("marker at the end") << "*128,0x7800,ATmega1284P,16000000,1.0," + nbsp << "ATmega1284P";
    QTest::newRow("marker at the start") << nbsp + "*128,0x7800,ATmega1284P,16000000,1.0" << "ATmega1284P";
    // Without the marker the reply is not taken as the board's, and the chip stays empty.
    QTest::newRow("marker missing: not that board") << "*128,0x7800,ATmega1284P,16000000,1.0" << "";
}

void TstWiFiList::quorvixHeader()
{
    QFETCH(QString, reply);
    QFETCH(QString, chip);
    // From this header the first field becomes hinfo and the last becomes hhidden; 256 and 0x1FC00
    // become the page size and boot section address.
    const BootFraming f = BootFraming::fromOwnerHeader(QStringLiteral("!,*,&,256,0x1FC00,") + QChar(0x00A0));
    QCOMPARE(f.hinfo, QStringLiteral("!"));
    QCOMPARE(f.hhidden, QString(QChar(0x00A0)));
    TBLSINFO info;
    int page = -1;
    // handleReply fills info and page from the reply, read through the framing.
    BootReply::handleReply(reply, f, &info, &page);
    // Page and boot section come from the header either way.
    QCOMPARE(page, 256);
    QCOMPARE(info.BLSAddress, QStringLiteral("0x1FC00"));
    QCOMPARE(info.Microcontroller, chip);
}

// The broadcast address is a setting: one that is no IPv4 address is named, not waited on until
// the search times out.
void TstWiFiList::broadcastSetting_data()
{
    QTest::addColumn<QString>("broadcast");
    QTest::newRow("a name") << "everyone";
    QTest::newRow("IPv6") << "ff02::1";
    QTest::newRow("blank") << "  ";
}

void TstWiFiList::broadcastSetting()
{
    QFETCH(QString, broadcast);
    BootJob job;
    job.kind = _wifi_list;
    job.FUseVELOR_WIFI = true;
    job.FWifiPassword = QStringLiteral("IB-M00NGKLRMPEIZM");
    // Each value is rejected before the search starts waiting for answers.
    job.FBroadcastIP = broadcast;
    job.FModulePort = freeUdpPort();
    QList<Report> reports;
    TUploadThread w(job);
    QObject::connect(&w, &TUploadThread::post, &w, [&reports](int m, const QString &t, qint64 p) { reports.append({m, t, p}); });
    w.start();
    QTRY_VERIFY_WITH_TIMEOUT(w.isFinished(), 15000);
    QCoreApplication::processEvents();
    // The only post names the value in quotes as a general status, rather than a timeout at the
    // end of the search.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].text, QStringLiteral("WiFi broadcast address is not an IPv4 address: \"") + broadcast + QLatin1Char('"'));
    QCOMPARE(reports[0].param, qint64(StatusGeneral));
}

TV_TEST_MAIN(TstWiFiList, QCoreApplication)
#include "tst_wifilist.moc"
