// The simulated chip as the product runs it: programs read from real avr-gcc output, the chips
// simavr lacks, the UART both ways, the pins and their timing, the trace and the debugger port.
#include "ElfImage.h"
#include "SimEngine.h"
#include "SimFixtures.h"
#include "SimSession.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

namespace {

// Runs avr-objcopy on the ELF with the given section options and returns the binary it writes next
// to the ELF. On failure it returns the marker text instead of an empty array, so a later
// comparison fails visibly.
QByteArray objcopy(const QString &elf, const QStringList &args)
{
    const QString out = elf + QStringLiteral(".bin");
    // Removes any .bin left by an earlier call so a failed run cannot return stale bytes.
    QFile::remove(out);
    QProcess p;
    p.start(QStringLiteral("avr-objcopy"), QStringList(args) << QStringLiteral("-O") << QStringLiteral("binary") << elf << out);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QByteArray("objcopy failed");
    return TestEnv::readFile(out);
}

// Writes v little-endian at offset at: 0x12345678 becomes the bytes 78 56 34 12. The bytes must
// already exist.
void put32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char(v >> (8 * i));
}

// Reads a little-endian 32-bit value by shifting in bytes from the highest one down; it is the
// inverse of put32.
quint32 get32(const QByteArray &b, int at)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | quint8(b[at + i]);
    return v;
}

// The times (simulated seconds) between the changes of a pin.
QList<double> gaps(const QList<double> &changes)
{
    // For changes {0, 0.25, 0.5} the result is {0.25, 0.25}. With fewer than two changes it is
    // empty.
    QList<double> out;
    for (int i = 1; i < changes.size(); ++i)
        out << changes[i] - changes[i - 1];
    return out;
}

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT
    QString m_dir;
    QString m_hello;
    QString m_blink;

