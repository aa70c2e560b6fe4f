// The completion words and the insertion rules, as a user meets them: the word typed, the
// entries offered, the text inserted and where the caret ends up.
#include "CompletionWords.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>

using namespace Completion;

namespace {
// Debian's avr-libc headers, where the build's compiler finds them.
const QString Include = QStringLiteral("/usr/lib/avr/include");

// Keeps only the text of each entry, in the entries' order, so a list of matches compares directly
// with a QStringList of expected strings.
QStringList texts(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &e : entries)
        out << e.text;
    return out;
}
} // namespace

// One CompletionWords object, filled once in initTestCase, is shared by the matching and insertion
// rows, so every row sees the words read from the header folder together with the names gathered
// from the small project written there.
class TestCompletion : public QObject
{
    Q_OBJECT
    CompletionWords words;

private Q_SLOTS:
    void initTestCase()
    {
        // Every later row expects words and header names taken from this folder, so the whole case
        // stops at once when it is absent.
        QVERIFY2(QFileInfo::exists(Include + QStringLiteral("/avr/io.h")), "avr-libc is installed");
        const QString d = TestEnv::freshDir(QStringLiteral("compl"));
        // The header mixes shapes that give a name and shapes that must not: uart_init and
        // uart_put have parameters, uart_flush has empty parentheses, one prototype sits behind a
        // line comment and counter is a variable, not a function.
        TestEnv::writeFile(d + "/lib/uart.h", "#ifndef UART_H_\r\nvoid uart_init(uint32_t baud);\r\nvoid uart_flush();\r\n"
                                              "int  uart_put (char c) ;\r\n// void commented(int x);\r\nextern int counter = 3;\r\n");
        // main.c adds the static prototype blink; the calls inside main, such as led_on(1), are no
        // prototypes and must add no name.
        TestEnv::writeFile(d + "/main.c", "#include \"lib/uart.h\"\r\nstatic void blink(uint8_t n);\r\nint main(void) {\r\n"
                                          "\tuart_init(9600);\r\n\tblink(3);\r\n\tif (x > 1) led_on(1);\r\n}\r\n");
        // Paths are given relative to the project folder and with backslashes; the result is the
        // list of function names found, the header's coming before those of main.c.
        const QStringList names = RefreshCompletionWords(words, Include, {d, {"lib\\uart.h"}, {"main.c"}, {"lib\\"}});
        // uart_flush, the commented prototype, counter and the calls in main are all absent from
        // the names.
        QCOMPARE(names, (QStringList{"uart_init", "uart_put", "blink"}));
    }

