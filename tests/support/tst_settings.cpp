#include "IniFile.h"
#include "Registry.h"
#include "Settings.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>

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

    void everyKey_data()
    {
        QTest::addColumn<int>("index");
        const auto &t = Settings::table();
        for (int i = 0; i < t.size(); ++i)
            QTest::newRow(t[i].key) << i;
    }
    // Fresh: the default. Written: the same value back, in the store the key belongs to.
    void everyKey()
    {
        QFETCH(int, index);
        const SettingDef &s = Settings::table().at(index);
        Settings st = make();
        QCOMPARE(st.value(s.id), s.def);
        QSignalSpy spy(&st, &Settings::changed);
        const QVariant v = other(s);
        QVERIFY(st.setValue(s.id, v));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(make().value(s.id), v);
        const QString key = QString::fromLatin1(s.key);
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
};

TV_TEST_MAIN(TestSettings, QCoreApplication)
#include "tst_settings.moc"
