#include "IniFile.h"
#include "Registry.h"
#include "Settings.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <sys/stat.h>

Q_DECLARE_METATYPE(Setting)

class TestSettings : public QObject
{
    Q_OBJECT
    QString ini() const { return TestEnv::home() + QStringLiteral("/Documents/Torvane/torvane.ini"); }
    Settings make() const { return Settings(ini(), QStringLiteral("\\Software\\Torvane"), QStringLiteral("\\Software\\torvane")); }

    static QVariant other(const SettingDef &s)
    {
        switch (s.type) {
        case SettingDef::Bool: return !s.def.toBool();
        case SettingDef::Int: return s.def.toInt() + 17;
        case SettingDef::String: return QStringLiteral("x ") + s.def.toString() + QString::fromUtf8(" ż");
        }
        return {};
    }

private Q_SLOTS:
    void init() { TestEnv::wipeHome(); QDir().mkpath(TestEnv::home() + QStringLiteral("/Documents/Torvane")); }

    // The reference: every key with its store, section and default as the program documents
    // them; the table in the code must agree row by row.
    void everyKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("store");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QVariant>("def");
        const QString home = QDir::homePath();
        const int R = SettingDef::Registry, F = SettingDef::FormStore, I = SettingDef::SettingsFile;
        const struct { const char *key; int store; const char *section; QVariant def; } rows[] = {
            {"pexp", R, "", 200}, {"pcon", R, "", 128}, {"utf8encode", R, "", false}, {"float_support", R, "", false},
            {"master_putty_speed", R, "", QStringLiteral("putty")}, {"warn_as_error", R, "", true}, {"comfbeg", R, "", true},
            {"AddTvVersion", R, "", true}, {"skin", R, "", QStringLiteral("Windows")}, {"darkstyle", R, "", false},
            {"selT10toolchain", R, "", true}, {"openfolder", R, "", home}, {"createproject", R, "", home},
            {"showuserbuttons", R, "", false}, {"zip_dir", R, "", home}, {"download_server", R, "", QString()},
            {"wifi_password", R, "", QStringLiteral("IB-M00NGKLRMPEIZM")}, {"ini_codepage", R, "", QStringLiteral("Windows-1250")},
            {"wifi_broadcast", R, "", QStringLiteral("255.255.255.255")}, {"wifi_customer_id", R, "", QStringLiteral("TRVNE")},
            {"upd_restart", F, "", false}, {"wifi_ip_port", F, "", QString()}, {"wifi_name", F, "", QString()},
            {"baudrate", F, "", QStringLiteral("9600")}, {"comport", F, "", QStringLiteral("COM1")},
            {"comport_identity", F, "", QString()},
            {"open_ext_ed_folder", F, "", home}, {"voice", I, "Project", true}, {"CodeFolding", I, "project", false},
            {"FWprefixes", I, "project", false}, {"fontsize", I, "project", 10}, {"defaultmcu", I, "project", QStringLiteral("ATmega8")},
            {"defaultfcpu", I, "project", QStringLiteral("8000000")}, {"autopenlastproj", I, "Project", false},
            {"lastopened", I, "Project", QString()}, {"name", I, "author", QStringLiteral("admin")}, {"exename", I, "ext_editor", QString()},
        };
        for (const auto &r : rows)
            QTest::newRow(r.key) << QString::fromLatin1(r.key) << r.store << QString::fromLatin1(r.section) << r.def;
    }
    // Fresh: the default. Written: the same value back, in the store the key belongs to.
    void everyKey()
    {
        QFETCH(QString, key);
        QFETCH(int, store);
        QFETCH(QString, section);
        QFETCH(QVariant, def);
        const SettingDef *found = nullptr;
        for (const SettingDef &d : Settings::table()) {
            if (QString::fromLatin1(d.key) == key && QString::fromLatin1(d.section) == section)
                found = &d;
        }
        QVERIFY2(found, "the key is missing from the settings table");
        const SettingDef &s = *found;
        QCOMPARE(int(s.store), store);
        Settings st = make();
        QCOMPARE(st.value(s.id), def);
        QSignalSpy spy(&st, &Settings::changed);
        const QVariant v = other(s);
        QVERIFY(st.setValue(s.id, v));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(make().value(s.id), v);
        switch (s.store) {
        case SettingDef::SettingsFile:
            QVERIFY(IniFile(ini()).load());
            QCOMPARE(IniReadStr(ini(), s.section, key, "<none>") != QLatin1String("<none>"), true);
            break;
        case SettingDef::Registry:
            QVERIFY(RegValueExists(key, QStringLiteral("\\Software\\Torvane")));
            break;
        case SettingDef::FormStore:
            QVERIFY(RegValueExists(key, QStringLiteral("\\Software\\torvane")));
            break;
        }
        // Leave nothing for the next row: the registry store outlives wipeHome's QSettings cache.
        st.setValue(s.id, s.def);
    }

    void badValuesGiveDefaults()
    {
        TestEnv::writeFile(ini(), "[project]\r\nfontsize=big\r\nCodeFolding=yes\r\n[Project]\r\nvoice=0\r\n");
        Settings st = make();
        QCOMPARE(st.intValue(Setting::FontSize), 10);
        QCOMPARE(st.boolValue(Setting::CodeFolding), false);
        QCOMPARE(st.boolValue(Setting::Voice), false);
        RegWriteStr("pexp", "wide", "\\Software\\Torvane");
        QCOMPARE(st.intValue(Setting::Pexp), 200);
        RegWriteStr("pexp", "200", "\\Software\\Torvane");
    }

    void fontSizeOutsideTheDialogRangeIsKept()
    {
        TestEnv::writeFile(ini(), "[project]\r\nfontsize=72\r\n");
        QCOMPARE(make().intValue(Setting::FontSize), 72);
    }

    void projectSectionsOfBothCasesAreOne()
    {
        Settings st = make();
        st.setValue(Setting::AutoOpenLastProj, true); // "Project"
        st.setValue(Setting::FontSize, 12);           // "project"
        QCOMPARE(IniFile(ini()).load(), true);
        IniFile f(ini());
        f.load();
        QCOMPARE(f.sectionNames().filter(QStringLiteral("project"), Qt::CaseInsensitive).size(), 1);
    }
    // The store holds the WiFi password: whatever the umask, only its owner can read it, a file
    // others could read is closed to them at the next write, and a stricter mode is kept.
    void storeWithThePasswordIsPrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("before"); // -1: no store yet
        QTest::addColumn<int>("after");
        QTest::newRow("new, umask 022") << 022 << -1 << 0600;
        QTest::newRow("new, umask 002") << 002 << -1 << 0600;
        QTest::newRow("new, umask 000") << 000 << -1 << 0600;
        QTest::newRow("readable by all") << 022 << 0644 << 0600;
        QTest::newRow("writable by the group") << 002 << 0664 << 0600;
        QTest::newRow("read-only for its owner") << 022 << 0400 << 0400;
    }
    void storeWithThePasswordIsPrivate()
    {
        QFETCH(int, mask);
        QFETCH(int, before);
        QFETCH(int, after);
        const QString store = QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Torvane"), QStringLiteral("Torvane")).fileName();
        QFile::remove(store);
        const mode_t old = ::umask(mode_t(mask));
        if (before >= 0) {
            TestEnv::writeFile(store, "[General]\npexp=200\n");
            QCOMPARE(::chmod(QFile::encodeName(store).constData(), mode_t(before)), 0);
        }
        make().setValue(Setting::WifiPassword, QStringLiteral("s3cret-of-this-user"));
        ::umask(old);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(store).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), after);
        if (after == 0600)
            QVERIFY(TestEnv::readFile(store).contains("s3cret-of-this-user"));
        QFile::remove(store);
    }

    // What the preferences refuse, and the message that says why.
    void preferenceChecks_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("author") << "author" << QString::fromUtf8("Zenon Żółw & co") << true;
        QTest::newRow("author of two lines") << "author" << "Zenon\nrm -rf" << false;
        QTest::newRow("author with a carriage return") << "author" << "Zenon\r" << false;
        QTest::newRow("clock") << "fcpu" << "16000000" << true;
        QTest::newRow("clock zero") << "fcpu" << "0" << false;
        QTest::newRow("clock with a sign") << "fcpu" << "+8000000" << false;
        QTest::newRow("clock in MHz") << "fcpu" << "8MHz" << false;
        QTest::newRow("clock empty") << "fcpu" << "" << false;
        QTest::newRow("clock beyond 64 bits") << "fcpu" << "99999999999999999999" << false;
        QTest::newRow("editor") << "editor" << "/bin/sh" << true;
        QTest::newRow("editor not executable") << "editor" << "<plain file>" << false;
        QTest::newRow("editor a folder") << "editor" << "/usr/bin" << false;
        QTest::newRow("editor missing") << "editor" << "/no/such/editor" << false;
    }
    void preferenceChecks()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(bool, taken);
        if (value == "<plain file>") {
            value = TestEnv::home() + "/notes.txt";
            TestEnv::writeFile(value, "not a program");
            QVERIFY(QFile::setPermissions(value, QFile::ReadOwner | QFile::WriteOwner));
        }
        const QString why = kind == "author" ? Settings::authorNameProblem(value)
                            : kind == "fcpu" ? Settings::fCpuProblem(value)
                                             : Settings::externalEditorProblem(value);
        QCOMPARE(why.isEmpty(), taken);
        if (!taken && kind == "fcpu")
            QCOMPARE(why, QStringLiteral("F_CPU must be a frequency in Hz, for example 8000000 !  "));
        if (!taken && kind == "editor")
            QCOMPARE(why, QStringLiteral("This is not a program that can be started:\r\n") + value);
    }
};

TV_TEST_MAIN(TestSettings, QCoreApplication)
#include "tst_settings.moc"
