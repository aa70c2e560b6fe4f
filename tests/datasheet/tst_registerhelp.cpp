/*
 * Tests the register lookup against the toolchain's chip headers and against small generated PDFs.
 * initTestCase finds the header folder once, and every later slot passes it, with a chip name, to
 * RegisterHelp. names and describe check which identifiers a chip's headers define and how a bit
 * is described. classify checks single datasheet lines, and findPage searches a loaded document.
 * bothLayouts and lookupGivesStatusOrCachedPage drive Lookup end to end with a page cache file.
 * The expected page numbers match one PDF page per inner list of MakePdf, counted from 1.
 */
#include "PdfFixture.h"
#include "RegisterHelp.h"
#include "TestEnv.h"
#include "Toolchain.h"

#include <QGuiApplication>
#include <QPdfDocument>

namespace {
// The en dash that joins a register name to its long name in these headings. classify_data also
// tries a hyphen and a colon in its place.
const QString kDash = QStringLiteral("\u2013");

// Five pages: contents (1), a heading of the longer name TCCR1AX (2), prose naming TCCR1A and
// UDRE0 (3), the TCCR1A heading with its bit table (4), and the UCSR0A heading whose bit row holds
// UDRE0 (5). findPage expects TCCR1A and COM1A1 on 4 and UDRE0 on 5, so the longer name on page 2
// and the prose on page 3 must not count as matches.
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
// The older Atmel layout: numbered headings with the name first, or the long name first and the
// name last; a table of contents in front, the register summary at the end.
QByteArray numberedHeadingsPdf()
{
    // The separator between the number-and-name part and the long name. The contents lines and the
    // headings share it, so they differ only in their dotted page tail.
    const QString d = QStringLiteral(" ") + kDash + QStringLiteral(" ");
    // Pages: contents (1), prose that includes a line ending in the separator and PORTB (2), the
    // PORTB heading with the name first (3), the TCCR1A heading with the long name first (4), and
    // the register summary (5). PORTD appears only on page 5, which bothLayouts expects for both
    // PORTD and PD2.
    return MakePdf({
        {QStringLiteral("Table of Contents"), QStringLiteral("14.4.2 PORTB") + d + QStringLiteral("The Port B Data Register ........ 3"),
         QStringLiteral("16.11.1 Timer/Counter1 Control Register A") + d + QStringLiteral("TCCR1A ........ 4")},
        {QStringLiteral("The port is driven through PORTB and DDRB."),
         QStringLiteral("The output is set in the Data Register") + d + QStringLiteral("PORTB")},
        {QStringLiteral("14.4.2 PORTB") + d + QStringLiteral("The Port B Data Register"), QStringLiteral("Bit 7 6 5 4 3 2 1 0"),
         QStringLiteral("PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0")},
        {QStringLiteral("16.11.1 Timer/Counter1 Control Register A") + d + QStringLiteral("TCCR1A"),
         QStringLiteral("COM1A1 COM1A0 COM1B1 COM1B0 ") + kDash + QStringLiteral(" ") + kDash + QStringLiteral(" WGM11 WGM10")},
        {QStringLiteral("30. Register Summary"),
         QStringLiteral("0x05 (0x25) PORTB PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0 100"),
         QStringLiteral("0x0B (0x2B) PORTD PORTD7 PORTD6 PORTD5 PORTD4 PORTD3 PORTD2 PORTD1 PORTD0 100")},
    });
}

// The newer Microchip layout: the register summary first, then each register under its long
// name with a "Name:" line.
QByteArray nameLinesPdf()
{
    // Pages: contents (1), a register summary listing PORTB and PORTD (2), prose (3), the PORTB
    // register with its Name: line (4), and DDRB with only a Name: line (5). bothLayouts expects
    // PORTB on 4 although the summary on page 2 comes first, PORTD on 2, and DDRB on 5.
    return MakePdf({
        {QStringLiteral("Contents"), QStringLiteral("14.4.2. Port B Data Register ........ 4")},
        {QStringLiteral("14.3 Register Summary"), QStringLiteral("Offset Name Bit Pos."), QStringLiteral("0x05 PORTB 7:0 PORTB[7:0]"),
         QStringLiteral("0x0B PORTD 7:0 PORTD[7:0]")},
        {QStringLiteral("Writing PORTB sets the pin when DDRB selects output.")},
        {QStringLiteral("14.4.2 Port B Data Register"), QStringLiteral("Name: PORTB"), QStringLiteral("Offset: 0x25"),
         QStringLiteral("Bit 7 6 5 4 3 2 1 0"), QStringLiteral("PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0")},
        {QStringLiteral("14.4.3 Port B Data Direction Register"), QStringLiteral("Name: DDRB"), QStringLiteral("Offset: 0x24")},
    });
}
} // namespace

