// Uploads through TvBoot over links that lose, repeat, reorder and damage: a bad network (a
// proxy with a fixed seed) between the client and a simulated chip on UDP, and a flash cell
// that does not keep what is written. An upload that reports success must have put the image
// into the flash byte for byte; the flash is read from the simulation, not taken from the client.
#include "AppBuild.h"
#include "BootEvents.h"
#include "HexImage.h"
#include "SimModule.h"
#include "SimTarget.h"
#include "TTvBootload.h"
#include "TestEnv.h"

#include <QCoreApplication>

namespace {
constexpr int BootStart = 0x7800;

struct Outcome {
    bool reportedOk = false;
    bool flashMatches = false;
    QString lastStatus;
    int lastCode = 0;
    QString difference; // where and how the flash differs, when it does
};

// One upload of `image` to a fresh simulated ATmega328P with TvBoot, through a proxy with
// `proxyArgs`; the flash is read back from the simulation afterwards.
Outcome uploadThrough(const QByteArray &image, const QStringList &proxyArgs)
{
    Outcome o;
    SimTarget sim;
    if (!sim.start(QStringLiteral("atmega328p"), {SimTarget::bootHex(QStringLiteral("atmega328p"))}, true)) {
        o.lastStatus = sim.error();
        return o;
    }
    LossyProxy proxy;
    if (!proxy.start(QStringList{"--listen", "127.0.0.5", "--to", QStringLiteral("127.0.0.1:%1").arg(sim.udpPort())} + proxyArgs)) {
        o.lastStatus = QStringLiteral("the proxy did not start");
        return o;
    }
    TTvBootload client;
    BootEvents ev;
    ev.attach(client);
    connectOverUdp(client, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.5"), QString::number(proxy.port()));
    if (!QTest::qWaitFor([&client] { return client.WiFiActive(); }, 5000)) {
        o.lastStatus = QStringLiteral("the module did not connect");
        return o;
    }
    client.WsadBIN = image;
    client.WsadLength = image.size();
    client.UploadBIN();
    if (!ev.waitEnd(120000)) {
        o.lastStatus = QStringLiteral("no end");
        return o;
    }
    o.reportedOk = ev.endStatus == 0 && ev.uploadOK == 1;
    o.lastStatus = ev.lastStatus();
    o.lastCode = ev.lastCode();
    // Failed and successful uploads alike announce themselves once, and success only once.
    if (ev.uploadOK > 1)
        o.reportedOk = false;
    const QByteArray flash = sim.stopAndReadFlash();
    o.flashMatches = flash.left(image.size()) == image;
    if (!o.flashMatches) {
        int at = 0;
        while (at < image.size() && at < flash.size() && flash[at] == image[at])
            ++at;
        o.difference = QStringLiteral("the flash differs from byte %1 (%2 instead of %3); events: %4")
                           .arg(at)
                           .arg(QString::fromLatin1(flash.mid(at, 8).toHex()), QString::fromLatin1(image.mid(at, 8).toHex()),
                                ev.log.join(QStringLiteral("; ")));
    }
    return o;
}

// The test program followed by data that differs on every page, so that a page written in the
// wrong place shows.
QByteArray imageOf(const QByteArray &program, int size, quint32 seed)
{
    return program + TestEnv::randomBytes(size - int(program.size()), seed);
}
} // namespace

class TestBootloadLossy : public QObject
{
    Q_OBJECT
    QByteArray m_program;

private Q_SLOTS:
    void initTestCase()
    {
        const QString elf = TestEnv::home() + QStringLiteral("/app.elf"), hex = TestEnv::home() + QStringLiteral("/app.hex");
        const QByteArray err = buildApp(QStringLiteral("atmega328p"), BootStart, elf, hex);
        QVERIFY2(err.isEmpty(), err.constData());
        m_program = HexImage::decode(TestEnv::readFile(hex)).bytes;
        QVERIFY(!m_program.isEmpty());
    }

    // One datagram in a hundred lost, each way: the pages that got no answer go again.
    void lossyLinkLandsWhole()
    {
        const QByteArray image = imageOf(m_program, 28 * 1024, 28);
        int landed = 0;
        QStringList failures;
        for (int seed = 1; seed <= 20; ++seed) {
            const Outcome o = uploadThrough(image, {"--loss", "0.01", "--seed", QString::number(seed)});
            if (o.reportedOk) {
                QVERIFY2(o.flashMatches, qPrintable(QStringLiteral("seed %1: success reported, but %2").arg(seed).arg(o.difference)));
                ++landed;
            } else {
                failures << QStringLiteral("seed %1: %2").arg(seed).arg(o.lastStatus);
            }
        }
        QVERIFY2(landed >= 19, qPrintable(failures.join(QLatin1Char('\n'))));
    }

    // Whatever the link does to the datagrams, success is never reported over a flash that
    // differs from the image.
    void damagedLinksNeverFakeSuccess_data()
    {
        QTest::addColumn<QStringList>("proxyArgs");
        const QList<QPair<const char *, QStringList>> kinds{
            {"repeated datagrams", {"--dup", "0.1"}},
            {"reordered datagrams", {"--reorder", "0.1"}},
            {"damaged datagrams", {"--corrupt", "0.05"}},
            {"all of it and losses", {"--dup", "0.05", "--reorder", "0.05", "--corrupt", "0.03", "--loss", "0.03"}},
        };
        for (const auto &k : kinds)
            for (int seed = 1; seed <= 25; ++seed)
                QTest::newRow(qPrintable(QStringLiteral("%1, seed %2").arg(QLatin1String(k.first)).arg(seed)))
                    << (k.second + QStringList{"--seed", QString::number(seed)});
    }
    void damagedLinksNeverFakeSuccess()
    {
        QFETCH(QStringList, proxyArgs);
        const QByteArray image = imageOf(m_program, 4 * 1024, 4);
        const Outcome o = uploadThrough(image, proxyArgs);
        if (o.reportedOk)
            QVERIFY2(o.flashMatches, qPrintable(QStringLiteral("success reported, but ") + o.difference));
        else
            QVERIFY2(o.lastCode != 0, qPrintable(o.lastStatus)); // a failure says what it is
    }

    // A flash cell that does not keep what is written: TvBoot reads the page back and the
    // upload fails as a verification failure naming the page, never with success.
    void brokenFlashCellFailsVerification()
    {
        const QByteArray image = imageOf(m_program, 2048, 2);
        int stuck = 3 * 128;
        while (!(quint8(image[stuck]) & 1))
            ++stuck;
        SimTarget sim;
        QVERIFY2(sim.start(QStringLiteral("atmega328p"), {SimTarget::bootHex(QStringLiteral("atmega328p"))}, false,
                           {"--stuck-bit", QStringLiteral("%1:1").arg(stuck)}),
                 qPrintable(sim.error()));
        TTvBootload client;
        BootEvents ev;
        ev.attach(client);
        client.ComPort = sim.port();
        client.Baudrate = QStringLiteral("115200");
        client.WsadBIN = image;
        client.UploadBIN();
        QVERIFY(ev.waitEnd(60000));
        QCOMPARE(ev.uploadOK, 0);
        QCOMPARE(ev.endStatus, -1);
        QCOMPARE(ev.lastCode(), int(StatusVerifyFailed));
        QCOMPARE(ev.lastStatus(), QStringLiteral("Verify failed: the flash does not hold what was written at page %1 of 16")
                                      .arg(stuck / 128 + 1));
    }
};

TV_TEST_MAIN(TestBootloadLossy, QCoreApplication)
#include "tst_bootload_lossy.moc"
