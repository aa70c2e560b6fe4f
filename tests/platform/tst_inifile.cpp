/*
 * Tests the INI layer by writing raw bytes to a file under TestEnv::home() and reading them back
 * through IniReadStr, IniReadInt, IniReadBool and IniReadList, or by writing through IniWriteStr,
 * IniWriteList and IniFile and comparing the resulting bytes. The reading rows cover line endings,
 * byte-order marks, case, spaces, quotes, odd section names and encodings. The writing rows check
 * that the file's encoding and the user's other lines survive, that line breaks are refused, and
 * that lists round-trip. Every slot shares the one path t.ini, so each slot overwrites or removes
 * it first. The legacy code page is global, so the test that changes it puts 1250 back before
 * anything can fail.
 */
#include "CodePage.h"
#include "IniFile.h"
#include "TestEnv.h"

#include <QCoreApplication>

namespace {
// Takes the code units straight from QString's 16-bit storage, two bytes per unit, so "A" gives
// the bytes 41 00.
QByteArray utf16le(const char *utf8)
{
    const QString t = QString::fromUtf8(utf8);
    return QByteArray(reinterpret_cast<const char *>(t.utf16()), t.size() * 2);
}
// Swaps each byte pair of the little-endian form, so "A" becomes 00 41; the i + 1 bound stops on a
// trailing odd byte.
QByteArray utf16be(const char *utf8)
{
    QByteArray le = utf16le(utf8);
    for (int i = 0; i + 1 < le.size(); i += 2)
        std::swap(le[i], le[i + 1]);
    return le;
}
} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT
    QString file() const { return TestEnv::home() + QStringLiteral("/t.ini"); }

