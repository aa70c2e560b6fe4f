#include "FileAssociation.h"
#include "IniFile.h"
#include "Paths.h"
#include "Registry.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>

class TestPlatform : public QObject
{
    Q_OBJECT
private Q_SLOTS:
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

    void registrySubKeysAreSeparate()
    {
        QVERIFY(RegWriteInt("Width", 640, QStringLiteral("\\Software\\app\\Form1")));
        QVERIFY(RegWriteInt("Width", 320, QStringLiteral("\\Software\\app\\Form2")));
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app\\Form1")), 640);
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app\\Form2")), 320);
        QCOMPARE(RegReadInt("Width", 0, QStringLiteral("\\Software\\app")), 0);
    }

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
        QCOMPARE(StripWhiteSpace(QStringLiteral(" 16 000\t000\r\n")), QStringLiteral("16000000"));
        QCOMPARE(StripWhiteSpace(QString::fromUtf8("8\u00A0000\u2028000\u0085")), QStringLiteral("8000000"));
    }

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
        QVERIFY(RegisterFileAssociation("tvc", "Torvane project", program, true, program));
        QCOMPARE(IniReadStr(p.mimeApps, "Default Applications", "text/plain", ""), QStringLiteral("editor.desktop"));
    }
};

TV_TEST_MAIN(TestPlatform, QCoreApplication)
#include "tst_platform.moc"
