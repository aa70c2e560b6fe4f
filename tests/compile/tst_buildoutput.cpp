// The build's commands and the reading of its console, from captured tool output.
#include "BuildCommands.h"
#include "BuildOutput.h"
#include "TestEnv.h"

#include <QCoreApplication>

class TestBuildOutput : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void objectBases_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("assembler");
        QTest::newRow("top level") << "main.c" << "main" << false;
        QTest::newRow("sub-folder") << "lib\\drv\\uart.c" << "lib/drv/uart" << false;
        QTest::newRow("two dots keep their object apart") << "a.b.c" << "a.b" << false;
        QTest::newRow("dotted name is C by its extension") << "drv.spi.c" << "drv.spi" << false;
        QTest::newRow("assembler") << "asm\\delay.S" << "asm/delay" << true;
        QTest::newRow("lower-case assembler") << "start.s" << "start" << true;
        QTest::newRow("dot in a folder name") << "v1.2\\x.c" << "v1.2/x" << false;
    }
    void objectBases()
    {
        QFETCH(QString, source);
        QFETCH(QString, base);
        QFETCH(bool, assembler);
        QCOMPARE(BuildCommands::objectBase(source), base);
        QCOMPARE(BuildCommands::isAssembler(source), assembler);
    }

    void composedCommands()
    {
        BuildInputs in;
        in.sourceFiles = {{"main.c", 0}, {"asm\\delay.S", 0}, {"skip.c", 0}};
        in.excludedFiles = {"SKIP.C"};
        in.mcuName = "atmega328p";
        in.fCpu = "16000000";
        in.blsAddress = "0x7000";
        in.projectName = "Blink";
        QString error;
        const QList<BuildCommand> c = BuildCommands::Compose(in, &error);
        QVERIFY(error.isEmpty());
        QCOMPARE(c.size(), 8); // two compiles, link, listing, hex, bin, eep, size
        QCOMPARE(c[0].echo, QStringLiteral("avr-gcc\" -Wall -Os -Wstrict-aliasing=1 -fpack-struct -fshort-enums -ffunction-sections "
                                           "-fdata-sections -std=gnu99 -funsigned-char -funsigned-bitfields  -Wl,--section-start=.text=0x7000  "
                                           "-mmcu=atmega328p -DF_CPU=16000000UL -MMD -MP -MF\"Release/main.d\" -MT\"Release/main.o\" -c -o "
                                           "\"Release/main.o\" \"main.c\""));
        QVERIFY(c[0].parallel);
        QCOMPARE(c[1].echo, QStringLiteral("avr-gcc\" -x assembler-with-cpp -mmcu=atmega328p -MMD -MP -MF\"Release/asm/delay.d\" "
                                           "-MT\"Release/asm/delay.o\"  -Wl,--section-start=.text=0x7000 -c -o \"Release/asm/delay.o\" \"asm/delay.S\""));
        QVERIFY(!c[1].parallel);
        QCOMPARE(c[2].echo, QStringLiteral("avr-gcc\" -Wl,-Map,Release/Blink.map -Wl,--undefined=TvBuildVersion -Wl,--undefined=TvBuildNumber "
                                           "-Wl,--undefined=TvBuildDate -Wl,--undefined=TvBuildTime  -Wl,--section-start=.text=0x7000 "
                                           "-Wl,--gc-sections -mmcu=atmega328p -o \"Release/Blink.elf\" Release/main.o Release/asm/delay.o "));
        QCOMPARE(c[3].echo, QStringLiteral("avr-objdump\" -h -S Release/Blink.elf  > \"Release/Blink.lss\""));
        QCOMPARE(c[3].stdoutFile, QStringLiteral("Release/Blink.lss"));
        QCOMPARE(c[4].echo, QStringLiteral("avr-objcopy\" -R .eeprom -R .fuse -R .lock -R .signature -O ihex Release/Blink.elf  \"Release/Blink.hex\""));
        QCOMPARE(c[6].echo, QStringLiteral("avr-objcopy\" -j .eeprom --no-change-warnings --change-section-lma .eeprom=0 -O ihex "
                                           "Release/Blink.elf  \"Release/Blink.eep\""));
        QCOMPARE(c[7].echo, QStringLiteral("avr-size\" --format=avr --mcu=atmega328p Release/Blink.elf"));
        QVERIFY(c[7].sizeReport);
    }

    void refusedInputs_data()
    {
        QTest::addColumn<QString>("mcu");
        QTest::addColumn<QString>("bls");
        QTest::newRow("address with linker options") << "atmega8" << "0x0,-T,evil.ld";
        QTest::newRow("address without x") << "atmega8" << "1C00";
        QTest::newRow("no chip") << "" << "0x0000";
        QTest::newRow("chip with an option") << "atmega8 -o x" << "0x0000";
    }
    void refusedInputs()
    {
        QFETCH(QString, mcu);
        QFETCH(QString, bls);
        BuildInputs in;
        in.sourceFiles = {{"main.c", 0}};
        in.mcuName = mcu;
        in.fCpu = "8000000";
        in.blsAddress = bls;
        in.projectName = "p";
        QString error;
        QVERIFY(BuildCommands::Compose(in, &error).isEmpty());
        QVERIFY(!error.isEmpty());
    }

    void sizeReport()
    {
        const QStringList console = {
            "avr-size\" --format=avr --mcu=atmega328p Release/Blink.elf",
            "AVR Memory Usage",
            "----------------",
            "Device: atmega328p",
            "",
            "Program:     186 bytes (0.6% Full)",
            "(.text + .data + .bootloader)",
            "",
            "Data:          9 bytes (0.4% Full)",
            "(.data + .bss + .noinit)",
        };
        const BuildOutput::SizeReport r = BuildOutput::AnalyseSizeReport(console);
        QVERIFY(r.flash && r.ram);
        QCOMPARE(r.flash->bytes, 186.0);
        QCOMPARE(r.flash->percent, 0.6);
        QCOMPARE(r.ram->bytes, 9.0);
        QCOMPARE(r.ram->percent, 0.4);
        const BuildOutput::SizeReport unknown = BuildOutput::AnalyseSizeReport({"Program:     186 bytes", "Data: x bytes (y% Full)"});
        QCOMPARE(unknown.flash->bytes, 186.0);
        QCOMPARE(unknown.flash->percent, 0.0);
        QCOMPARE(unknown.ram->bytes, 0.0);
        QVERIFY(!BuildOutput::AnalyseSizeReport({"nothing here"}).flash);
        QCOMPARE(BuildOutput::barPosition(15.5), 16);
        QCOMPARE(BuildOutput::barPosition(14.5), 14);
        QCOMPARE(BuildOutput::percentText(0.6), QStringLiteral("0.6 %"));
    }

    void repairDeviceLine()
    {
        bool changed = false;
        QCOMPARE(BuildOutput::RepairDeviceLine("AVR Memory Usage\nDevice: Unknown\n\nProgram: 1 bytes", "atmega168pb", &changed),
                 QStringLiteral("AVR Memory Usage\nDevice: atmega168pb\n\nProgram: 1 bytes"));
        QVERIFY(changed);
        QCOMPARE(BuildOutput::RepairDeviceLine("Device: atmega8", "x", &changed), QStringLiteral("Device: atmega8"));
        QVERIFY(!changed);
    }

    void firstError_data()
    {
        QTest::addColumn<QStringList>("console");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("summary");
        QTest::newRow("error in a sub-folder") << QStringList{"\"/usr/bin/avr-gcc\" -Wall ... \"lib/bad.c\"", "",
                                                             "lib/bad.c: In function 'bad':",
                                                             "lib/bad.c:6:5: error: expected ',' or ';' before 'x'", ""}
                                               << "lib/bad.c" << 6 << "ERROR --> bad.c  --> Line:  6";
        QTest::newRow("warning") << QStringList{"main.c:3:9: warning: unused variable 'unused' [-Wunused-variable]"}
                                 << "main.c" << 3 << "WARNING --> main.c  --> Line:  3";
        // The reference line has no line number, so it counts as a heading; the next line is read.
        QTest::newRow("linker message without a line") << QStringList{"Release/main.o: In function `main':",
                                                                      "main.c:(.text.startup.main+0x0): undefined reference to `foo'",
                                                                      "collect2: error: ld returned 1 exit status"}
                                                        << "collect2" << -1 << "ERROR ";
    }
    void firstError()
    {
        QFETCH(QStringList, console);
        QFETCH(QString, file);
        QFETCH(int, line);
        QFETCH(QString, summary);
        const auto e = BuildOutput::LocateFirstError(console, {"main.c", "lib\\bad.c"});
        QVERIFY(e);
        QCOMPARE(e->file, file);
        QCOMPARE(e->line, line);
        QCOMPARE(e->summary, summary);
    }
};

TV_TEST_MAIN(TestBuildOutput, QCoreApplication)
#include "tst_buildoutput.moc"
