// The texts new projects and files start from, byte for byte, and the rule that a new file
// never replaces one the user has.
#include "Templates.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>

namespace {
// The chip, clock, date and author that every template in this file is filled from. Header below
// spells the same four values out by hand, so a change here needs the same change there.
const Templates::Values V{QStringLiteral("ATmega328P"), QStringLiteral("16000000"), QStringLiteral("13.12.2026"), QStringLiteral("Zenon")};

// Builds the bytes the expectations are written in: each line is UTF-8 encoded and ended with
// CRLF, the last line included. So an empty list gives an empty array, and {"a", ""} gives
// "a\r\n\r\n".
QByteArray text(const QStringList &lines)
{
    QByteArray out;
    for (const QString &l : lines)
        out += l.toUtf8() + "\r\n";
    return out;
}

// The comment block expected at the top of every generated file, with %1 standing for the file
// name. Its fields are tab-separated and its lines end in CRLF.
const QByteArray Header = "/*\r\n * %1\tATmega328P\tF_CPU = 16000000 Hz\r\n * \r\n * Created on: 13.12.2026\r\n *     Author: Zenon\r\n*/\r\n";
QByteArray header(const char *name)
{
    // Copies Header first, because QByteArray::replace edits its array in place and Header is
    // const.
    return QByteArray(Header).replace("%1", name);
}
} // namespace

