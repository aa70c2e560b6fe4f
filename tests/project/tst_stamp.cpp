// The firmware stamp files and the build counter.
#include "FirmwareStamp.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTest>

// d is a folder made by init before each test function and each data row, so no file of one case
// is seen by the next.
class TestStamp : public QObject
{
    Q_OBJECT
    QString d;

private Q_SLOTS:
    void init()
    {
        d = TestEnv::freshDir("stamp");
    }

    void generatedFiles()
    {
        // sourceLines and headerLines give the file text as lines, and writeLines joins them into
        // the file.
        QVERIFY(FirmwareStamp::writeLines(FirmwareStamp::sourcePath(d), FirmwareStamp::sourceLines()));
        QVERIFY(FirmwareStamp::writeLines(FirmwareStamp::headerPath(d), FirmwareStamp::headerLines("atmega328p", "16000000", "2025-03-03")));
        const QByteArray c = TestEnv::readFile(FirmwareStamp::sourcePath(d));
        // Equal counts of CRLF and LF show that every one of the 30 line ends in the source is
        // CRLF.
        QCOMPARE(c.count("\r\n"), 30);
        QCOMPARE(c.count('\n'), 30);
        QVERIFY(c.startsWith("#include <avr/io.h>\r\n#include <avr/pgmspace.h>\r\n\r\n#include \"tv_build.h\"\r\n"));
        QVERIFY(c.contains("const char TvBuildTime[] PROGMEM = {\"00:00:00\"};\r\n\r\n"));
        // The non-ASCII comment text in the source is written as UTF-8.
        QVERIFY(QString::fromUtf8(c).contains(QString::fromUtf8("INSTRUKCJA UŻYCIA")));
        const QByteArray h = TestEnv::readFile(FirmwareStamp::headerPath(d));
        QCOMPARE(h.count("\r\n"), 16);
        // The header's title line carries the mcu and F_CPU, separated by tabs.
        QVERIFY(h.contains(" * tv_build.h\tatmega328p\tF_CPU = 16000000 Hz\r\n"));
        QVERIFY(h.contains(" * Created on: 2025-03-03\r\n"));
        // The trailing space after the declaration is part of the expected text.
        QVERIFY(h.contains("extern const char TvBuildVersion[]; \r\n"));
        QVERIFY(h.endsWith("#endif  /* TV_BUILD_H_ */\r\n"));
    }

    // The FW command's files: what the user already has is asked about (each file, a link of
    // theirs too), kept on No with a note, replaced on Yes; a folder that takes no file fails.
    void generateAsksForWhatTheUserHas_data()
    {
        QTest::addColumn<QStringList>("present"); // "c", "h", "hlink"
        QTest::addColumn<bool>("answer");
        QTest::addColumn<QString>("question"); // empty: none asked
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("neither there") << QStringList{} << false << QString() << QStringList{};
        QTest::newRow("both there, kept") << QStringList{"c", "h"} << false
                                          << "Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?" << QStringList{"c", "h"};
        QTest::newRow("both there, replaced") << QStringList{"c", "h"} << true
                                              << "Files \"tv_build.c and tv_build.h\" EXIST ! overwrite?" << QStringList{};
        QTest::newRow("own source kept") << QStringList{"c"} << false << "File \"tv_build.c\" EXIST ! overwrite?" << QStringList{"c"};
        // A dangling link where the header goes counts as present: it is asked about and, on No,
        // left as the link.
        QTest::newRow("dangling link as header") << QStringList{"hlink"} << false << "File \"tv_build.h\" EXIST ! overwrite?"
                                                 << QStringList{"h"};
    }
    void generateAsksForWhatTheUserHas()
    {
        QFETCH(QStringList, present);
        QFETCH(bool, answer);
        QFETCH(QString, question);
        QFETCH(QStringList, kept);
        const QString c = FirmwareStamp::sourcePath(d);
        const QString h = FirmwareStamp::headerPath(d);
        if (present.contains("c"))
            TestEnv::writeFile(c, "mine.c");
        if (present.contains("h"))
            TestEnv::writeFile(h, "mine.h");
        if (present.contains("hlink"))
            QVERIFY(QFile::link(d + "/nowhere.h", h));
        QStringList asked, notes;
        // Records each question and gives the row's answer; the expected lists hold at most one
        // question, asked for all present files together.
        const auto ask = [&](const QString &q) {
            asked << q;
            return answer;
        };
        QVERIFY(FirmwareStamp::generate(d, "atmega8", "1000000", "2026-12-14", ask, &notes));
        QCOMPARE(asked, question.isEmpty() ? QStringList{} : QStringList{question});
        // A kept file still holds the text written above; a replaced or new one holds generated
        // text, checked at the end.
        QCOMPARE(TestEnv::readFile(c) == "mine.c", kept.contains("c"));
        if (!present.contains("hlink"))
            QCOMPARE(TestEnv::readFile(h) == "mine.h", kept.contains("h"));
        else
            QVERIFY(QFileInfo(h).isSymLink() && !QFileInfo::exists(d + "/nowhere.h"));
        // Each kept file gets one note.
        QCOMPARE(notes.size(), kept.size());
        if (!kept.contains("c"))
            QVERIFY(TestEnv::readFile(c).contains("TvBuildVersion"));
        if (!kept.contains("h"))
            QVERIFY(TestEnv::readFile(h).contains("atmega8\tF_CPU = 1000000 Hz"));
    }