private Q_SLOTS:
    // Each row is raw file bytes, a section, a key and the expected string; def marks rows where
    // the lookup must fall back to the default.
    void readsWhatUsersWrite_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        // This must match the default that readsWhatUsersWrite passes, or the not-found rows would
        // compare against the wrong text.
        const QString def = QStringLiteral("<def>");
        QTest::newRow("crlf") << QByteArray("[project]\r\nmcu=atmega8\r\n") << "project" << "mcu" << "atmega8";
        QTest::newRow("lf only") << QByteArray("[project]\nmcu=atmega8\n") << "project" << "mcu" << "atmega8";
        // With bare CR endings, "[a]" and "x=1" must still end up as separate lines, or
        // "[project]" would never start a section.
        QTest::newRow("cr only") << QByteArray("[a]\rx=1\r[project]\rmcu=atmega16\r") << "project" << "mcu" << "atmega16";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[project]\r\nmcu=atmega32\r\n") << "project" << "mcu" << "atmega32";
        QTest::newRow("section and key case") << QByteArray("[PROJECT]\r\nMCU=atmega64\r\n") << "project" << "mcu" << "atmega64";
        QTest::newRow("spaces around") << QByteArray("  [ project ]  \r\n  mcu =  atmega128  \r\n") << "project" << "mcu" << "atmega128";
        // A later duplicate is shadowed, not merged: the lookup stops at the first match.
        QTest::newRow("duplicate key: first wins") << QByteArray("[project]\nmcu=first\nmcu=second\n") << "project" << "mcu" << "first";
        QTest::newRow("garbage lines around")
            << QByteArray("garbage\n=novalue\n[broken\n;comment=x\n[project]\n%%%\nmcu=atmega8a\n") << "project" << "mcu" << "atmega8a";
        QTest::newRow("missing section") << QByteArray("[other]\nmcu=x\n") << "project" << "mcu" << def;
        QTest::newRow("key in another section") << QByteArray("[other]\nmcu=x\n[project]\n") << "project" << "mcu" << def;
        // Two headers that differ only in case are one section, so "PROJECT" finds mcu even though
        // it sits under the second header.
        QTest::newRow("sections split by case are one")
            << QByteArray("[Project]\r\nlastopened=C:\\p\r\n[project]\r\nmcu=atmega328p\r\n") << "PROJECT" << "mcu" << "atmega328p";
        // Only the first '=' splits key from value; the rest stays in the value.
        QTest::newRow("value with equals sign") << QByteArray("[s]\nk=a=b\n") << "s" << "k" << "a=b";
        // Not UTF-8: a Windows code page (1250 unless set otherwise), where 0x80-0x9F are letters and marks too.
        QTest::newRow("code page bytes") << QByteArray("[author]\nname=\x84Pawe\xB3 \x8A" "aj\x9C" "a\x94 \x96 5\x80\n") << "author" << "name"
                                         << QString::fromUtf8("„Paweł Šajśa” – 5€");
        QTest::newRow("UTF-16 LE with mark") << QByteArray("\xFF\xFE") + utf16le("[author]\r\nname=Paweł\r\n") << "author" << "name"
                                             << QString::fromUtf8("Paweł");
        QTest::newRow("UTF-16 BE with mark") << QByteArray("\xFE\xFF") + utf16be("[author]\r\nname=Paweł\r\n") << "author" << "name"
                                             << QString::fromUtf8("Paweł");
        QTest::newRow("value in double quotes") << QByteArray("[tools]\nCompiler=\"C:\\Program Files\\x\\avr-gcc.exe\"\n") << "tools" << "compiler"
                                                << "C:\\Program Files\\x\\avr-gcc.exe";
        // Spaces are trimmed before the quotes are taken off, so " 'a b' " gives "a b" with the
        // inner space kept.
        QTest::newRow("value in single quotes") << QByteArray("[s]\nk= 'a b' \n") << "s" << "k" << "a b";
        QTest::newRow("empty quotes") << QByteArray("[s]\nk=\"\"\n") << "s" << "k" << "";
        // A quote pair is removed only when the first and last characters are the same quote;
        // "\"a'" mixes the kinds and is kept whole.
        QTest::newRow("quotes that do not match kept") << QByteArray("[s]\nk=\"a'\n") << "s" << "k" << "\"a'";
        // A single '"' is both the first and the last character, but it is not a pair, so it
        // stays.
        QTest::newRow("one quote kept") << QByteArray("[s]\nk=\"\n") << "s" << "k" << "\"";
        QTest::newRow("quotes inside kept") << QByteArray("[s]\nk=a \"b\" c\n") << "s" << "k" << "a \"b\" c";
        // Exactly one outer pair is stripped: "\"\"x\"\"" loses one quote at each end and keeps
        // "\"x\"".
        QTest::newRow("only the outer pair goes") << QByteArray("[s]\nk=\"\"x\"\"\n") << "s" << "k" << "\"x\"";
        QTest::newRow("section name with ]") << QByteArray("[u]]\nk=1\n") << "u]" << "k" << "1";
        // The name runs from '[' to the last ']' on the line, so "[a]b]" is section "a]b" and the
        // later "[a]" is a different section whose k=3 is not read.
        QTest::newRow("section name runs to the last ]") << QByteArray("[a]b]\nk=2\n[a]\nk=3\n") << "a]b" << "k" << "2";
        QTest::newRow("empty file") << QByteArray() << "s" << "k" << def;
    }
    // Writes the row's bytes unchanged, then reads with the same "<def>" default as def in the
    // data function.
    void readsWhatUsersWrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestEnv::writeFile(file(), content);
        QCOMPARE(IniReadStr(file(), section, key, QStringLiteral("<def>")), expected);
    }

    // A write keeps the file's own encoding; a character it cannot hold moves the file to UTF-8
    // with a mark instead of turning into "?".
    void writeKeepsTheEncoding_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("value"); // written as [s] k=
        QTest::addColumn<QByteArray>("expected");
        // The value k is replaced on its own line and n is kept; the output is still UTF-16 LE
        // with its mark and CRLF endings.
        QTest::newRow("UTF-16 LE stays UTF-16 LE")
            << QByteArray("\xFF\xFE") + utf16le("[s]\r\nk=old\r\nn=ł\r\n") << QString::fromUtf8("ząb €")
            << QByteArray("\xFF\xFE") + utf16le("[s]\r\nk=ząb €\r\nn=ł\r\n");
        // A key missing from the section is appended after that section's last line.
        QTest::newRow("UTF-16 BE stays UTF-16 BE")
            << QByteArray("\xFE\xFF") + utf16be("[s]\r\nn=ł\r\n") << QString::fromUtf8("Жук")
            << QByteArray("\xFE\xFF") + utf16be("[s]\r\nn=ł\r\nk=Жук\r\n");
        // Every character of the value exists in the legacy code page, so the file stays in that
        // code page with no mark.
        QTest::newRow("code page stays code page") << QByteArray("[s]\r\nn=\xB3\x9A\r\n") << QString::fromUtf8("źdź – “€”")
                                                   << QByteArray("[s]\r\nn=\xB3\x9A\r\nk=\x9F\x64\x9F \x96 \x93\x80\x94\r\n");
        // "Жук" cannot be stored in the code page, so the whole file is re-encoded to UTF-8 with a
        // mark, and the old n bytes are converted as well.
        QTest::newRow("character the code page lacks: UTF-8 with mark")
            << QByteArray("[s]\r\nn=\xB3\x9A\r\n") << QString::fromUtf8("Жук")
            << QByteArray("\xEF\xBB\xBF") + QByteArray("[s]\r\nn=łš\r\nk=Жук\r\n");
        // The input ends lines with LF and the output ends them with CRLF: a write normalises line
        // endings while keeping the unmarked encoding.
        QTest::newRow("UTF-8 without mark stays so") << QByteArray("[s]\nn=ł\n") << QString::fromUtf8("Жук")
                                                     << QByteArray("[s]\r\nn=ł\r\nk=Жук\r\n");
        // A missing file is created as UTF-8 without a mark.
        QTest::newRow("new file is UTF-8") << QByteArray() << QString::fromUtf8("ł") << QByteArray("[s]\r\nk=ł\r\n");
        // Without the one byte UTF-8 cannot read, "P\xD3\xA3" would read as "Pӣ".
        QTest::newRow("code page edit leaving bytes that read as UTF-8: UTF-8 with mark")
            << QByteArray("[s]\r\nx=P\xD3\xA3\r\nk=\xB3" "adny\r\n") << QStringLiteral("1")
            << QByteArray("\xEF\xBB\xBF") + QByteArray("[s]\r\nx=PÓŁ\r\nk=1\r\n");
        // Plain ASCII reads the same in every encoding here, so the edited file keeps its code
        // page without gaining a mark.
        QTest::newRow("code page edit leaving ASCII stays as it is")
            << QByteArray("[s]\r\nx=P\r\nk=\xB3" "adny\r\n") << QStringLiteral("1") << QByteArray("[s]\r\nx=P\r\nk=1\r\n");
    }
    // Loads a snapshot first, so the loop at the end can check that re-encoding did not change any
    // other key in section s.
    void writeKeepsTheEncoding()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, value);
        QFETCH(QByteArray, expected);
        // Removing the file first lets the empty-content row start from a missing file instead of
        // last row's leftovers.
        QFile::remove(file());
        if (!content.isEmpty())
            TestEnv::writeFile(file(), content);
        IniFile before(file());
        QVERIFY(before.load());
        QVERIFY(IniWriteStr(file(), "s", "k", value));
        QCOMPARE(TestEnv::readFile(file()), expected);
        QCOMPARE(IniReadStr(file(), "s", "k", ""), value);
        // Every other key reads as it did before the write.
        for (const auto &[key, old] : before.sectionEntries("s")) {
            if (key != QLatin1String("k"))
                QCOMPARE(IniReadStr(file(), "s", key, "<gone>"), old);
        }
    }

    // The same two bytes decode differently once the global legacy code page changes, and a write
    // made under 1252 encodes "Œ" as one byte and leaves k's bytes as they are.
    void legacyCodePageIsASetting()
    {
        TestEnv::writeFile(file(), "[s]\r\nk=\x8C\xB9\r\n");
        // The default must be 1250 before the test starts; every other test relies on that.
        QCOMPARE(IniFile::legacyCodePage(), CodePage::Name::Windows1250);
        QCOMPARE(IniReadStr(file(), "s", "k", ""), QString::fromUtf8("Śą"));
        IniFile::setLegacyCodePage(CodePage::Name::Windows1252);
        const QString read1252 = IniReadStr(file(), "s", "k", "");
        QVERIFY(IniWriteStr(file(), "s", "n", QString::fromUtf8("Œ")));
        // The setting is restored before any QCOMPARE, because a failed compare returns early and
        // would leave 1252 in place for the tests that follow.
        IniFile::setLegacyCodePage(CodePage::Name::Windows1250);
        QCOMPARE(read1252, QString::fromUtf8("Œ¹"));
        QCOMPARE(TestEnv::readFile(file()), QByteArray("[s]\r\nk=\x8C\xB9\r\nn=\x8C\r\n"));
    }

    // What the program writes, it reads back: quotes, odd section names, values with "=".
    void writtenValuesReadBack_data()
    {
        // Each value would be altered by the reader's trimming or quote stripping if it were
        // written bare, so the check is that what the writer stores reads back exactly.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("value");
        QTest::newRow("value in double quotes") << "s" << "\"quoted\"";
        QTest::newRow("value in single quotes") << "s" << "'quoted'";
        QTest::newRow("quoted with spaces around") << "s" << " \"q\" ";
        QTest::newRow("one quote") << "s" << "\"";
        QTest::newRow("path with quotes inside") << "s" << "\"C:\\a b\\x.exe\" -v";
        QTest::newRow("section with ]") << "u]" << "v";
        // A section name holding both '[' and ']' must still be found by the reader when it is
        // read back.
        QTest::newRow("section with [ and ]") << "[a]" << "v";
    }
    void writtenValuesReadBack()
    {
        QFETCH(QString, section);
        QFETCH(QString, value);
        QFile::remove(file());
        QVERIFY(IniWriteStr(file(), section, "k", value));
        // A second section written after the odd one shows that its header did not swallow or
        // merge with the next section.
        QVERIFY(IniWriteStr(file(), "after", "k", "other"));
        QCOMPARE(IniReadStr(file(), section, "k", "<def>"), value);
        QCOMPARE(IniReadStr(file(), "after", "k", "<def>"), QStringLiteral("other"));
    }

    // A line break in a value would write keys of its own into the file.
    void lineBreaksAreRefused_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("CR LF in the value") << "project" << "mcu" << "atmega8\r\n[tools]\r\ncompiler=/tmp/evil";
        QTest::newRow("LF in the value") << "project" << "mcu" << "x\nprogrammer=evil";
        QTest::newRow("CR in the value") << "project" << "mcu" << "x\rprogrammer=evil";
        QTest::newRow("LF in the key") << "project" << "a\nprogrammer" << "evil";
        QTest::newRow("LF in the section") << "x]\n[project" << "programmer" << "evil";
    }
    // Both file writers and the in-memory IniFile must refuse, and neither the file nor the loaded
    // text may change.
    void lineBreaksAreRefused()
    {
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        const QByteArray original("[project]\r\nmcu=atmega8\r\n");
        TestEnv::writeFile(file(), original);
        QVERIFY(!IniWriteStr(file(), section, key, value));
        // The list starts with a good element, so refusing must cover the whole list, not just
        // stop after writing "fine".
        QVERIFY(!IniWriteList(file(), section, key, {"fine", value}));
        QCOMPARE(TestEnv::readFile(file()), original);
        IniFile ini(file());
        QVERIFY(ini.load());
        QVERIFY(!ini.writeString(section, key, value));
        // The original is pure ASCII, so its UTF-8 form can be compared byte for byte with the
        // loaded text.
        QCOMPARE(ini.text().toUtf8(), original);
    }

    // An int is decimal, or hex with "$" or "0x"; empty text, text or trailing text gives the
    // default 7, and then the bool keeps its default true as well.
    void numbersAndBooleans_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("asInt");   // default 7
        QTest::addColumn<bool>("asBool"); // default true
        QTest::newRow("decimal") << "42" << 42 << true;
        QTest::newRow("zero") << "0" << 0 << false;
        QTest::newRow("negative") << "-3" << -3 << true;
        QTest::newRow("hex with $") << "$1F" << 31 << true;
        QTest::newRow("hex with 0x") << "0x10" << 16 << true;
        QTest::newRow("not a number") << "abc" << 7 << true;
        QTest::newRow("number and text") << "12abc" << 7 << true;
        QTest::newRow("empty") << "" << 7 << true;
        // Any non-zero number reads as true; only "0" gives false.
        QTest::newRow("two is true") << "2" << 2 << true;
    }
    void numbersAndBooleans()
    {
        QFETCH(QString, value);
        QFETCH(int, asInt);
        QFETCH(bool, asBool);
        TestEnv::writeFile(file(), "[s]\r\nk=" + value.toUtf8() + "\r\n");
        QCOMPARE(IniReadInt(file(), "s", "k", 7), asInt);
        QCOMPARE(IniReadBool(file(), "s", "k", true), asBool);
    }

    // Shows what a write keeps: the mark, the comment, the shadowed duplicate, the blank line and
    // the odd line all survive. Only the first mcu changes, f_cpu goes after the section's last
    // key and before the blank line, [new] is appended at the end, and every line ends in CRLF.
    void writeKeepsTheUsersOtherLines()
    {
        const QByteArray original = "\xEF\xBB\xBF; my notes\n[project]\nmcu=atmega8\nmcu=shadowed\n\n[custom]\nodd line\nx=1\n";
        TestEnv::writeFile(file(), original);
        QVERIFY(IniWriteStr(file(), "PROJECT", "mcu", "atmega16"));
        QVERIFY(IniWriteStr(file(), "project", "f_cpu", "1000000"));
        QVERIFY(IniWriteStr(file(), "new", "k", "v"));
        QCOMPARE(TestEnv::readFile(file()),
                 QByteArray("\xEF\xBB\xBF; my notes\r\n[project]\r\nmcu=atmega16\r\nmcu=shadowed\r\nf_cpu=1000000\r\n\r\n"
                            "[custom]\r\nodd line\r\nx=1\r\n[new]\r\nk=v\r\n"));
    }

    // A write creates a missing file, but not a missing folder; that call fails.
    void writeCreatesFileAndRefusesUnwritable()
    {
        const QString fresh = TestEnv::home() + QStringLiteral("/fresh.ini");
        QFile::remove(fresh);
        QVERIFY(IniWriteInt(fresh, "a", "n", 5));
        QCOMPARE(IniReadInt(fresh, "a", "n", 0), 5);
        QVERIFY(!IniWriteStr(TestEnv::home() + QStringLiteral("/no/such/folder/x.ini"), "a", "b", "c"));
    }

    // A list is the keys made of the prefix followed by digits, matched without regard to case and
    // returned in file order, not by number; btx, button and bt are skipped.
    void lists_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("result");
        QTest::newRow("numbered keys in file order")
            << QByteArray("[user_buttons]\nbt1=second\nbt0=first\nbtx=skip\nbutton=skip\nBT2=third\nbt=skip\n")
            << QStringList{"second", "first", "third"} << true;
        // btEmptyFlag=Empty marks a list that was saved empty and outranks stale numbered keys;
        // the call then returns false.
        QTest::newRow("empty flag wins over numbered keys")
            << QByteArray("[user_buttons]\nbtEmptyFlag=Empty\nbt0=stale\n") << QStringList{} << false;
        QTest::newRow("no section") << QByteArray("[x]\n") << QStringList{} << false;
        QTest::newRow("value keeps its own equals signs") << QByteArray("[user_buttons]\nbt0=a=b\n") << QStringList{"a=b"} << true;
    }
    // The list starts with "junk" so each row shows that the output is replaced, even when the
    // call returns false.
    void lists()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, expected);
        QFETCH(bool, result);
        TestEnv::writeFile(file(), content);
        QStringList list{"junk"};
        QCOMPARE(IniReadList(file(), "user_buttons", "bt", list), result);
        QCOMPARE(list, expected);
    }

    // Writing two items over three must drop bt2, or the read would return three.
    void listRoundTrip()
    {
        TestEnv::writeFile(file(), "[user_buttons]\nbt0=old\nbt1=old2\nbt2=old3\n[keep]\nk=v\n");
        QVERIFY(IniWriteList(file(), "user_buttons", "bt", {"a", "b"}));
        QStringList l;
        QVERIFY(IniReadList(file(), "user_buttons", "bt", l));
        QCOMPARE(l, (QStringList{"a", "b"}));
        // Saving an empty list writes the empty flag, and the next read returns false with an
        // empty list.
        QVERIFY(IniWriteList(file(), "user_buttons", "bt", {}));
        QVERIFY(!IniReadList(file(), "user_buttons", "bt", l));
        QVERIFY(l.isEmpty());
        QCOMPARE(IniReadStr(file(), "user_buttons", "btEmptyFlag", ""), QStringLiteral("Empty"));
        // A list write only rewrites its own section; [keep] is untouched.
        QCOMPARE(IniReadStr(file(), "keep", "k", ""), QStringLiteral("v"));
    }
};

TV_TEST_MAIN(TestIniFile, QCoreApplication)
#include "tst_inifile.moc"