// Every slot reads the header folder from m_include. Qt Test runs initTestCase before any other
// slot, so the folder is set before it is used.
class TstRegisterHelp : public QObject
{
    Q_OBJECT
    QString m_include;

private Q_SLOTS:
    void initTestCase()
    {
        // Asks the toolchain under /usr/bin/ for its library header folder. An empty answer fails
        // the case, because every symbol test reads the chip headers found there.
        m_include = Toolchain::LibraryHeaderFolder(QStringLiteral("/usr/bin/"));
        QVERIFY2(!m_include.isEmpty(), "avr-gcc reports no header folder");
    }

    // Chip names appear in both upper and lower case, and both are expected to resolve. known is
    // true for registers, bits, status bits and port pin names from the shared pin header. It is
    // false for sizes such as RAMEND, C words, unknown chips, and ports or registers a chip lacks.
    void names_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("known");
        QTest::newRow("register of the ATmega328P") << "ATmega328P" << "TCCR1A" << true;
        QTest::newRow("bit of the ATmega328P") << "atmega328p" << "UDRE0" << true;
        // The row expects a name that is reached through a shared header included by the chip
        // header, not only through the chip's own file.
        QTest::newRow("from a shared header (iom88 -> iomx8)") << "ATmega88" << "TCCR1A" << true;
        QTest::newRow("core register from avr/common.h") << "ATmega328P" << "SREG" << true;
        QTest::newRow("stack pointer from avr/common.h") << "atmega328p" << "SPL" << true;
        QTest::newRow("status bit defined in parentheses") << "ATmega328P" << "SREG_I" << true;
        // A definition that is active only when the library itself is built must not count as a
        // name of ATtiny4.
        QTest::newRow("EEPROM register only the library's own build defines") << "ATtiny4" << "EECR" << false;
        QTest::newRow("register the chip lacks") << "ATtiny13" << "TCCR1A" << false;
        QTest::newRow("memory size is not a register") << "ATmega328P" << "RAMEND" << false;
        QTest::newRow("C word") << "ATmega328P" << "main" << false;
        QTest::newRow("unknown chip") << "ATmega999" << "TCCR1A" << false;
        QTest::newRow("port pin name from avr/portpins.h") << "ATmega328P" << "PB5" << true;
        QTest::newRow("another port's pin name") << "ATmega328P" << "PD2" << true;
        QTest::newRow("pin of a port the chip lacks") << "ATmega328P" << "PA0" << false;
        QTest::newRow("long pin name from avr/portpins.h (ATmega8)") << "ATmega8" << "PORTB5" << true;
    }

    // What the status line says a name is: bits name their register, pin names both names.
    void describe_data()
    {
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // An empty text means a register gets no extra status line; only bits and pin names are
        // described.
        QTest::newRow("register") << "ATmega328P" << "PORTB" << "";
        QTest::newRow("bit after its register") << "ATmega328P" << "UDRE0" << "UDRE0 is bit 5 of UCSR0A";
        QTest::newRow("bit under a comment naming its register") << "ATmega8" << "UDRE" << "UDRE is bit 5 of UCSRA";
        // A pin name and its long pin name each show the other in parentheses. For ATmega8 the
        // pair for PD2 comes from the chip header instead.
        QTest::newRow("pin name paired in avr/portpins.h") << "ATmega328P" << "PB5" << "PB5 is bit 5 of PORTB (PORTB5)";
        QTest::newRow("its long name") << "ATmega328P" << "PORTB5" << "PORTB5 is bit 5 of PORTB (PB5)";
        QTest::newRow("pin name the chip header defines") << "ATmega8" << "PD2" << "PD2 is bit 2 of PORTD (PORTD2)";
        QTest::newRow("status bit from avr/common.h") << "ATmega328P" << "SREG_I" << "SREG_I is bit 7 of SREG";
    }
    // Describe receives the entry that Symbols found for the name. The QVERIFY comes first so that
    // a missing name fails there, not later as a text mismatch.
    void describe()
    {
        QFETCH(QString, chip);
        QFETCH(QString, name);
        QFETCH(QString, text);
        const auto symbols = RegisterHelp::Symbols(m_include, chip);
        QVERIFY(symbols.contains(name));
        QCOMPARE(RegisterHelp::Describe(name, symbols.value(name)), text);
    }
    void names()
    {
        QFETCH(QString, chip);
        QFETCH(QString, name);
        QFETCH(bool, known);
        // Only membership is compared: for each row, containing the name must equal known.
        QCOMPARE(RegisterHelp::Names(m_include, chip).contains(name), known);
    }

    // Heading covers these forms: name with separator and long name, name alone, numbered
    // headings, and long name first with the name last. NameLine needs the whole word after Name:.
    // TableRow covers bit rows and summary rows, with or without addresses, page numbers or bit
    // ranges. Contents entries, prose, longer names and names inside words give None.
    void classify_data()
    {
        using K = RegisterHelp::LineKind;
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("word");
        QTest::addColumn<K>("kind");
        QTest::newRow("heading with en dash") << "TCCR1A " + kDash + " Timer/Counter1 Control Register A" << "TCCR1A" << K::Heading;
        QTest::newRow("heading with hyphen") << "TCCR1A - Timer/Counter1 Control Register A" << "TCCR1A" << K::Heading;
        QTest::newRow("heading with colon") << "TCCR1A: Timer/Counter1 Control Register A" << "TCCR1A" << K::Heading;
        QTest::newRow("name alone on its line") << "TCCR1A" << "TCCR1A" << K::Heading;
        QTest::newRow("numbered heading") << "14.4.2 PORTB " + kDash + " The Port B Data Register" << "PORTB" << K::Heading;
        QTest::newRow("numbered heading, name alone") << "23.9.1 UDR0" << "UDR0" << K::Heading;
        QTest::newRow("long name first, name last") << "Port B Data Register " + kDash + " PORTB" << "PORTB" << K::Heading;
        QTest::newRow("numbered, long name first") << "16.11.1 Timer/Counter1 Control Register A " + kDash + " TCCR1A" << "TCCR1A"
                                                   << K::Heading;
        QTest::newRow("long name with joining words") << "USART Control and Status Register A " + kDash + " UCSRA" << "UCSRA"
                                                      << K::Heading;
        QTest::newRow("Name: line") << "Name: PORTB" << "PORTB" << K::NameLine;
        QTest::newRow("Name: line with more after it") << "Name:  PORTB Offset: 0x05" << "PORTB" << K::NameLine;
        QTest::newRow("Name: line of another register") << "Name: PORTBX" << "PORTB" << K::None;
        QTest::newRow("table row of bit names") << "TCCR1A COM1A1 COM1A0 " + kDash + " WGM10" << "TCCR1A" << K::TableRow;
        QTest::newRow("register summary row") << "0x80 (TCCR1A) TCCR1A COM1A1 COM1A0" << "TCCR1A" << K::TableRow;
        QTest::newRow("summary row with the page") << "0x05 (0x25) PORTB PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0 100"
                                                    << "PORTB" << K::TableRow;
        QTest::newRow("summary row with bit ranges") << "0x05 PORTB 7:0 PORTB[7:0]" << "PORTB" << K::TableRow;
        // The dot leader and trailing page number turn the same text as the numbered heading into
        // a contents entry, which gives None.
        QTest::newRow("table of contents") << "14.4.2 PORTB " + kDash + " The Port B Data Register ........ 100" << "PORTB"
                                           << K::None;
        QTest::newRow("prose") << "Write TCCR1A before starting the timer." << "TCCR1A" << K::None;
        // This line has the shape of a long-name-first heading, ending in the separator and the
        // name, yet the expected kind is None.
        QTest::newRow("prose naming the register last") << "The output is set in the Data Register " + kDash + " PORTB" << "PORTB"
                                                        << K::None;
        // A leading number without dots is not taken as a section number.
        QTest::newRow("prose after a number") << "3 TCCR1A bits select the mode" << "TCCR1A" << K::None;
        QTest::newRow("sentence ending in the name") << "Port B is driven through PORTB" << "PORTB" << K::None;
        QTest::newRow("longer name in a heading") << "TCCR1AX " + kDash + " Extended" << "TCCR1A" << K::None;
        QTest::newRow("longer name at the end") << "Port B Data Register " + kDash + " XPORTB" << "PORTB" << K::None;
        QTest::newRow("name inside a word") << "XTCCR1A COM1A1" << "TCCR1A" << K::None;
    }
    void classify()
    {
        using K = RegisterHelp::LineKind;
        QFETCH(QString, line);
        QFETCH(QString, word);
        QFETCH(K, kind);
        QCOMPARE(RegisterHelp::Classify(line, word), kind);
        // DescribesOnLine must agree with Classify: it is true exactly when the kind is not None.
        QCOMPARE(RegisterHelp::DescribesOnLine(line, word), kind != K::None);
    }

    void findPage_data()
    {
        // Pages refer to registerPdf, and 0 means not found. UDR0 appears only inside a sentence
        // on page 3, so it gets 0.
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
        // The document must load without error before FindPage runs. Otherwise a result of 0 could
        // not be told apart from a word that is not found.
        QCOMPARE(doc.load(path), QPdfDocument::Error::None);
        QCOMPARE(RegisterHelp::FindPage(doc, word), page);
    }

    // Both layouts of real datasheets, and a pin name (PB5) shown where its register's bits are.
    void bothLayouts_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("info");
        QTest::newRow("numbered: heading, not the contents or prose") << "numbered" << "PORTB" << 3 << "PORTB" << "";
        QTest::newRow("numbered: long name first") << "numbered" << "TCCR1A" << 4 << "TCCR1A" << "";
        // mark is the word to highlight on the page. The pin name PB5 is marked by its long name
        // PORTB5. In the Name: layout, where PD2 is never printed, its register PORTD is marked
        // instead. info holds the Describe text for bits and pin names and is empty for registers.
        QTest::newRow("numbered: bit in the register's table") << "numbered" << "PORTB5" << 3 << "PORTB5"
                                                               << "PORTB5 is bit 5 of PORTB (PB5)";
        QTest::newRow("numbered: pin name by its long name") << "numbered" << "PB5" << 3 << "PORTB5" << "PB5 is bit 5 of PORTB (PORTB5)";
        QTest::newRow("numbered: only in the summary") << "numbered" << "PORTD" << 5 << "PORTD" << "";
        QTest::newRow("numbered: pin of a register only summarised") << "numbered" << "PD2" << 5 << "PORTD2"
                                                                     << "PD2 is bit 2 of PORTD (PORTD2)";
        QTest::newRow("Name: line beats the summary before it") << "name" << "PORTB" << 4 << "PORTB" << "";
        QTest::newRow("Name: only in the summary") << "name" << "PORTD" << 2 << "PORTD" << "";
        QTest::newRow("Name: only in prose and its own page") << "name" << "DDRB" << 5 << "DDRB" << "";
        QTest::newRow("Name: pin name") << "name" << "PB5" << 4 << "PORTB5" << "PB5 is bit 5 of PORTB (PORTB5)";
        QTest::newRow("Name: bit never named, its register") << "name" << "PD2" << 2 << "PORTD" << "PD2 is bit 2 of PORTD (PORTD2)";
    }
    void bothLayouts()
    {
        QFETCH(QString, layout);
        QFETCH(QString, word);
        QFETCH(int, page);
        QFETCH(QString, mark);
        QFETCH(QString, info);
        const QString folder = TestEnv::freshDir(QStringLiteral("layouts"));
        const QString pdf = folder + QStringLiteral("/atmega328_atmega328p.pdf");
        TestEnv::writeFile(pdf, layout == QLatin1String("name") ? nameLinesPdf() : numberedHeadingsPdf());
        // Lookup takes the header folder, the chip, the PDF path, the word and the cache file,
        // which sits in this row's own folder.
        const auto a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, word, folder + QStringLiteral("/pages.ini"));
        // If no page is found, the failure message is Lookup's status text, which says why.
        QVERIFY2(a.page > 0, qPrintable(a.status));
        QCOMPARE(a.page, page);
        QCOMPARE(a.mark, mark);
        QCOMPARE(a.info, info);
    }

    // The order of steps matters. The first three lookups use the cache file. The overwrite then
    // shows that the page comes from the cache, and the new PDF shows that a different file is
    // searched again.
    void lookupGivesStatusOrCachedPage()
    {
        const QString folder = TestEnv::freshDir(QStringLiteral("lookup"));
        const QString pdf = folder + QStringLiteral("/atmega328_atmega328p.pdf");
        const QString cache = folder + QStringLiteral("/pages.ini");
        TestEnv::writeFile(pdf, registerPdf());

        auto a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("main"), cache);
        QCOMPARE(a.page, 0);
        // A word absent from the headers is rejected with one message. A known word that the PDF
        // does not describe gets a different message.
        QCOMPARE(a.status, QStringLiteral("main is not a register or bit name of ATmega328P"));
        a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1B"), cache);
        QCOMPARE(a.page, 0);
        QCOMPARE(a.status, QStringLiteral("TCCR1B is not described in the datasheet of ATmega328P"));

        a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache);
        QCOMPARE(a.page, 4);
        QVERIFY(a.status.isEmpty());

        // The same file again: the remembered page, without reading the document.
        QByteArray same = TestEnv::readFile(pdf);
        // fill() without a size keeps the byte count but makes the content unreadable as a PDF.
        // The page 4 that follows can therefore only come from the cached entry, which must still
        // match this file.
        same.fill('x');
        TestEnv::writeFile(pdf, same);
        QCOMPARE(RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache).page, 4);

        // Another datasheet file under the same name is searched afresh.
        TestEnv::writeFile(pdf, MakePdf({{QStringLiteral("Cover")}, {QStringLiteral("TCCR1A ") + kDash + QStringLiteral(" Control")}}));
        // The new two-page file has the heading on page 2, so the earlier entry for page 4 no
        // longer applies.
        QCOMPARE(RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("TCCR1A"), cache).page, 2);

        // A bit nowhere in the datasheet says what it is, and stays unremembered.
        a = RegisterHelp::Lookup(m_include, QStringLiteral("ATmega328P"), pdf, QStringLiteral("PB5"), cache);
        QCOMPARE(a.page, 0);
        // The status joins the not-found message and the Describe text with a semicolon and a
        // blank.
        QCOMPARE(a.status, QStringLiteral("PB5 is not described in the datasheet of ATmega328P; PB5 is bit 5 of PORTB (PORTB5)"));
    }
};

TV_TEST_MAIN(TstRegisterHelp, QGuiApplication)
#include "tst_registerhelp.moc"
