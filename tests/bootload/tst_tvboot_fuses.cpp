// The fuse values the firmware README tells users to burn must give each chip the boot section
// TvBoot is built for: otherwise the chip starts in erased flash, or the application section
// overlaps the bootloader. The high fuse is decoded here with the datasheets' own tables.
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

namespace {
// Boot section start in words for BOOTSZ1:0 = 00, 01, 10, 11 (datasheet "Boot Size
// Configuration" tables).
struct BootTable {
    const char *part; // avrdude's -p
    quint32 startWords[4];
};
const BootTable Tables[] = {
    {"m328p", {0x3800, 0x3C00, 0x3E00, 0x3F00}}, // ATmega328P: 2048, 1024, 512, 256 words
    {"m644", {0x7000, 0x7800, 0x7C00, 0x7E00}},  // ATmega644: 4096, 2048, 1024, 512 words
};

// The README's avrdude commands, with continued lines joined.
QStringList avrdudeCommands(const QByteArray &readme)
{
    QString text = QString::fromUtf8(readme);
    text.replace(QRegularExpression(QStringLiteral("\\\\\\r?\\n\\s*")), QStringLiteral(" "));
    QStringList out;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("avrdude ")))
            out << line.trimmed();
    }
    return out;
}
} // namespace

class TestTvBootFuses : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void readmeFusesMatchTheImage_data()
    {
        QTest::addColumn<QString>("part");
        QTest::addColumn<QString>("image");
        QTest::addColumn<quint32>("bootStart");
        QTest::newRow("ATmega328P") << "m328p" << "tvboot_atmega328p.hex" << quint32(TVBOOT_ATMEGA328P_START);
        QTest::newRow("ATmega644") << "m644" << "tvboot_atmega644.hex" << quint32(TVBOOT_ATMEGA644_START);
    }
    void readmeFusesMatchTheImage()
    {
        QFETCH(QString, part);
        QFETCH(QString, image);
        QFETCH(quint32, bootStart);
        QFile f(QStringLiteral(TVBOOT_README));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList commands = avrdudeCommands(f.readAll()).filter(QRegularExpression(QStringLiteral("-p %1( |$)").arg(part)));
        QCOMPARE(commands.size(), 1);
        const QString cmd = commands.first();
        QVERIFY2(cmd.contains(QStringLiteral("flash:w:%1:i").arg(image)), qPrintable(cmd));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("hfuse:w:0x([0-9A-Fa-f]{2}):m")).match(cmd);
        QVERIFY2(m.hasMatch(), qPrintable(cmd));
        const uint hfuse = m.captured(1).toUInt(nullptr, 16);
        QVERIFY2(!(hfuse & 0x01), "BOOTRST must be programmed (0), or the chip does not start in TvBoot");
        const BootTable *table = nullptr;
        for (const BootTable &t : Tables) {
            if (part == QLatin1String(t.part))
                table = &t;
        }
        QVERIFY(table);
        const quint32 startBytes = table->startWords[(hfuse >> 1) & 0x03] * 2;
        QCOMPARE(QString::number(startBytes, 16), QString::number(bootStart, 16));
    }

    // What TvBoot puts into the flash (code and initialised data) must fit between its start and
    // the end of the flash, as avr-size counts it.
    void imageFitsItsBootSection_data()
    {
        QTest::addColumn<QString>("elf");
        QTest::addColumn<quint32>("bootStart");
        QTest::addColumn<quint32>("flashBytes");
        QTest::newRow("ATmega328P") << "tvboot_atmega328p.elf" << quint32(TVBOOT_ATMEGA328P_START) << quint32(32 * 1024);
        QTest::newRow("ATmega644") << "tvboot_atmega644.elf" << quint32(TVBOOT_ATMEGA644_START) << quint32(64 * 1024);
    }
    void imageFitsItsBootSection()
    {
        QFETCH(QString, elf);
        QFETCH(quint32, bootStart);
        QFETCH(quint32, flashBytes);
        QProcess size;
        size.start(QStringLiteral("avr-size"), {QStringLiteral("--format=berkeley"), QStringLiteral(TVBOOT_DIR "/") + elf});
        QVERIFY(size.waitForFinished(30000));
        QCOMPARE(size.exitCode(), 0);
        // "   text	   data	    bss	    dec	    hex	filename" and one line of figures.
        const QStringList figures = QString::fromLatin1(size.readAllStandardOutput()).split(QLatin1Char('\n')).value(1).simplified().split(QLatin1Char(' '));
        QVERIFY(figures.size() >= 2);
        const quint32 used = figures[0].toUInt() + figures[1].toUInt();
        QVERIFY2(used > 0 && used <= flashBytes - bootStart,
                 qPrintable(QStringLiteral("%1 bytes in a section of %2").arg(used).arg(flashBytes - bootStart)));
    }
};

TV_TEST_MAIN(TestTvBootFuses, QCoreApplication)
#include "tst_tvboot_fuses.moc"