    // Each row gives the whole line typed, the word under the caret and the entries expected;
    // whether the line counts as an include line is derived from line and word in the test itself.
    void offeredWords_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QStringList>("offered");
        // A word matches by its start: sp offers the two sprintf forms and nothing else among the
        // loaded words.
        QTest::newRow("sp") << "  sp" << "sp" << QStringList{"sprintf()", "sprintf_P()"};
        QTest::newRow("one match") << "_delay_m" << "_delay_m" << QStringList{"_delay_ms();"};
        QTest::newRow("whi") << "whi" << "whi" << QStringList{"while"};
        // On an angle-bracket include only header names are offered, and the word is just i, the
        // text after the slash.
        QTest::newRow("include line offers headers only") << "#include <avr/i" << "i"
                                                          << QStringList{"interrupt.h", "inttypes.h", "io.h"};
        // A quoted include does not count as an include line, so ua offers the project's
        // prototypes with their parameter lists as written, the space before uart_put's
        // parenthesis included.
        QTest::newRow("quote include is no include line") << "#include \"ua" << "ua"
                                                          << QStringList{"uart_init(uint32_t baud)", "uart_put (char c)"};
        // On the same quoted line, li offers only the folder lib given to the refresh.
        QTest::newRow("project folder and header") << "#include \"li" << "li" << QStringList{"lib"};
        // Only the word after the last separator counts, not the earlier PORTB; DDRA to DDRH come
        // in sorted order.
        QTest::newRow("registers") << "PORTB |= 1; DDR" << "DDR" << QStringList{"DDRA", "DDRB", "DDRC", "DDRD", "DDRE", "DDRF", "DDRG", "DDRH"};
    }
    void offeredWords()
    {
        QFETCH(QString, line);
        QFETCH(QString, word);
        QFETCH(QStringList, offered);
        // matches takes a flag telling whether to offer header names; here it comes from
        // isIncludeLine on the same line and word.
        const QStringList got = texts(words.matches(word, isIncludeLine(line, word)));
        // Header lists are long: the ones named must lead the list in its order.
        QCOMPARE(got.mid(0, offered.size()), offered);
        // Outside include lines the whole list must equal the expected one, so any extra match
        // fails the row.
        if (!isIncludeLine(line, word))
            QCOMPARE(got, offered);
    }

    // caretLeft counts characters back from the end of the inserted text to the caret: for
    // sprintf() it is 1, which puts the caret between the parentheses.
    void insertionRules_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("snippets");
        QTest::addColumn<QString>("inserted");
        QTest::addColumn<int>("caretLeft");
        QTest::newRow("sprintf(): caret inside") << "sprintf()" << "" << false << "sprintf()" << 1;
        QTest::newRow("_delay_ms();") << "_delay_ms();" << "" << false << "_delay_ms();" << 2;
        QTest::newRow("while without snippet") << "while" << "" << false << "while" << 0;
        QTest::newRow("while snippet") << "while" << "" << true << "while(1) {\r\n\r\n\t}" << 0;
        // With caretLeft 7 the caret steps back over ), space, +, +, i, space and ;, landing after
        // the less-than sign, where the loop bound is typed.
        QTest::newRow("for snippet") << "for" << "" << true << "for( uint8_t i = 0; i < ; i++ )" << 7;
        // if gets parentheses with two spaces inside; caretLeft 2 puts the caret between those
        // spaces.
        QTest::newRow("if") << "if" << "" << false << "if(  )" << 2;
        // #ifdef gets the same text as if but caretLeft 0, so the caret stays after the closing
        // parenthesis.
        QTest::newRow("#ifdef gets the parentheses too") << "#ifdef" << "" << false << "#ifdef(  )" << 0;
        QTest::newRow("a type gets a space") << "uint8_t" << "" << false << "uint8_t " << 0;
        // On an angle include a header name is closed with >, while a folder name such as avr/
        // gets nothing added.
        QTest::newRow("io.h on an angle include") << "io.h" << "#include <avr/i" << false << "io.h>" << 0;
        QTest::newRow("avr/ gets nothing") << "avr/" << "#include <a" << false << "avr/" << 0;
        // A project function entry drops its parameter list: uart_init(uint32_t baud) inserts
        // uart_init() with the caret between the parentheses.
        QTest::newRow("project function") << "uart_init(uint32_t baud)" << "" << false << "uart_init()" << 1;
    }
    void insertionRules()
    {
        QFETCH(QString, entry);
        QFETCH(QString, line);
        QFETCH(bool, snippets);
        QFETCH(QString, inserted);
        QFETCH(int, caretLeft);
        // kindOf gives a negative value for a text the words do not hold; each row's entry must be
        // known before its kind can be passed on.
        const int kind = words.kindOf(entry);
        QVERIFY2(kind >= 0, qPrintable(entry));
        const Insertion r = insertion(entry, kind, line, snippets);
        QCOMPARE(r.text, inserted);
        QCOMPARE(r.caretLeft, caretLeft);
        // whileBody is expected true exactly where the expected text starts with while(, which
        // among these rows is only the while snippet.
        QCOMPARE(r.whileBody, inserted.startsWith(QLatin1String("while(")));
    }

    // What one header line gives: the entry offered and the name highlighted, or nothing.
    void prototypesInAHeader_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("with parameters") << QByteArray("void uart_init(uint32_t baud);\r\n")
                                         << QStringList{"uart_init(uint32_t baud)"} << QStringList{"uart_init"};
        QTest::newRow("empty parentheses are not taken") << QByteArray("void uart_flush();\r\n") << QStringList() << QStringList();
        // A prototype split over two lines gives neither an entry nor a name.
        QTest::newRow("split over lines: the tail names nothing")
            << QByteArray("void uart_setup(uint32_t baud,\r\n                uint8_t parity);\r\n") << QStringList() << QStringList();
        QTest::newRow("tab between type and name") << QByteArray("void\t\tled_on(uint8_t n);\r\n")
                                                   << QStringList{"led_on(uint8_t n)"} << QStringList{"led_on"};
        QTest::newRow("pointer result") << QByteArray("char *uart_gets(char *buf);\r\n")
                                        << QStringList{"uart_gets(char *buf)"} << QStringList{"uart_gets"};
        // The name int8 also occurs inside the return type int8_t; only the word before the
        // parenthesis becomes the name.
        QTest::newRow("name also inside the type") << QByteArray("int8_t int8(int8_t v);\r\n")
                                                   << QStringList{"int8(int8_t v)"} << QStringList{"int8"};
        // Letters beyond ASCII count as part of a name; the header's bytes are UTF-8, matching the
        // expected strings built with fromUtf8.
        QTest::newRow("non-ASCII name") << QByteArray("void zapisz_wartość(uint8_t v);\r\n")
                                        << QStringList{QString::fromUtf8("zapisz_wartość(uint8_t v)")}
                                        << QStringList{QString::fromUtf8("zapisz_wartość")};
    }
    void prototypesInAHeader()
    {
        QFETCH(QByteArray, header);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, names);
        // A fresh folder per row keeps one row's header out of the next row's words.
        const QString d = TestEnv::freshDir(QStringLiteral("proto"));
        TestEnv::writeFile(d + "/p.h", header);
        CompletionWords base, w;
        // base holds only the words that come with the header folder, so comparing w against it
        // leaves what p.h alone added.
        LoadBaseCompletionWords(base, Include);
        QCOMPARE(RefreshCompletionWords(w, Include, {d, {"p.h"}, {}, {}}), names);
        QStringList added;
        for (const Entry &e : w.entries()) {
            // The header's own file name is also among w's entries and is left out, as it is no
            // prototype.
            if (base.kindOf(e.text) < 0 && e.text != QLatin1String("p.h"))
                added << e.text;
        }
        QCOMPARE(added, entries);
    }

    void sortedAndWithoutDuplicates()
    {
        // add returns false for a text already held, even under another kind, and the first kind
        // stays; entries come out sorted, Alpha ahead of beta though added later.
        CompletionWords w;
        QVERIFY(w.add(QStringLiteral("beta"), Word));
        QVERIFY(w.add(QStringLiteral("Alpha"), Word));
        QVERIFY(!w.add(QStringLiteral("beta"), Register));
        QCOMPARE(w.kindOf(QStringLiteral("beta")), int(Word));
        QCOMPARE(texts(w.entries()), (QStringList{"Alpha", "beta"}));
    }
};

TV_TEST_MAIN(TestCompletion, QCoreApplication)
#include "tst_completion.moc"
