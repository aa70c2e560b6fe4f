#include "IniFile.h"
#include "TestEnv.h"

#include <QCoreApplication>

class TestIniFile : public QObject
{
    Q_OBJECT
    QString file() const { return TestEnv::home() + QStringLiteral("/t.ini"); }

private Q_SLOTS:
    void readsWhatUsersWrite_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        const QString def = QStringLiteral("<def>");
        QTest::newRow("crlf") << QByteArray("[project]\r\nmcu=atmega8\r\n") << "project" << "mcu" << "atmega8";
        QTest::newRow("lf only") << QByteArray("[project]\nmcu=atmega8\n") << "project" << "mcu" << "atmega8";
        QTest::newRow("cr only") << QByteArray("[a]\rx=1\r[project]\rmcu=atmega16\r") << "project" << "mcu" << "atmega16";
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[project]\r\nmcu=atmega32\r\n") << "project" << "mcu" << "atmega32";
        QTest::newRow("section and key case") << QByteArray("[PROJECT]\r\nMCU=atmega64\r\n") << "project" << "mcu" << "atmega64";
        QTest::newRow("spaces around") << QByteArray("  [ project ]  \r\n  mcu =  atmega128  \r\n") << "project" << "mcu" << "atmega128";
        QTest::newRow("duplicate key: first wins") << QByteArray("[project]\nmcu=first\nmcu=second\n") << "project" << "mcu" << "first";
        QTest::newRow("garbage lines around")
            << QByteArray("garbage\n=novalue\n[broken\n;comment=x\n[project]\n%%%\nmcu=atmega8a\n") << "project" << "mcu" << "atmega8a";
        QTest::newRow("missing section") << QByteArray("[other]\nmcu=x\n") << "project" << "mcu" << def;
        QTest::newRow("key in another section") << QByteArray("[other]\nmcu=x\n[project]\n") << "project" << "mcu" << def;
        QTest::newRow("sections split by case are one")
            << QByteArray("[Project]\r\nlastopened=C:\\p\r\n[project]\r\nmcu=atmega328p\r\n") << "PROJECT" << "mcu" << "atmega328p";
        QTest::newRow("value with equals sign") << QByteArray("[s]\nk=a=b\n") << "s" << "k" << "a=b";
        QTest::newRow("latin-1 bytes kept") << QByteArray("[author]\nname=Pawe\xB3\n") << "author" << "name" << QString::fromLatin1("Pawe\xB3");
        QTest::newRow("empty file") << QByteArray() << "s" << "k" << def;
    }
    void readsWhatUsersWrite()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestEnv::writeFile(file(), content);
        QCOMPARE(IniReadStr(file(), section, key, QStringLiteral("<def>")), expected);
    }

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

    void writeCreatesFileAndRefusesUnwritable()
    {
        const QString fresh = TestEnv::home() + QStringLiteral("/fresh.ini");
        QFile::remove(fresh);
        QVERIFY(IniWriteInt(fresh, "a", "n", 5));
        QCOMPARE(IniReadInt(fresh, "a", "n", 0), 5);
        QVERIFY(!IniWriteStr(TestEnv::home() + QStringLiteral("/no/such/folder/x.ini"), "a", "b", "c"));
    }

    void lists_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("result");
        QTest::newRow("numbered keys in file order")
            << QByteArray("[user_buttons]\nbt1=second\nbt0=first\nbtx=skip\nbutton=skip\nBT2=third\nbt=skip\n")
            << QStringList{"second", "first", "third"} << true;
        QTest::newRow("empty flag wins over numbered keys")
            << QByteArray("[user_buttons]\nbtEmptyFlag=Empty\nbt0=stale\n") << QStringList{} << false;
        QTest::newRow("no section") << QByteArray("[x]\n") << QStringList{} << false;
        QTest::newRow("value keeps its own equals signs") << QByteArray("[user_buttons]\nbt0=a=b\n") << QStringList{"a=b"} << true;
    }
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

    void listRoundTrip()
    {
        TestEnv::writeFile(file(), "[user_buttons]\nbt0=old\nbt1=old2\nbt2=old3\n[keep]\nk=v\n");
        QVERIFY(IniWriteList(file(), "user_buttons", "bt", {"a", "b"}));
        QStringList l;
        QVERIFY(IniReadList(file(), "user_buttons", "bt", l));
        QCOMPARE(l, (QStringList{"a", "b"}));
        QVERIFY(IniWriteList(file(), "user_buttons", "bt", {}));
        QVERIFY(!IniReadList(file(), "user_buttons", "bt", l));
        QVERIFY(l.isEmpty());
        QCOMPARE(IniReadStr(file(), "user_buttons", "btEmptyFlag", ""), QStringLiteral("Empty"));
        QCOMPARE(IniReadStr(file(), "keep", "k", ""), QStringLiteral("v"));
    }
};

TV_TEST_MAIN(TestIniFile, QCoreApplication)
#include "tst_inifile.moc"