    void generateIntoAFolderThatTakesNoFile()
    {
        const QString gone = d + "/gone";
        QStringList notes;
        // The missing folder makes both writes fail with one note each, source first, and generate
        // returns false even though every overwrite is allowed.
        QVERIFY(!FirmwareStamp::generate(gone, "atmega8", "1000000", "2026-12-14", [](const QString &) { return true; }, &notes));
        QCOMPARE(notes, (QStringList{"Cannot write " + FirmwareStamp::sourcePath(gone), "Cannot write " + FirmwareStamp::headerPath(gone)}));
    }

    void refresh_data()
    {
        // With prefixes, the version and build values get ver: and bld: in front.
        QTest::addColumn<bool>("prefixes");
        QTest::addColumn<QByteArray>("versionLine");
        QTest::addColumn<QByteArray>("numberLine");
        QTest::newRow("plain") << false << QByteArray("const char TvBuildVersion[] PROGMEM = {\"2.1\"};")
                               << QByteArray("const char TvBuildNumber[] PROGMEM = {\"17\"};");
        QTest::newRow("with prefixes") << true << QByteArray("const char TvBuildVersion[] PROGMEM = {\"ver:2.1\"};")
                                       << QByteArray("const char TvBuildNumber[] PROGMEM = {\"bld:17\"};");
    }
    void refresh()
    {
        QFETCH(bool, prefixes);
        QFETCH(QByteArray, versionLine);
        QFETCH(QByteArray, numberLine);
        QStringList lines = FirmwareStamp::sourceLines();
        // The version line of the template is replaced by a hand-edited form with a comment, which
        // the refresh must still find and rewrite whole.
        lines[25] = "const char TvBuildVersion[] PROGMEM = {\"edited by hand\" /* note */};";
        // Code added by the user after the stamp lines must be kept.
        lines << "int user_code = 1;";
        FirmwareStamp::writeLines(FirmwareStamp::sourcePath(d), lines);
        // The values are version, build number, date, time and the prefix flag; true means the
        // file was changed.
        QVERIFY(FirmwareStamp::RefreshStamp(d, {"2.1", "17", "2025-03-03", "14:05:09", prefixes}));
        const QByteArray c = TestEnv::readFile(FirmwareStamp::sourcePath(d));
        QVERIFY2(c.contains(versionLine + "\r\n"), c.constData());
        QVERIFY(c.contains(numberLine + "\r\n"));
        QVERIFY(c.contains("const char TvBuildDate[] PROGMEM = {\"2025-03-03\"};\r\n"));
        QVERIFY(c.contains("const char TvBuildTime[] PROGMEM = {\"14:05:09\"};\r\n"));
        QVERIFY(c.contains("int user_code = 1;\r\n"));
        // The same values again change nothing.
        QVERIFY(!FirmwareStamp::RefreshStamp(d, {"2.1", "17", "2025-03-03", "14:05:09", prefixes}));
    }

