// The bootloader client against TvBoot running in a simulated chip: over a pseudo-terminal and
// over UDP, with a program built by the real avr-gcc.
#include "AppBuild.h"
#include "BootEvents.h"
#include "BootTransport.h"
#include "HexImage.h"
#include "SimTarget.h"
#include "TTvBootload.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

namespace {
// A chip under test: its MCU name, its flash page size in bytes, and the byte address where
// TvBoot's boot section starts. compareFlash expects the program to end below that address.
struct Chip {
    QString mcu;
    int page;
    int boot;
};
// The tests pick chips by index: 0 is the ATmega328P with 128-byte pages and 1 is the ATmega644
// with 256-byte pages. The data rows and the chip == 0 branch rely on this order.
const Chip Chips[] = {{"atmega328p", 128, 0x7800}, {"atmega644", 256, 0xF800}};
} // namespace

class TestBootloadSim : public QObject
{
    Q_OBJECT
    QHash<QString, QString> appHex; // mcu -> HEX file built by avr-gcc

    // Decodes the HEX built for `mcu` in initTestCase into the flat program bytes that the flash
    // is compared with.
    QByteArray image(const QString &mcu) const
    {
        QFile f(appHex.value(mcu));
        f.open(QIODevice::ReadOnly);
        return HexImage::decode(f.readAll()).bytes;
    }

    // The flash after an upload: the program, 0xFF up to the boot section, TvBoot untouched.
    void compareFlash(const QByteArray &flash, const QByteArray &program, const Chip &chip)
    {
        // The flash must reach past the boot address, or the boot-section comparison below would
        // compare empty ranges.
        QVERIFY(flash.size() > chip.boot);
        QCOMPARE(flash.left(program.size()), program);
        // Every byte from the end of the program up to the boot address must still be erased. For
        // example, a 1000-byte program on the 328P leaves 0x7800 - 1000 = 29720 bytes that must
        // all be 0xFF.
        QCOMPARE(flash.mid(program.size(), chip.boot - program.size()), QByteArray(chip.boot - program.size(), char(0xFF)));
        QFile boot(SimTarget::bootHex(chip.mcu));
        QVERIFY(boot.open(QIODevice::ReadOnly));
        const QByteArray tvboot = HexImage::decode(boot.readAll()).bytes;
        // The boot HEX decodes to bytes counted from address 0. Only its part from the boot
        // address on is compared, against the same span of the flash.
        QCOMPARE(flash.left(tvboot.size()).mid(chip.boot), tvboot.mid(chip.boot));
    }

private Q_SLOTS:
    // Builds the test program with avr-gcc once per chip, passing that chip's boot address, and
    // records each HEX path under its MCU name for the tests.
    void initTestCase()
    {
        for (const Chip &c : Chips) {
            const QString elf = TestEnv::home() + QStringLiteral("/app_") + c.mcu + QStringLiteral(".elf");
            const QString hex = TestEnv::home() + QStringLiteral("/app_") + c.mcu + QStringLiteral(".hex");
            const QByteArray err = buildApp(c.mcu, c.boot, elf, hex);
            QVERIFY2(err.isEmpty(), err.constData());
            appHex.insert(c.mcu, hex);
        }
    }

    void checkReportsTheChip()
    {
        SimTarget sim;
        // Only TvBoot is loaded, so the chip stays in the bootloader. The serial tests start with
        // false and talk over sim.port(); the UDP test passes true and uses udpPort().
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        TTvBootload client;
        BootEvents ev;
        ev.attach(client);
        client.ComPort = sim.port();
        client.Baudrate = QStringLiteral("115200");
        client.CheckBLS();
        QVERIFY(ev.waitEnd(15000));
        QCOMPARE(ev.endAction, _check_bls);
        QCOMPARE(ev.endStatus, 0);
        // The check must yield exactly one info record, and its fields must match what TvBoot
        // reports for this chip.
        QCOMPARE(ev.infos.size(), 1);
        QCOMPARE(ev.infos[0].PageSize, 128);
        QCOMPARE(ev.infos[0].BLSAddress, QStringLiteral("0x7800"));
        QCOMPARE(ev.infos[0].Microcontroller, QStringLiteral("ATmega328P"));
        QCOMPARE(ev.infos[0].F_CPU, QStringLiteral("16000000"));
        QCOMPARE(ev.infos[0].BLSVer, QStringLiteral("2.0"));
    }