class TestTemplates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void files_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QByteArray>("expected");
        // The non-ASCII comment text goes through QString::fromUtf8, so the expected bytes are
        // UTF-8, matching text().
        QTest::newRow("main.c for beginners")
            << Templates::newProjectMain(V, true)
            << header("main.c") + QString::fromUtf8("// dołączanie systemowych plików nagłówkowych\r\n").toUtf8()
                   + "#include <avr/io.h>\r\n#include <util/delay.h>\r\n\r\n"
                   + QString::fromUtf8("// miejsce na dołączanie własnych plików\r\n\r\n// główna funkcja programu - main()\r\n").toUtf8()
                   + "int main( void ) {\r\n\r\n" + QString::fromUtf8("// sekcja inicjalizacji peryferiów\r\n\r\n// główna pętla programu\r\n").toUtf8()
                   + "\twhile(1) {\r\n\r\n\t}\r\n\r\n}\r\n";
        // Dropping the comments removes only the comment lines, so the blank lines around them
        // remain. That leaves two empty lines between the includes and main, and two after the
        // opening brace.
        QTest::newRow("main.c without comments keeps the empty lines")
            << Templates::newProjectMain(V, false)
            << header("main.c") + "#include <avr/io.h>\r\n#include <util/delay.h>\r\n\r\n\r\nint main( void ) {\r\n\r\n\r\n\twhile(1) {\r\n\r\n\t}\r\n\r\n}\r\n";
        QTest::newRow("source with a twin header")
            << Templates::newSource(QStringLiteral("uart.c"), V, false, true)
            << header("uart.c") + "#include <avr/io.h>\r\n\r\n#include \"uart.h\"\r\n";
        QTest::newRow("source alone") << Templates::newSource(QStringLiteral("adc.c"), V, false, false)
                                      << header("adc.c") + "#include <avr/io.h>\r\n";
        // The file name main.c with the third argument set produces the same text as the project
        // main without comments.
        QTest::newRow("main.c from the source dialog")
            << Templates::newSource(QStringLiteral("main.c"), V, true, false)
            << header("main.c") + "#include <avr/io.h>\r\n#include <util/delay.h>\r\n\r\n\r\nint main( void ) {\r\n\r\n\r\n\twhile(1) {\r\n\r\n\t}\r\n\r\n}\r\n";
        QTest::newRow("header typed with its extension")
            << Templates::newHeader(QStringLiteral("uart.h"), V)
            << header("uart.h") + "\r\n#ifndef UART_H_\r\n#define UART_H_\r\n\r\n\r\n\r\n#endif  /* UART_H_ */\r\n";
        // With no extension typed, the name is kept as typed and the guard is just the upper-cased
        // name plus '_'.
        QTest::newRow("header typed without it: named and guarded as typed")
            << Templates::newHeader(QStringLiteral("uart"), V)
            << header("uart") + "\r\n#ifndef UART_\r\n#define UART_\r\n\r\n\r\n\r\n#endif  /* UART_ */\r\n";
    }
    void files()
    {
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, expected);
        // Compares through text(), so line endings and encoding are checked along with the
        // content.
        QCOMPARE(text(lines), expected);
    }

    void names_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("twin");
        QTest::newRow("bare name") << "uart" << "uart.c" << "uart.h" << "uart.h";
        // The twin header comes from the source name rather than from what was typed.
        QTest::newRow("with its extension") << "uart.c" << "uart.c" << "uart.c.h" << "uart.h";
        // Only a lower-case ".c" counts as the extension, so "UTIL.C" gets ".c" appended. Its twin
        // is still cut at the first dot, giving "UTIL.h".
        QTest::newRow("upper-case extension is not .c") << "UTIL.C" << "UTIL.C.c" << "UTIL.C.h" << "UTIL.h";
        // "drv.spi" becomes "drv.spi.c", and cutting at the first dot gives the twin "drv.h".
        QTest::newRow("two dots: twin from the first") << "drv.spi" << "drv.spi.c" << "drv.spi.h" << "drv.h";
        QTest::newRow("spaces around") << "  lcd  " << "lcd.c" << "lcd.h" << "lcd.h";
    }
    void names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, source);
        QFETCH(QString, header);
        QFETCH(QString, twin);
        QCOMPARE(Templates::sourceFileName(typed), source);
        QCOMPARE(Templates::headerFileName(typed), header);
        QCOMPARE(Templates::twinHeaderName(Templates::sourceFileName(typed)), twin);
    }

    // The guard is a macro name: whatever the user typed, the header compiles with avr-gcc, and
    // included twice it still defines its contents once.
    void guardsAreIdentifiers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("guard");
        QTest::newRow("dash") << "spi-drv" << "SPI_DRV_";
        // A guard may not start with a digit, so "H_" is put in front: "74hc595.h" becomes
        // "H_74HC595_H_".
        QTest::newRow("leading digit") << "74hc595.h" << "H_74HC595_H_";
        QTest::newRow("plain") << "uart.h" << "UART_H_";
        QTest::newRow("space and plus") << "lcd 2+x.h" << "LCD_2_X_H_";
        // Each non-ASCII letter becomes one '_'. ż, ó, ł and ć make four, and the dot makes a
        // fifth, giving "ZA_____H_".
        QTest::newRow("Polish letters") << QString::fromUtf8("zażółć.h") << "ZA_____H_";
    }
    void guardsAreIdentifiers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, guard);
        QCOMPARE(Templates::guardFor(typed), guard);
        const QString d = TestEnv::freshDir(QStringLiteral("guard"));
        QStringList lines = Templates::newHeader(typed, V);
        const int body = lines.indexOf(QStringLiteral("#define ") + guard);
        QVERIFY(body > 0);
        // body + 2 is the second empty line between #define and #endif, so the typedef sits inside
        // the guard. Without a working guard, main.c's second include would redefine guarded_t,
        // and the -Werror build below would fail.
        lines[body + 2] = QStringLiteral("typedef struct { int x; } guarded_t;");
        QString error;
        QVERIFY(Templates::writeNew(d + QStringLiteral("/gen.h"), lines, false, &error));
        TestEnv::writeFile(d + QStringLiteral("/main.c"), "#include \"gen.h\"\n#include \"gen.h\"\nguarded_t g;\nint main(void) { return g.x; }\n");
        QProcess gcc;
        gcc.setWorkingDirectory(d);
        gcc.setProcessChannelMode(QProcess::MergedChannels);
        gcc.start(QStringLiteral("avr-gcc"), {QStringLiteral("-mmcu=atmega328p"), QStringLiteral("-std=gnu99"), QStringLiteral("-Wall"),
                                            QStringLiteral("-Werror"), QStringLiteral("-c"), QStringLiteral("-o"), QStringLiteral("main.o"),
                                            QStringLiteral("main.c")});
        // Needs avr-gcc on PATH and allows it 60 seconds.
        QVERIFY(gcc.waitForFinished(60000));
        // On failure, the merged compiler output becomes the test message.
        QVERIFY2(gcc.exitCode() == 0, gcc.readAll().constData());
    }

    // A twin header of the same name as the user's own header is not written over it.
    void newFilesNeverReplaceTheUsers()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("tpl"));
        const QString h = d + QStringLiteral("/uart.h");
        TestEnv::writeFile(h, "// my own header\r\n");
        QString error;
        // writeNew refuses a path that already exists, reports "exists" in error, and leaves the
        // user's bytes as they were.
        QVERIFY(!Templates::writeNew(h, Templates::newHeader(QStringLiteral("uart.h"), V), false, &error));
        QVERIFY(error.contains(QStringLiteral("exists")));
        QCOMPARE(TestEnv::readFile(h), QByteArray("// my own header\r\n"));
        QVERIFY(Templates::writeNew(d + QStringLiteral("/main.c"), Templates::newProjectMain(V, false), true, &error));
        // A path whose parent folder is missing makes writeNew fail.
        QVERIFY(!Templates::writeNew(d + QStringLiteral("/no/such/folder/x.c"), {QStringLiteral("x")}, false, &error));
    }
};

TV_TEST_MAIN(TestTemplates, QCoreApplication)
#include "tst_templates.moc"