private Q_SLOTS:
    // Builds hello and blink once with the real compiler. Every other test reads m_hello and
    // m_blink, so an empty path stops the whole case here.
    void initTestCase()
    {
        m_dir = TestEnv::freshDir(QStringLiteral("sim"));
        m_hello = SimFixtures::compile(SimFixtures::source(QStringLiteral("hello/main.c")), m_dir + QStringLiteral("/hello"));
        m_blink = SimFixtures::compile(SimFixtures::blinkSource(), m_dir + QStringLiteral("/blink"));
        QVERIFY(!m_hello.isEmpty() && !m_blink.isEmpty());
    }

    // The flash and EEPROM images equal avr-objcopy's, the reference for what a chip receives.
    void elfImageAsObjcopy()
    {
        const QByteArray file = TestEnv::readFile(m_hello);
        const ElfImage::Result r = ElfImage::read(file);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // Drops the sections that are not flash so objcopy's binary holds only what is programmed
        // into flash.
        const QByteArray flash = objcopy(m_hello, {QStringLiteral("-R"), QStringLiteral(".eeprom"), QStringLiteral("-R"), QStringLiteral(".fuse"),
                                                   QStringLiteral("-R"), QStringLiteral(".lock"), QStringLiteral("-R"), QStringLiteral(".signature")});
        QCOMPARE(r.flash.toHex(), flash.toHex());
        // The greeting lives in .data: a loader that missed it would send zeros.
        QVERIFY(r.flash.contains("hello\n"));
        // Moving .eeprom's load address to 0 makes objcopy's output start at EEPROM address 0, the
        // same origin as r.eeprom.
        const QByteArray eeprom = objcopy(m_hello, {QStringLiteral("-j"), QStringLiteral(".eeprom"), QStringLiteral("--change-section-lma"),
                                                    QStringLiteral(".eeprom=0")});
        QCOMPARE(r.eeprom.toHex(), eeprom.toHex());
        QCOMPARE(r.eeprom.left(4), QByteArray("\x01\x02\x03\x04", 4));
    }

    // Each row damages one field of the good hello ELF. The offsets follow the ELF32 layout:
    // e_phoff at 28, e_phnum at 44–45, and in the first program header p_offset at +4, p_paddr at
    // +12 and p_filesz at +16.
    void damagedElf_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QByteArray good = TestEnv::readFile(m_hello);
        const int phoff = int(get32(good, 28));
        const int firstOffset = int(get32(good, phoff + 4));
        const int firstSize = int(get32(good, phoff + 16));
        QByteArray arm = good;
        // Offset 18 is e_machine; any value other than AVR's should be refused as "another
        // processor".
        arm[18] = 40;
        QByteArray wide = good;
        // Offset 4 is the ELF class byte; 2 declares a 64-bit file.
        wide[4] = 2;
        QByteArray far = good;
        put32(far, phoff + 12, 0x7FFF0); // the first segment's load address near 512 KiB
        QByteArray hugeSize = good;
        // A file size near 4 GiB must be reported as running past the end of the file rather than
        // read.
        put32(hugeSize, phoff + 16, 0xFFFFFFF0u);
        QByteArray noHeaders = good;
        // A program header count of zero leaves nothing to load.
        noHeaders[44] = 0;
        noHeaders[45] = 0;
        QByteArray manyHeaders = good;
        // 0xFFFF headers of the declared size run far past the file's end.
        manyHeaders[44] = char(0xFF);
        manyHeaders[45] = char(0xFF);
        QTest::newRow("cut inside the ELF header") << good.left(30) << "cut short";
        QTest::newRow("cut inside the program headers") << good.left(phoff + 20) << "beyond the end of the file";
        QTest::newRow("cut inside the code") << good.left(firstOffset + firstSize / 2) << "beyond the end of the file";
        QTest::newRow("a program for another processor") << arm << "another processor";
        QTest::newRow("64-bit") << wide << "32-bit";
        QTest::newRow("code beyond any flash") << far << "beyond any AVR flash";
        QTest::newRow("segment size near 4 GiB") << hugeSize << "beyond the end of the file";
        QTest::newRow("no program headers") << noHeaders << "no loadable segments";
        QTest::newRow("65535 program headers") << manyHeaders << "beyond the end of the file";
    }
    // Every damaged file must fail with its reason and no flash image. Through
    // SimProgram::loadFile the same file must fail with the file name prefixed.
    void damagedElf()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const ElfImage::Result r = ElfImage::read(file);
        QVERIFY2(r.error.contains(reason), qPrintable(r.error));
        QVERIFY(r.flash.isEmpty());
        // Loaded for the simulator, the message names the file.
        const QString path = m_dir + QStringLiteral("/damaged.elf");
        TestEnv::writeFile(path, file);
        SimProgram p;
        QString error;
        QVERIFY(!p.loadFile(path, &error));
        QVERIFY2(error.startsWith(QStringLiteral("damaged.elf is damaged or not an AVR program: ")), qPrintable(error));
    }

    // Plain text is neither format, so loadFile must refuse it and name the file.
    void neitherElfNorHex()
    {
        const QString path = m_dir + QStringLiteral("/notes.txt");
        TestEnv::writeFile(path, "hello\n");
        SimProgram p;
        QString error;
        QVERIFY(!p.loadFile(path, &error));
        QVERIFY2(error.contains(QStringLiteral("notes.txt is neither an ELF program nor a good Intel HEX file")), qPrintable(error));
    }

    // attiny10 and atmega4809 are named by the row tags as TPI and UPDI chips; the empty name
    // covers a program with no chip set.
    void chipsSimavrLacks_data()
    {
        QTest::addColumn<QString>("mcu");
        QTest::newRow("TPI chip") << "attiny10";
        QTest::newRow("UPDI chip") << "atmega4809";
        QTest::newRow("no name") << "";
    }
    void chipsSimavrLacks()
    {
        QFETCH(QString, mcu);
        SimProgram p;
        p.mcu = mcu;
        // 64 bytes of 0xFF, which is far below any flash size, so only the chip name can make load
        // fail.
        p.flash = QByteArray(64, char(0xFF));
        SimEngine chip;
        QString error;
        QVERIFY(!chip.load(p, &error));
        QVERIFY2(error.startsWith(QStringLiteral("The simulator (simavr) has no ")), qPrintable(error));
        // The list comes from the library itself and names the chips it has.
        for (const char *has : {"atmega328p", "atmega2560", "attiny85", "atmega8"})
            QVERIFY2(error.contains(QLatin1String(has)), qPrintable(error));
        // The refused name must also be absent from the list of simulated cores.
        QVERIFY(!SimEngine::cores().contains(mcu));
    }

    void programLargerThanFlash()
    {
        SimProgram p;
        // Mixed case on purpose: the error names the chip in lower case.
        p.mcu = QStringLiteral("ATmega328P");
        // 40 × 1024 = 40960 bytes, more than the 32768 bytes of flash expected in the error text.
        p.flash = QByteArray(40 * 1024, char(0xFF));
        SimEngine chip;
        QString error;
        QVERIFY(!chip.load(p, &error));
        QCOMPARE(error, QStringLiteral("the program needs 40960 bytes of flash; the atmega328p has 32768"));
    }

    // The example blink program: PB5 changes every 250 ms of simulated time, 4 times a second.
    void blinkRateInSimulatedTime()
    {
        SimSession::Options o;
        QString error;
        QVERIFY2(o.program.loadFile(m_blink, &error), qPrintable(error));
        o.program.mcu = QStringLiteral("atmega328p");
        // Unpaced, the engine runs as fast as it can, so 3 simulated seconds take far less than 3
        // real ones.
        o.paced = false;
        o.stopAfterSeconds = 3.0;
        // Given in lower case; pinChanged must still report "PB5".
        o.watchPins = {QStringLiteral("pb5")};
        SimSession session;
        QList<double> changes;
        connect(&session, &SimSession::pinChanged, this, [&](const QString &pin, bool, double at) {
            QCOMPARE(pin, QStringLiteral("PB5"));
            changes << at;
        });
        QSignalSpy ended(&session, &SimSession::ended);
        QVERIFY2(session.start(o, &error), qPrintable(error));
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended.first().at(0).value<SimSession::End>(), SimSession::End::TimeUp);
        // The third argument of ended is the simulated time; it must lie within 1 ms of 3 s.
        QVERIFY(qAbs(ended.first().at(2).toDouble() - 3.0) < 1e-3);
        // 3 s hold 12 changes; the first comes at once.
        QVERIFY2(changes.size() >= 12 && changes.size() <= 13, qPrintable(QString::number(changes.size())));
        // Each gap must be 0.25 s within 5 %, that is 0.2375 to 0.2625 s.
        for (const double g : gaps(changes))
            QVERIFY2(qAbs(g - 0.25) <= 0.25 * 0.05, qPrintable(QString::number(g)));
    }

    // In real time the pins panel gets at least 25 pictures of the ports a second.
    void pinsReportedAtPanelRate()
    {
        // paced is left at its default here, unlike the unpaced tests.
        SimSession::Options o;
        QString error;
        QVERIFY(o.program.loadFile(m_blink, &error));
        o.program.mcu = QStringLiteral("atmega328p");
        o.stopAfterSeconds = 1.0;
        SimSession session;
        QList<SimPins> pictures;
        connect(&session, &SimSession::pins, this, [&](const SimPins &p) { pictures << p; });
        QSignalSpy ended(&session, &SimSession::ended);
        QVERIFY2(session.start(o, &error), qPrintable(error));
        QVERIFY(ended.wait(30000));
        // At 25 pictures a second, 1 s of run must yield at least 25.
        QVERIFY2(pictures.size() >= 25, qPrintable(QString::number(pictures.size())));
        const SimPins last = pictures.last();
        QStringList names;
        for (const SimPortState &s : last.ports)
            names << QString(QLatin1Char(s.name));
        QCOMPARE(names, QStringList({QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")}));
        // Bit 0x20 of port B is PB5; its DDR bit set means the pin is an output.
        QCOMPARE(last.ports[0].ddr & 0x20, 0x20); // PB5 is an output
        // PB5 seen both high and low.
        bool high = false, low = false;
        // The PORT register's bit 5 sorts each picture into high or low; across the run both must
        // occur.
        for (const SimPins &p : pictures) {
            (p.ports[0].port & 0x20 ? high : low) = true;
        }
        QVERIFY(high && low);
    }

    // The greeting within a second of simulated time, typed bytes through the chip and back,
    // and the reset button starting the program again.
    void uartBothWaysAndReset()
    {
        SimSession::Options o;
        QString error;
        QVERIFY(o.program.loadFile(m_hello, &error));
        o.program.mcu = QStringLiteral("atmega328p");
        // Unpaced with a 20 s limit, so the session keeps running while bytes are sent to it.
        o.paced = false;
        o.stopAfterSeconds = 20;
        SimSession session;
        QByteArray got;
        double helloAt = -1;
        // helloAt records the simulated time of the first callback after which the collected bytes
        // contain the full greeting.
        connect(&session, &SimSession::uartOutput, this, [&](const QByteArray &b, double at) {
            got += b;
            if (helloAt < 0 && got.contains("hello\n"))
                helloAt = at;
        });
        QVERIFY2(session.start(o, &error), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("hello\n"), 20000);
        QVERIFY2(helloAt > 0 && helloAt < 1.0, qPrintable(QString::number(helloAt)));
        session.sendUart("abc Torvane 123");
        // The hello program sends each byte back with its case swapped; digits and spaces pass
        // unchanged.
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("ABC tORVANE 123"), 20000);
        // Cleared first so the greeting waited for below can only come from the program started
        // again by reset.
        got.clear();
        session.reset();
        QTRY_VERIFY_WITH_TIMEOUT(got.contains("hello\n"), 20000);
        QSignalSpy ended(&session, &SimSession::ended);
        session.stop();
        // isRunning is false as soon as stop returns, while ended may arrive later; QTRY_COMPARE
        // waits for exactly one.
        QVERIFY(!session.isRunning());
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).value<SimSession::End>(), SimSession::End::Stopped);
    }

    void vcdTrace()
    {
        const QString file = m_dir + QStringLiteral("/blink.vcd");
        {
            SimEngine chip;
            SimProgram p;
            QString error;
            QVERIFY(p.loadFile(m_blink, &error));
            p.mcu = QStringLiteral("atmega328p");
            QVERIFY2(chip.load(p, &error), qPrintable(error));
            // PE0 does not exist on the atmega328p, so the whole trace request is refused with
            // that message.
            QVERIFY(!chip.traceVcd(file, {QStringLiteral("PB5"), QStringLiteral("PE0")}, &error));
            QCOMPARE(error, QStringLiteral("PE0 is not a pin of the atmega328p"));
            // Pin names are accepted in any case; pd1 is written to the file as PD1.
            QVERIFY2(chip.traceVcd(file, {QStringLiteral("PB5"), QStringLiteral("pd1")}, &error), qPrintable(error));
            // 1.1 × 16000000 = 17600000 cycles, which is 1.1 s at a 16 MHz clock.
            chip.run(quint64(1.1 * 16000000));
        }
        // The file is read only after the block has destroyed the chip.
        const QByteArray vcd = TestEnv::readFile(file);
        QVERIFY(vcd.contains("PB5"));
        QVERIFY(vcd.contains("PD1"));
        QVERIFY(vcd.contains("$enddefinitions"));
        // The changes of PB5 at 0, 0.25, 0.5, 0.75 and 1.0 s: timestamps in the file.
        int stamps = 0;
        // Each line starting with '#' is a VCD timestamp; five changes of PB5 give at least five.
        for (const QByteArray &line : vcd.split('\n'))
            stamps += line.startsWith('#') ? 1 : 0;
        QVERIFY2(stamps >= 5, vcd.constData());
    }

    // "Debug in simulator": the chip waits halted on its private socket, and the real avr-gdb
    // attaches with the command given.
    void debugInSimulator()
    {
        SimSession::Options o;
        QString error;
        QVERIFY(o.program.loadFile(m_hello, &error));
        o.program.mcu = QStringLiteral("atmega328p");
        SimSession session;
        QByteArray got;
        connect(&session, &SimSession::uartOutput, this, [&](const QByteArray &b) { got += b; });
        // Without a gdbPort set, the session listens only on its socket; gdbPort() stays 0 and the
        // command targets gdbSocket().
        const QStringList command = session.debugInSimulator(o, m_hello, &error);
        QVERIFY2(!command.isEmpty(), qPrintable(error));
        QCOMPARE(session.gdbPort(), quint16(0));
        QCOMPARE(command.first(), QStringLiteral("avr-gdb"));
        QVERIFY(command.contains(QStringLiteral("target remote ") + session.gdbSocket()));

        QTest::qWait(300);
        // After 300 ms the UART must still be silent, because the chip stays halted until the
        // debugger continues it.
        QVERIFY2(got.isEmpty(), got.constData()); // halted: not a byte before the debugger says so

        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        // Drops "avr-gdb" and runs in batch mode. The pc is read at the halt (expected in
        // __vectors), then after continuing to a breakpoint at main.
        QStringList args = command.mid(1);
        args.prepend(QStringLiteral("-batch"));
        args << QStringLiteral("-ex") << QStringLiteral("info registers pc") << QStringLiteral("-ex") << QStringLiteral("break main")
             << QStringLiteral("-ex") << QStringLiteral("continue") << QStringLiteral("-ex") << QStringLiteral("info registers pc");
        // avr-gdb takes the program as its last argument: keep it there.
        args.move(args.indexOf(QFileInfo(m_hello).absoluteFilePath()), args.size() - 1);
        gdb.start(command.first(), args);
        // gdb exits on its own once the batch commands end, with stdout and stderr merged into one
        // stream.
        QVERIFY(gdb.waitForFinished(60000));
        const QString text = QString::fromLocal8Bit(gdb.readAll());
        QVERIFY2(text.contains(QStringLiteral("__vectors")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("<main")), qPrintable(text));
        session.stop();
    }

    void gdbPortInUse()
    {
        SimSession first, second;
        SimSession::Options o;
        QString error;
        QVERIFY(o.program.loadFile(m_hello, &error));
        o.program.mcu = QStringLiteral("atmega328p");
        // Port 0 lets the system choose a free port, which gdbPort() then reports.
        o.gdbPort = 0;
        QVERIFY2(first.start(o, &error), qPrintable(error));
        QVERIFY(first.gdbPort() > 0);
        o.gdbPort = first.gdbPort();
        // The second session asks for the port the first one holds, so start must fail with the
        // address in the message and leave the session not running.
        QVERIFY(!second.start(o, &error));
        QVERIFY2(error.contains(QStringLiteral("127.0.0.1:%1 cannot be opened").arg(first.gdbPort())), qPrintable(error));
        QVERIFY(!second.isRunning());
    }
};

TV_TEST_MAIN(TestSimulator, QCoreApplication)
#include "tst_simulator.moc"