    void serialUploadWritesTheProgram_data()
    {
        QTest::addColumn<int>("chip");
        QTest::newRow("ATmega328P, page 128") << 0;
        QTest::newRow("ATmega644, page 256") << 1;
    }
    void serialUploadWritesTheProgram()
    {
        QFETCH(int, chip);
        const Chip &c = Chips[chip];
        SimTarget sim;
        QVERIFY2(sim.start(c.mcu, {SimTarget::bootHex(c.mcu)}, false), qPrintable(sim.error()));
        TTvBootload client;
        BootEvents ev;
        ev.attach(client);
        client.ComPort = sim.port();
        client.Baudrate = QStringLiteral("115200");
        // ReadHexFromFile fills WsadLength, which must equal the size of the independently decoded
        // program.
        QVERIFY(client.ReadHexFromFile(appHex.value(c.mcu)));
        const QByteArray program = image(c.mcu);
        // More than two pages ensures the upload really goes through several pages.
        QVERIFY(program.size() > 2 * c.page);
        QCOMPARE(client.WsadLength, program.size());
        client.UploadHEX();
        QVERIFY(ev.waitEnd(30000));
        QCOMPARE(ev.endStatus, 0);
        // Rounds the size up to whole pages. For example, 300 bytes on 128-byte pages gives (300 +
        // 127) / 128 * 128 = 384, so three progress events are expected.
        const int padded = (program.size() + c.page - 1) / c.page * c.page;
        QCOMPARE(ev.log.first(), QStringLiteral("info 2 ") + (chip == 0 ? "ATmega328P" : "ATmega644"));
        // The log must open with info, then start with the padded size, then the erase pair,
        // before any page is written.
        QCOMPARE(ev.log.mid(1, 3), (QStringList{QStringLiteral("start %1").arg(padded), "erase start", "erase end"}));
        QCOMPARE(ev.log.mid(ev.log.size() - 2), (QStringList{"ok", "end 2 0"}));
        QCOMPARE(ev.progress.size(), padded / c.page);
        QCOMPARE(ev.progress.last(), 100);

        if (chip == 0) {
            // The program runs now; a check goes through its soft reset into TvBoot again.
            ev.reset();
            // The record is cleared and attached again so that the counts below cover only the
            // second check.
            ev.attach(client);
            client.CheckBLS();
            QVERIFY(ev.waitEnd(15000));
            QVERIFY2(ev.endStatus == 0, qPrintable(ev.log.join(QLatin1Char('|'))));
            QCOMPARE(ev.infos.size(), 1);
        }
        // The flash is read only after the optional second check, so the check must have left the
        // program intact.
        compareFlash(sim.stopAndReadFlash(), program, c);
    }

    // A page sent without an erase first is refused as a whole: its bytes are data, and a "w"
    // among them must not erase the chip. The bootloader goes on answering afterwards.
    void refusedPageIsReadWhole()
    {
        const Chip &c = Chips[0];
        SimTarget sim;
        // Both TvBoot and the program are in flash beforehand, so an erase triggered by the page
        // bytes would show as a changed program at the end.
        QVERIFY2(sim.start(c.mcu, {SimTarget::bootHex(c.mcu), appHex.value(c.mcu)}, false), qPrintable(sim.error()));
        SerialTransport port;
        QVERIFY(port.open(sim.port(), 115200));
        int b = -1;
        // Waits up to 50 reads of 100 ms each for TvBoot's '?' prompt before sending anything.
        for (int i = 0; i < 50 && b != '?'; ++i)
            b = port.readByte(100);
        QCOMPARE(b, int('?'));
        // A page frame of 0x01 plus 128 'w' bytes, sent with no 'w' command before it.
        QVERIFY(port.send(QByteArray(1, char(0x01)) + QByteArray(c.page, 'w')));
        // What the page brings back in a second, prompts aside: far more than one erase takes, and
        // well inside the three idle seconds after which TvBoot would start the program.
        QByteArray answer;
        const QDeadlineTimer second(1000);
        while (!second.hasExpired()) {
            const int got = port.readByte(int(second.remainingTime()));
            // Any byte other than a prompt counts as part of the answer until the second runs out.
            if (got >= 0 && got != '?')
                answer.append(char(got));
        }
        // Exactly one '!' for the whole page: the 'w' bytes inside it produced no replies of their
        // own.
        QCOMPARE(answer, QByteArray("!"));

        QVERIFY(port.send("ui"));
        QByteArray reply;
        // Collects the info reply up to its closing '*', or until a read times out.
        while (!reply.endsWith('*') && (b = port.readByte(1000)) >= 0)
            reply.append(char(b));
        QVERIFY2(reply.contains("&128,0x7800,ATmega328P,16000000,2.0*"), reply.constData());
        const QByteArray flash = sim.stopAndReadFlash();
        const QByteArray program = image(c.mcu);
        // The program is unchanged, so no erase happened.
        QCOMPARE(flash.left(program.size()), program);
    }

