/*
 * Tests the platform layer behind the IDE: a per-path registry store, the FileRead guard that
 * refuses input that is not a regular file, folder and path helpers, shell copy and delete, the
 * Windows code page tables, desktop file association and the choice of local network address.
 * Files are made under TestEnv::home() or a fresh folder, so the tests do not depend on the
 * machine's own files. The FileRead test also passes the same paths to IniFile and IniWriteStr, so
 * a refusal must reach the INI layer with the same sentence. Code page names are a QTest column
 * type, which is why the metatype is declared.
 */
#include "CodePage.h"
#include "FileAssociation.h"
#include "FileRead.h"
#include "IniFile.h"
#include "NetworkAdapters.h"
#include "Paths.h"
#include "Registry.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QSet>

#include <sys/stat.h>

// Needed so CodePage::Name can be a QTest data column and pass through QFETCH.
Q_DECLARE_METATYPE(CodePage::Name)

class TestPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A missing name returns the caller's default. A stored value that does not parse also gives
    // the default: "wide" reads as 200 and false. Ints can be read back as their decimal string,
    // so 321 reads as "321".
    void registryReadsFallBackToDefaults()
    {
        const QString key = QStringLiteral("\\Software\\Torvane");
        QCOMPARE(RegReadInt("nothing", 200, key), 200);
        QCOMPARE(RegReadStr("nothing", "putty", key), QStringLiteral("putty"));
        QCOMPARE(RegReadBool("nothing", true, key), true);
        QVERIFY(RegWriteStr("pexp", "wide", key));
        QCOMPARE(RegReadInt("pexp", 200, key), 200);
        QCOMPARE(RegReadBool("pexp", false, key), false);
        QVERIFY(RegWriteInt("pexp", 321, key));
        QCOMPARE(RegReadInt("pexp", 200, key), 321);
        QCOMPARE(RegReadStr("pexp", "", key), QStringLiteral("321"));
        QVERIFY(RegWriteBool("flag", true, key));
        QCOMPARE(RegReadBool("flag", false, key), true);
        // A path outside "\Software\..." has no store; the machine-wide store is read-only.
        QVERIFY(!RegWriteInt("x", 1, QStringLiteral("\\System\\X")));
        QCOMPARE(RegReadInt("x", 9, QStringLiteral("\\System\\X")), 9);
        QVERIFY(!RegWriteInt("x", 1, key, RegRoot::LocalMachine));
    }

    // Outside input that is no regular file is refused at once, with a sentence that names it:
    // a FIFO would block the open until a writer comes, /dev/zero never ends. The INI reader
    // takes nothing of it and writes nothing over it.
    void outsideInputIsReadOnlyFromFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("link to /dev/zero") << "zero" << int(FileRead::Status::NotAFile) << "is not a regular file but a device";
        QTest::newRow("FIFO") << "fifo" << int(FileRead::Status::NotAFile) << "is not a regular file but a pipe (FIFO)";
        QTest::newRow("folder") << "folder" << int(FileRead::Status::NotAFile) << "is not a regular file but a folder";
        QTest::newRow("beyond the limit") << "big" << int(FileRead::Status::TooLarge) << "is larger than 4 MiB";
        QTest::newRow("link to a file") << "link" << int(FileRead::Status::Ok) << "";
        QTest::newRow("missing") << "missing" << int(FileRead::Status::Missing) << "";
    }
    // Puts each kind of object at the same torvane.ini path in a fresh folder. The error sentence
    // must be exactly the path, a space, the reason and ": it is not read". Then the same path
    // goes through IniFile and IniWriteStr.
    void outsideInputIsReadOnlyFromFiles()
    {
        QFETCH(QString, kind);
        QFETCH(int, status);
        QFETCH(QString, said);
        const QString d = TestEnv::freshDir(QStringLiteral("outside"));
        const QString path = d + QStringLiteral("/torvane.ini");
        const QByteArray text = "[s]\r\nk=v\r\n";
        if (kind == QLatin1String("zero"))
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(path));
        else if (kind == QLatin1String("big"))
            QVERIFY(QFile(path).open(QIODevice::WriteOnly) && QFile::resize(path, FileRead::SettingsLimit + 1));
        else if (kind == QLatin1String("link")) {
            TestEnv::writeFile(d + QStringLiteral("/real.ini"), text);
            QVERIFY(QFile::link(d + QStringLiteral("/real.ini"), path));
        }
        const FileRead::Result r = FileRead::readWhole(path, FileRead::SettingsLimit);
        QCOMPARE(int(r.status), status);
        QVERIFY2(said.isEmpty() ? r.error.isEmpty() : r.error == path + QLatin1Char(' ') + said + QStringLiteral(": it is not read"),
                 qPrintable(r.error));
        // problem() must give the same sentence as a full read, without reading the data.
        QCOMPARE(FileRead::problem(path, FileRead::SettingsLimit), r.error);
        QCOMPARE(r.data, kind == QLatin1String("link") ? text : QByteArray());

        IniFile ini(path);
        // Load fails only when there is an error sentence. A missing file has none, so it loads
        // and the write then creates it.
        QCOMPARE(ini.load(), said.isEmpty());
        QCOMPARE(ini.errorString(), r.error);
        // Captured before the write so the checks below can show the write left a link a link, a
        // folder a folder and the size unchanged.
        const QFileInfo before(path);
        QCOMPARE(IniWriteStr(path, "s", "k", "new"), said.isEmpty());
        if (!said.isEmpty()) {
            // What was there stays what it was.
            const QFileInfo after(path);
            QCOMPARE(after.isSymLink(), before.isSymLink());
            QCOMPARE(after.isDir(), before.isDir());
            QCOMPARE(after.size(), before.size());
        }
    }

    // Each key path is its own store: Form1 and Form2 keep separate Width values, and their parent
    // holds none, so it gives the default 0.
    void registrySubKeysAreSeparate()
    {
        QVERIFY(RegWriteInt("Width", 640, QStringLiteral("\\Software\\app\\Form1")));
        QVERIFY(RegWriteInt("Width", 320, QStringLiteral("\\Software\\app\\Form2")));
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app\\Form1")), 640);
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app\\Form2")), 320);
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app")), 0);
    }

    // ShortPathOf returns an existing path unchanged and the literal "error" for a missing one;
    // JoinProjectPath turns the backslashes in project-relative paths into slashes.
    void folders()
    {
        QCOMPARE(Paths::dataDir(), TestEnv::home() + QStringLiteral("/Documents/Torvane/"));
        QVERIFY(TempPath().endsWith(QLatin1Char('/')));
        QCOMPARE(ShortPathOf(TestEnv::home()), TestEnv::home());
        QCOMPARE(ShortPathOf(TestEnv::home() + QStringLiteral("/missing")), QStringLiteral("error"));
        QCOMPARE(JoinProjectPath("/p", "src\\drv\\a.c"), QStringLiteral("/p/src/drv/a.c"));
        QCOMPARE(JoinProjectPath("/p", "src/a.c"), QStringLiteral("/p/src/a.c"));
    }

    void stripWhiteSpace()
    {
        // All whitespace goes, including spaces between digits: " 16 000\t000\r\n" becomes
        // "16000000". The second line adds no-break space, line separator and U+0085.
        QCOMPARE(StripWhiteSpace(QStringLiteral(" 16 000\t000\r\n")), QStringLiteral("16000000"));
        QCOMPARE(StripWhiteSpace(QString::fromUtf8("8\u00A0000\u2028000\u0085")), QStringLiteral("8000000"));
    }

    // ShellCopy copies the folder itself into the target, so the file lands under dst/copy-src.
    // Copying a folder into its own subfolder is refused. Deleting removes the whole tree, and
    // deleting it again fails because nothing is left.
    void shellCopyAndDelete()
    {
        const QString src = TestEnv::home() + QStringLiteral("/copy-src");
        TestEnv::writeFile(src + QStringLiteral("/sub/a.c"), "int a;");
        const QString dst = TestEnv::home() + QStringLiteral("/copy-dst");
        QDir().mkpath(dst);
        QVERIFY(ShellCopy(src, dst));
        QCOMPARE(TestEnv::readFile(dst + QStringLiteral("/copy-src/sub/a.c")), QByteArray("int a;"));
        QVERIFY2(!ShellCopy(src, src + QStringLiteral("/sub")), "a folder copied into itself must be refused");
        QVERIFY(ShellDelete(dst));
        QVERIFY(!QFileInfo::exists(dst));
        QVERIFY(!ShellDelete(dst));
    }

    void codePagesRoundTripEveryByte_data()
    {
        QTest::addColumn<CodePage::Name>("page");
        QTest::newRow("Windows-1250") << CodePage::Name::Windows1250;
        QTest::newRow("Windows-1252") << CodePage::Name::Windows1252;
    }
    // Decoding all 256 bytes must give 256 distinct characters with the lower 128 equal to
    // Latin-1. Encoding them back must return the same bytes, so even bytes with no assigned
    // letter must map to a character of their own.
    void codePagesRoundTripEveryByte()
    {
        QFETCH(CodePage::Name, page);
        QByteArray all(256, 0);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QString text = CodePage::decode(all, page);
        QCOMPARE(text.size(), 256);
        QCOMPARE(QSet<QChar>(text.begin(), text.end()).size(), 256); // no two bytes share a character
        QCOMPARE(text.left(128), QString::fromLatin1(all.left(128)));
        QByteArray back;
        QVERIFY(CodePage::encode(text, page, &back));
        QCOMPARE(back, all);
    }

    // The undefined rows show the rule for bytes with no letter: they decode to the code point of
    // the same value, so 0x98 gives U+0098.
    void codePageMappings_data()
    {
        QTest::addColumn<CodePage::Name>("page");
        QTest::addColumn<int>("byte");
        QTest::addColumn<int>("unicode");
        const auto cp1250 = CodePage::Name::Windows1250, cp1252 = CodePage::Name::Windows1252;
        QTest::newRow("1250 euro") << cp1250 << 0x80 << 0x20AC;
        QTest::newRow("1250 S caron") << cp1250 << 0x8A << 0x0160;
        QTest::newRow("1250 a ogonek") << cp1250 << 0xB9 << 0x0105;
        QTest::newRow("1250 l stroke") << cp1250 << 0xB3 << 0x0142;
        QTest::newRow("1250 z acute") << cp1250 << 0x9F << 0x017A;
        QTest::newRow("1250 dot above") << cp1250 << 0xFF << 0x02D9;
        QTest::newRow("1250 undefined 0x98") << cp1250 << 0x98 << 0x0098;
        QTest::newRow("1252 OE") << cp1252 << 0x8C << 0x0152;
        QTest::newRow("1252 right double quote") << cp1252 << 0x94 << 0x201D;
        QTest::newRow("1252 y diaeresis") << cp1252 << 0xFF << 0x00FF;
        QTest::newRow("1252 undefined 0x81") << cp1252 << 0x81 << 0x0081;
    }
    void codePageMappings()
    {
        QFETCH(CodePage::Name, page);
        QFETCH(int, byte);
        QFETCH(int, unicode);
        QCOMPARE(CodePage::decode(QByteArray(1, char(byte)), page), QString(QChar(unicode)));
    }

    // encode fails as soon as one character is missing from the page, and leaves the output buffer
    // untouched. fromName ignores case and surrounding spaces and accepts the CP alias; an unknown
    // or empty name yields nothing.
    void codePageRefusesWhatItCannotHold()
    {
        QByteArray out("kept");
        QVERIFY(!CodePage::encode(QString::fromUtf8("ząb Ж"), CodePage::Name::Windows1250, &out));
        QCOMPARE(out, QByteArray("kept"));
        QVERIFY(!CodePage::encode(QString::fromUtf8("ą"), CodePage::Name::Windows1252, &out));
        QVERIFY(CodePage::fromName(QStringLiteral("Windows-1250")) == CodePage::Name::Windows1250);
        QVERIFY(CodePage::fromName(QStringLiteral(" windows-1252 ")) == CodePage::Name::Windows1252);
        QVERIFY(CodePage::fromName(QStringLiteral("CP1250")) == CodePage::Name::Windows1250);
        QVERIFY(!CodePage::fromName(QStringLiteral("Windows-1251")));
        QVERIFY(!CodePage::fromName(QString()));
    }

    // The program path holds a space, a double quote and a dollar sign so the Exec quoting is
    // exercised. The last true requests registration for this user alone, and the whole round trip
    // stays inside TestEnv::home().
    void fileAssociationRoundTrip()
    {
        const QString program = TestEnv::home() + QStringLiteral("/my bin/tor\"vane$");
        QVERIFY(!IsFileAssociated("tvc", program, true));
        QVERIFY(RegisterFileAssociation("tvc", "Torvane project", program, true, program));
        QVERIFY(IsFileAssociated("tvc", program, true));
        QVERIFY2(!IsFileAssociated("tvc", "/other/torvane", true), "another program is not associated");
        const auto p = FileAssociationLocations("tvc", true);
        QVERIFY(TestEnv::readFile(p.mimePackage).contains("<glob pattern=\"*.tvc\"/>"));
        // The Exec line keeps the odd path as one quoted argument.
        QCOMPARE(IniReadStr(p.desktopEntry, "Desktop Entry", "Exec", ""),
                 QStringLiteral("\"") + TestEnv::home() + QStringLiteral("/my bin/tor\\\\\"vane\\\\$\" %f"));
        // Another type's default in mimeapps.list is left alone.
        IniWriteStr(p.mimeApps, "Default Applications", "text/plain", "editor.desktop");
        // Registering again, after another type's default is in mimeapps.list, must rewrite only
        // this type's entry.
        QVERIFY(RegisterFileAssociation("tvc", "Torvane project", program, true, program));
        QCOMPARE(IniReadStr(p.mimeApps, "Default Applications", "text/plain", ""), QStringLiteral("editor.desktop"));
    }
    // The one address the bootloader binds to and the UDP component reports: an adapter without
    // a gateway or without an address is passed over, and none at all leaves it empty (any).
    void localAddressIsTheFirstAdapterWithAGateway()
    {
        // By the expected result, the fourth field is the address and the last is the gateway.
        const NetworkAdapter virt{"virbr0", "virtual", "52-54-00-00-00-01", "10.9.0.1", "255.255.255.0", ""};
        const NetworkAdapter noAddr{"wlan0", "Radio", "AA-BB-CC-DD-EE-FF", "0.0.0.0", "0.0.0.0", "192.168.2.1"};
        const NetworkAdapter zeroGw{"tun0", "vpn", "", "10.8.0.2", "255.255.255.0", "0.0.0.0"};
        const NetworkAdapter wired{"eth0", "Wired", "00-1A-2B-3C-4D-5E", "192.168.1.12", "255.255.255.0", "192.168.1.1"};
        const NetworkAdapter wifi{"wlan1", "Radio", "AA-BB-CC-DD-EE-00", "192.168.5.7", "255.255.255.0", "192.168.5.1"};
        QCOMPARE(NetworkAdapters::localAddress({virt, noAddr, zeroGw, wired, wifi}), QStringLiteral("192.168.1.12"));
        // When no adapter qualifies the result is empty, meaning bind to any address, and an empty
        // list gives the same.
        QCOMPARE(NetworkAdapters::localAddress({virt, zeroGw}), QString());
        QCOMPARE(NetworkAdapters::localAddress({}), QString());
        // This machine's own table never lists the loopback, whose address no module can reach.
        for (const NetworkAdapter &a : NetworkAdapters::system())
            QVERIFY2(!a.ip.startsWith(QLatin1String("127.")), qPrintable(a.name));
    }
};

TV_TEST_MAIN(TestPlatform, QCoreApplication)
#include "tst_platform.moc"
