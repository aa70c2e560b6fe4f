// The avrdude command lines of Upload, the chip check and Reset: what the console shows and what
// runs, for every programmer and speed row.
#include "AvrDudeCommands.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QtTest>

using namespace AvrDudeCommands;

namespace {
// Tools ends with a slash, so the expected program paths below are built by plain concatenation,
// e.g. Tools + "avrdude_tv".
const QString Tools = QStringLiteral("/home/u/Documents/Torvane/avrdude/");
// The HEX path holds a space, so the expected console text quotes it as flash:w:"…":i, while the
// argument list carries the same path unquoted as one element.
const QString Hex = QStringLiteral("/home/u/My Projects/blink/Release/blink.hex");
} // namespace

class TestAvrDudeCommands : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the console text and the argument list that upload must produce for one
    // programmer and speed row; both carry the same words, and only quoting and spacing differ.
    void upload_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        // tail and u are the verify-off flash write that every row ends with, in its text form and
        // its argument form.
        const QString tail = QStringLiteral(" -V -U flash:w:\"") + Hex + QStringLiteral("\":i ");
        const QStringList u{"-V", "-U", "flash:w:" + Hex + ":i"};
        // USBASP row 0 adds "-B 0.5". Row 1 adds no -B at all, so its text keeps the run of spaces
        // where the option would otherwise stand.
        QTest::newRow("usbasp turbo") << "ZRB-USBASP" << 0 << " -p atmega328p -c USBASP   -B 0.5 " + tail
                                      << QStringList{"-p", "atmega328p", "-c", "USBASP", "-B", "0.5"} + u;
        QTest::newRow("usbasp normal: three spaces after USBASP")
            << "ZRB-USBASP" << 1 << " -p atmega328p -c USBASP   " + tail << QStringList{"-p", "atmega328p", "-c", "USBASP"} + u;
        QTest::newRow("usbasp slow") << "ZRB-USBASP" << 2 << " -p atmega328p -c USBASP   -B 8 " + tail
                                     << QStringList{"-p", "atmega328p", "-c", "USBASP", "-B", "8"} + u;
        QTest::newRow("usbasp slowmotion") << "ZRB-USBASP" << 3 << " -p atmega328p -c USBASP   -B 93 " + tail
                                           << QStringList{"-p", "atmega328p", "-c", "USBASP", "-B", "93"} + u;
        // For ZRB-FT232R the rows differ from USBASP: row 0 has no -B, row 1 adds -B 2400, and -P
        // ft0 is present in both.
        QTest::newRow("ft232r normal") << "ZRB-FT232R" << 0 << " -p atmega328p -c ZRB-FT232R -P ft0  " + tail
                                       << QStringList{"-p", "atmega328p", "-c", "ZRB-FT232R", "-P", "ft0"} + u;
        QTest::newRow("ft232r slow uploads at -B 2400") << "ZRB-FT232R" << 1 << " -p atmega328p -c ZRB-FT232R -P ft0  -B 2400 " + tail
                                                        << QStringList{"-p", "atmega328p", "-c", "ZRB-FT232R", "-P", "ft0", "-B", "2400"} + u;
    }
    void upload()
    {
        QFETCH(QString, programmer);
        QFETCH(int, row);
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        // The chip name is fixed at atmega328p, so only the programmer and the row vary between
        // rows.
        const Command c = AvrDudeCommands::upload(programmer, row, QStringLiteral("atmega328p"), Hex, Tools);
        QVERIFY2(c.ok, qPrintable(c.error));
        QCOMPARE(c.text, text);
        QCOMPARE(c.args, args);
        QCOMPARE(c.program, Tools + QStringLiteral("avrdude_tv"));
        // The expected display wraps the quoted program path and the text in one more pair of
        // quotes. With Tools "/t/" it would read ""/t/avrdude_tv" <text>".
        QCOMPARE(c.display, QStringLiteral("\"\"") + Tools + QStringLiteral("avrdude_tv\" ") + text + QStringLiteral("\""));
        // The dummy word stays in the runner's line but never reaches avrdude, which reads it as -?.
        QCOMPARE(runnerParams(c), QStringLiteral("-? ") + text);
        QVERIFY(!c.args.contains(QStringLiteral("-?")));
    }

    void probe_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("isp");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("args");
        // probe appends -B375 after any speed options. For ISP row 1 no speed option is added, so
        // four spaces stand before it.
        QTest::newRow("usbasp normal isp") << "ZRB-USBASP" << 1 << true << " -p atmega8 -c USBASP    -B375 "
                                           << QStringList{"-p", "atmega8", "-c", "USBASP", "-B375"};
        // isp is false here, and the chip becomes t10 instead of atmega8, so the bus choice alone
        // picks the chip name.
        QTest::newRow("usbasp slow tpi") << "ZRB-USBASP" << 2 << false << " -p t10 -c USBASP   -B 8  -B375 "
                                         << QStringList{"-p", "t10", "-c", "USBASP", "-B", "8", "-B375"};
        // Unlike upload, FT232R row 1 of the check uses -b 500000 and leaves out -P ft0.
        QTest::newRow("ft232r slow checks at -b 500000, without -P ft0")
            << "ZRB-FT232R" << 1 << true << " -p atmega8 -c ZRB-FT232R  -b 500000  -B375 "
            << QStringList{"-p", "atmega8", "-c", "ZRB-FT232R", "-b", "500000", "-B375"};
    }
    void probe()
    {
        QFETCH(QString, programmer);
        QFETCH(int, row);
        QFETCH(bool, isp);
        QFETCH(QString, text);
        QFETCH(QStringList, args);
        // probe takes neither a chip name nor a HEX path; the chip follows from isp.
        const Command c = AvrDudeCommands::probe(programmer, row, isp, Tools);
        QVERIFY2(c.ok, qPrintable(c.error));
        QCOMPARE(c.text, text);
        QCOMPARE(c.args, args);
    }

    void usbaspReset()
    {
        // Reset runs the plain avrdude binary rather than avrdude_tv, with the fixed chip m8 and
        // the usbasp programmer in lower case.
        const Command c = AvrDudeCommands::usbaspReset(Tools);
        QCOMPARE(c.program, Tools + QStringLiteral("avrdude"));
        QCOMPARE(c.display, QStringLiteral("\"\"") + Tools + QStringLiteral("avrdude\"  -p m8 -c usbasp \""));
        QCOMPARE(c.args, (QStringList{"-p", "m8", "-c", "usbasp"}));
    }

    // Bad choices are refused before anything is composed, so nothing runs.
    void refused_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("mcu");
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QString>("error");
        // A bootloader entry and a name absent from the list both give the same message.
        QTest::newRow("bootloader programmer") << "TvBoot RS232" << 0 << "atmega328p" << Hex << "No available programmer !";
        QTest::newRow("programmer not in the list") << "STK500" << 0 << "atmega328p" << Hex << "No available programmer !";
        // The hex column is the bare word "error" here, which names no existing file.
        QTest::newRow("missing HEX file (short path error)") << "ZRB-USBASP" << 1 << "atmega328p" << "error" << "HEX file does not exist";
        // ZRB-FT232R offers rows 0 and 1 only, so row 2 is past the end; -1 stands for no row
        // chosen.
        QTest::newRow("speed row past the list") << "ZRB-FT232R" << 2 << "atmega328p" << Hex << "no speed chosen";
        QTest::newRow("no speed row") << "ZRB-USBASP" << -1 << "atmega328p" << Hex << "no speed chosen";
        // A chip name carrying spaces and an option is refused as a whole, never split into extra
        // avrdude arguments.
        QTest::newRow("chip name with an option in it") << "ZRB-USBASP" << 1 << "m8 -U eeprom:w:x:i" << Hex << "not a microcontroller name";
        QTest::newRow("empty chip name") << "ZRB-USBASP" << 1 << "" << Hex << "not a microcontroller name";
    }
    void refused()
    {
        QFETCH(QString, programmer);
        QFETCH(int, row);
        QFETCH(QString, mcu);
        QFETCH(QString, hex);
        QFETCH(QString, error);
        // Every refused row goes through upload, so the checks on the programmer, the row, the
        // chip and the HEX file are all reached from that one entry point.
        const Command c = AvrDudeCommands::upload(programmer, row, mcu, hex, Tools);
        QVERIFY(!c.ok);
        QVERIFY2(c.error.contains(error), qPrintable(c.error));
        // Empty args and an empty program mean a refused Command has nothing to start, even for a
        // caller that ignores ok.
        QVERIFY(c.args.isEmpty());
        QVERIFY(c.program.isEmpty());
    }
};

TV_TEST_MAIN(TestAvrDudeCommands, QCoreApplication)
#include "tst_avrdudecommands.moc"