    // A host that knows only the plain commands ('u', 'w', 0x01 pages, 0x00) still uploads
    // through TvBoot; written here by hand, so it shares nothing with the client.
    void plainHostStillUploads()
    {
        const Chip &c = Chips[1];
        SimTarget sim;
        QVERIFY2(sim.start(c.mcu, {SimTarget::bootHex(c.mcu)}, false), qPrintable(sim.error()));
        SerialTransport port;
        QVERIFY(port.open(sim.port(), 115200));
        int b = -1;
        for (int i = 0; i < 50 && b != '?'; ++i)
            b = port.readByte(100);
        QCOMPARE(b, int('?'));
        QVERIFY(port.send("ui"));
        QByteArray reply;
        while (!reply.endsWith('*') && (b = port.readByte(1000)) >= 0)
            reply.append(char(b));
        QVERIFY2(reply.contains("&256,0xF800,ATmega644,16000000,2.0*"), reply.constData());
        const QByteArray program = image(c.mcu);
        // Pads with 0xFF to whole pages, and the outer % page adds nothing to an exact multiple.
        // For example, 1000 bytes on 256-byte pages gets (256 - 232) % 256 = 24 bytes, giving
        // 1024.
        QByteArray padded = program + QByteArray((c.page - program.size() % c.page) % c.page, char(0xFF));
        QVERIFY(port.send("w"));
        // Each '@' asks for the next page, and one more '@' follows the last page. With 1024 bytes
        // that is five '@' replies for four pages.
        for (int at = 0; at <= padded.size(); at += c.page) {
            do
                b = port.readByte(2000);
            while (b == '?');
            QCOMPARE(b, int('@'));
            if (at < padded.size())
                QVERIFY(port.send(QByteArray(1, char(0x01)) + padded.mid(at, c.page)));
        }
        // 0x00 ends the upload after the final '@'.
        QVERIFY(port.send(QByteArray(1, char(0x00))));
        compareFlash(sim.stopAndReadFlash(), program, c);
    }

    void udpUploadWritesTheProgram()
    {
        const Chip &c = Chips[0];
        SimTarget sim;
        QVERIFY2(sim.start(c.mcu, {SimTarget::bootHex(c.mcu)}, true), qPrintable(sim.error()));
        TTvBootload client;
        BootEvents ev;
        ev.attach(client);
        connectOverUdp(client, QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), QString::number(sim.udpPort()));
        // The upload starts only once the client reports the UDP link as active.
        QTRY_VERIFY(client.WiFiActive());
        QVERIFY(client.ReadHexFromFile(appHex.value(c.mcu)));
        client.UploadHEX();
        QVERIFY(ev.waitEnd(30000));
        QCOMPARE(ev.endStatus, 0);
        // The success signal must arrive exactly once.
        QCOMPARE(ev.uploadOK, 1);
        compareFlash(sim.stopAndReadFlash(), image(c.mcu), c);
    }
};

TV_TEST_MAIN(TestBootloadSim, QCoreApplication)
#include "tst_bootload_sim.moc"