    // A tv_build.c from the Windows build is in its code page (and may have other line ends):
    // the refresh changes the four stamp lines and copies every other byte as it was.
    void refreshKeepsEveryOtherByte()
    {
        QByteArray before;
        for (const QString &l : FirmwareStamp::sourceLines()) {
            QByteArray line = l.toUtf8();
            // The template's UTF-8 letter is swapped for its single-byte code, so the file is no
            // valid UTF-8 and any decoding and re-encoding would alter it.
            line.replace("U\xC5\xBBYCIA", "U\xAFYCIA"); // "Ż" in Windows-1250
            before += line + "\r\n";
        }
        // One LF-only line and a last line with no end follow, so a refresh that rewrote line ends
        // would show up.
        before += "const char *who = \"Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\";\n"; // LF only, cp1250
        before += "/* no line end at the end */";
        TestEnv::writeFile(FirmwareStamp::sourcePath(d), before);
        QVERIFY(FirmwareStamp::RefreshStamp(d, {"2.1", "17", "2025-03-03", "14:05:09", false}));
        const QByteArray after = TestEnv::readFile(FirmwareStamp::sourcePath(d));
        // Splitting on LF keeps the CR at the end of each CRLF line, so line counts and each
        // line's bytes compare exactly.
        const QList<QByteArray> was = before.split('\n'), now = after.split('\n');
        QCOMPARE(now.size(), was.size());
        int changed = 0;
        for (int i = 0; i < was.size(); ++i) {
            if (was[i] != now[i]) {
                ++changed;
                // Each changed line must be a stamp line and keep its CRLF end.
                QVERIFY2(now[i].startsWith("const char TvBuild") && now[i].endsWith("\"};\r"), now[i].constData());
            }
        }
        // Exactly the four stamp lines change: version, number, date and time.
        QCOMPARE(changed, 4);
        QVERIFY(after.contains("U\xAFYCIA"));
        QVERIFY(after.endsWith("Za\xBF\xF3\xB3\xE6 g\xEA\x9Cl\xB9 ja\x9F\xF1\";\n/* no line end at the end */"));
    }

    void stampLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("version");
        QTest::newRow("no stamp lines") << QByteArray("int x;\r\n") << "1.0.0";
        // With an empty version the refresh leaves even a file with stamp lines untouched.
        QTest::newRow("before the first build of a run") << QByteArray("const char TvBuildNumber[] PROGMEM = {\"3\"};\r\n") << "";
    }
    void stampLeftAlone()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, version);
        TestEnv::writeFile(FirmwareStamp::sourcePath(d), content);
        // false means nothing was written, and the bytes must match the content given.
        QVERIFY(!FirmwareStamp::RefreshStamp(d, {version, "4", "d", "t", false}));
        QCOMPARE(TestEnv::readFile(FirmwareStamp::sourcePath(d)), content);
    }

    void labelAndCounter()
    {
        // A project file without a TvVersion section gives version 1.0.0 and build 0 in the label.
        TestEnv::writeFile(ProjectFile::path(d), "[project]\r\nmcu=atmega8\r\n");
        QCOMPARE(FirmwareStamp::FwLabel(d).text, QStringLiteral("FW ver: 1.0.0 build 0"));
        QString version;
        // IncrementBuildNumber returns the new number; after 1 and 2, DecrementBuildNumber takes
        // one back, leaving 1 in the project file.
        QCOMPARE(FirmwareStamp::IncrementBuildNumber(d, &version), 1);
        QCOMPARE(FirmwareStamp::IncrementBuildNumber(d, &version), 2);
        FirmwareStamp::DecrementBuildNumber(d);
        QCOMPARE(IniReadInt(ProjectFile::path(d), "TvVersion", "BuildNumber", -1), 1);
        IniWriteStr(ProjectFile::path(d), "TvVersion", "BuildVersion", "3.2.1");
        IniWriteStr(ProjectFile::path(d), "TvVersion", "BuildDate", "2025-03-03");
        IniWriteStr(ProjectFile::path(d), "TvVersion", "BuildTime", "14:05:09");
        const FirmwareStamp::Label l = FirmwareStamp::FwLabel(d);
        QCOMPARE(l.text, QStringLiteral("FW ver: 3.2.1 build 1"));
        // The hint puts two spaces between date and time and one space at each end.
        QCOMPARE(l.hint, QStringLiteral(" Firmware last build time: 2025-03-03  14:05:09 "));
    }
};

TV_TEST_MAIN(TestStamp, QCoreApplication)
#include "tst_stamp.moc"
