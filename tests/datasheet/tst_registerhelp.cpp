#include "PdfFixture.h"
#include "RegisterHelp.h"
#include "TestEnv.h"
#include "Toolchain.h"

#include <QGuiApplication>
#include <QPdfDocument>

namespace {
const QString kDash = QStringLiteral("\u2013");

QByteArray registerPdf()
{
    return MakePdf({
        {QStringLiteral("Contents"), QStringLiteral("1. Timer/Counter1 ..... 4")},
        {QStringLiteral("TCCR1AX ") + kDash + QStringLiteral(" Extended Control Register")},
        {QStringLiteral("Write TCCR1A before starting the timer."), QStringLiteral("The UDRE0 flag tells when UDR0 is empty.")},
        {QStringLiteral("TCCR1A ") + kDash + QStringLiteral(" Timer/Counter1 Control Register A"),
         QStringLiteral("Bit 7 6 5 4 3 2 1 0"),
         QStringLiteral("COM1A1 COM1A0 COM1B1 COM1B0 ") + kDash + QStringLiteral(" ") + kDash + QStringLiteral(" WGM11 WGM10")},
        {QStringLiteral("UCSR0A ") + kDash + QStringLiteral(" USART Control and Status Register 0 A"),
         QStringLiteral("RXC0 TXC0 UDRE0 FE0 DOR0 UPE0 U2X0 MPCM0")},
    });
}
} // namespace

class TstRegisterHelp : public QObject
{
    Q_OBJECT
    QString m_include;

private Q_SLOTS:
    void initTestCase()
    {
        m_include = Toolchain::LibraryHeaderFolder(QStringLiteral("/usr/bin/"));
        QVERIFY2(!m_include.isEmpty(), "avr-gcc reports no header folder");
    }

    void names_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        QTest::newRow("register of the ATmega328P") << "ATmega328P" << "TCCR1A" << true;
        QTest::newRow("bit of the ATmega328P") << "atmega328p" << "UDRE0" << true;
        QTest::newRow("from a shared header (iom88 -> iomx8)") << "ATmega88" << "TCCR1A" << true;
        QTest::newRow("core register from avr/common.h") << "ATmega328P" << "SREG" << true;
        QTest::newRow("stack pointer from avr/common.h") << "atmega328p" << "SPL" << true;
        QTest::newRow("status bit defined in parentheses") << "ATmega328P" << "SREG_I" << true;
        QTest::newRow("EEPROM register only the library's own build defines") << "ATtiny4" << "EECR" << false;
        QTest::newRow("register the chip lacks") << "ATtiny13" << "TCCR1A" << false;
        QTest::newRow("memory size is not a register") << "ATmega328P" << "RAMEND" << false;
        QTest::newRow("C word") << "ATmega328P" << "main" << false;
        QTest::newRow("unknown chip") << "ATmega999" << "TCCR1A" << false;
    }
    void names()
    {
        QFETCH(QString, chip);
        QFETCH(QString, name);
        QFETCH(bool, known);
        QCOMPARE(RegisterHelp::Names(m_include, chip).contains(name), known);
    }

    void describesOnLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("describes");
        QTest::newRow("heading with en dash") << "TCCR1A " + kDash + " Timer/Counter1 Control Register A" << true;
        QTest::newRow("heading with hyphen") << "TCCR1A - Timer/Counter1 Control Register A" << true;
        QTest::newRow("heading with colon") << "TCCR1A: Timer/Counter1 Control Register A" << true;
        QTest::newRow("name alone on its line") << "TCCR1A" << true;
        QTest::newRow("table row of bit names") << "TCCR1A COM1A1 COM1A0 " + kDash + " WGM10" << true;
        QTest::newRow("register summary row") << "0x80 (TCCR1A) TCCR1A COM1A1 COM1A0" << true;
        QTest::newRow("prose") << "Write TCCR1A before starting the timer." << false;
        QTest::newRow("longer name in a heading") << "TCCR1AX " + kDash + " Extended" << false;
        QTest::newRow("name inside a word") << "XTCCR1A COM1A1" << false;
    }
    void describesOnLine()
    {
        QFETCH(QString, line);
        QFETCH(bool, describes);
        QCOMPARE(RegisterHelp::DescribesOnLine(line, QStringLiteral("TCCR1A")), describes);
    }

    void findPage_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("page");
        QTest::newRow("heading after prose and a longer name") << "TCCR1A" << 4;
        QTest::newRow("bit in a table row") << "COM1A1" << 4;
        QTest::newRow("bit in prose first, table later") << "UDRE0" << 5;
        QTest::newRow("only in prose") << "UDR0" << 0;
        QTest::newRow("nowhere") << "TCCR1B" << 0;
    }
    void findPage()
    {
        QFETCH(QString, word);
        QFETCH(int, page);
        const QString path = TestEnv::freshDir(QStringLiteral("pdf")) + QStringLiteral("/m328p.pdf");
        TestEnv::writeFile(path, registerPdf());
        QPdfDocument doc;
        QCOMPARE(doc.load(path), QPdfDocument::Error::None);
        QCOMPARE(RegisterHelp::FindPage(doc, word), page);
    }

    void lookupGivesStatusOrCachedPage()
    {
        const QString folder = TestEnv::freshDir(QStringLiteral("lookup"));
        const QString pdf = folder + QStringLiteral("/atmega328_atmega328p.pdf");
        const QString cache = folder + QStringLiteral("/pages.ini");
        TestEnv::writeFile(pdf, registerPdf());

        auto a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("main"), cache);
        QCOMPARE(a.page, 0);
        QCOMPARE(a.status, QStringLiteral("main is not a register or bit name of ATmega328P"));
        a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1B"), cache);
        QCOMPARE(a.page, 0);
        QCOMPARE(a.status, QStringLiteral("TCCR1B is not described in the datasheet of ATmega328P"));

        a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache);
        QCOMPARE(a.page, 4);
        QVERIFY(a.status.isEmpty());

        // The same file again: the remembered page, without reading the document.
        QByteArray same = TestEnv::readFile(pdf);
        same.fill('x');
        TestEnv::writeFile(pdf, same);
        QCOMPARE(RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache).page, 4);

        // Another datasheet file under the same name is searched afresh.
        TestEnv::writeFile(pdf, MakePdf({{QStringLiteral("Cover")}, {QStringLiteral("TCCR1A ") + kDash + QStringLiteral(" Control")}}));
        QCOMPARE(RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache).page, 2);
    }
};

TV_TEST_MAIN(TstRegisterHelp, QGuiApplication)
#include "tst_registerhelp.moc"
