/*
 * Tests the project side of the program through its public helpers: the recent-projects list, the
 * check of a typed boot address, what opening a folder reads and writes, the project file's
 * content check and round trips, the key=value settings read by readEclipseSettings, and the chip
 * lists. Each case works in a folder from TestEnv, drives ProjectSession, ProjectFile and
 * RecentProjects as the program would, and then checks the files on disk as well as the returned
 * values. Files that are no regular files are made with mkfifo and a symbolic link to /dev/zero,
 * so those cases need a POSIX system.
 */
#include "ChipLists.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "RecentProjects.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

#include <sys/stat.h>

class TestProject : public QObject
{
    Q_OBJECT
    static QString dir(const QString &name) { return TestEnv::freshDir(name); }

private Q_SLOTS:
    void recentList_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<bool>("changed");
        // Ten entries fill the list, so adding an eleventh pushes the last one, /p9, out.
        QStringList ten;
        for (int i = 0; i < 10; ++i)
            ten << QStringLiteral("/p%1").arg(i);
        QTest::newRow("new goes on top") << QStringList{"/a"} << "/b" << QStringList{"/b", "/a"} << true;
        // An entry already present moves to the top while the others keep their order.
        QTest::newRow("known moves to top") << QStringList{"/a", "/b", "/c"} << "/c" << QStringList{"/c", "/a", "/b"} << true;
        QTest::newRow("eleventh drops the oldest") << ten << "/new" << (QStringList{"/new"} + ten.mid(0, 9)) << true;
        // Paths differing only in case count as the same entry: the list keeps its old spelling
        // and order, and add reports no change.
        QTest::newRow("case-only difference changes nothing") << QStringList{"/a", "/Proj"} << "/proj"
                                                              << QStringList{"/a", "/Proj"} << false;
        QTest::newRow("into an empty list") << QStringList{} << "/x" << QStringList{"/x"} << true;
    }
    void recentList()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, opened);
        QFETCH(QStringList, after);
        QFETCH(bool, changed);
        // The file sits in the test home folder, so each row overwrites the same file.
        const QString file = TestEnv::home() + QStringLiteral("/recent_files.txt");
        QByteArray text;
        for (const QString &b : before)
            text += b.toUtf8() + "\n"; // a hand-edited file with LF only
        TestEnv::writeFile(file, text);
        RecentProjects r;
        QVERIFY(r.load(file));
        // add returns whether the list changed.
        QCOMPARE(r.add(opened), changed);
        QCOMPARE(r.entries(), after);
        // Saving and loading again must give the same list, so what save writes is read back the
        // same way as the LF-only input.
        QVERIFY(r.save(file));
        RecentProjects back;
        back.load(file);
        QCOMPARE(back.entries(), after);
    }

    // Accepted form: 0x with a lower-case x, then ASCII hex digits in either case with a value
    // that fits a signed 32-bit int, with spaces allowed only around the whole text.
    void blsAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("normal start") << "0x0000" << true;
        QTest::newRow("boot section") << "0x1C00" << true;
        QTest::newRow("lower-case digits") << "0x7e00" << true;
        QTest::newRow("capital X refused") << "0X1C00" << false;
        QTest::newRow("no x") << "1C00" << false;
        QTest::newRow("nothing after x") << "0x" << false;
        QTest::newRow("not hexadecimal") << "0x1G00" << false;
        // 0x80000000 would be negative as a signed 32-bit value, so the largest accepted is
        // 0x7FFFFFFF.
        QTest::newRow("negative as 32-bit") << "0x80000000" << false;
        QTest::newRow("largest positive") << "0x7FFFFFFF" << true;
        QTest::newRow("beyond 32 bits") << "0x100000000" << false;
        QTest::newRow("sign after x") << "0x-10" << false;
        QTest::newRow("space inside") << "0x 10" << false;
        // The value goes to the linker as an option's value: nothing may ride along with it.
        QTest::newRow("linker option before the address") << ",--script=evil.ld,0x1C00" << false;
        QTest::newRow("option after the address") << "0x1C00,--script=evil.ld" << false;
        QTest::newRow("text before x") << "abcx10" << false;
        QTest::newRow("spaces around") << "  0x1C00 " << true;
        QTest::newRow("leading zeros") << "0x00001C00" << true;
        QTest::newRow("second x") << "0x0x10" << false;
        // Only ASCII digits count; a full-width digit is a digit to Unicode but not here.
        QTest::newRow("full-width digit") << QString::fromUtf8("0x１C00") << false;
        // U+0131 has low byte 0x31, the code of the digit 1, so the check must look at the whole
        // character and not only its low byte.
        QTest::newRow("letter above 255 whose low byte is a digit") << QString(QStringLiteral("0x1")) + QChar(0x0131) << false;
    }
    void blsAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(ProjectFile::isValidBlsAddress(text), valid);
    }

    // The boot address the user types reaches the project file only when it is one, and only
    // when the project has a project file.
    void storedBlsAddress()
    {
        const QString d = TestEnv::freshDir("blsstore");
        TestEnv::writeFile(d + "/main.c", "int main(void) { return 0; }\n");
        ProjectSession p;
        QVERIFY(p.open(d));
        QVERIFY(!p.storeBlsAddress("0x1C00")); // no project file yet
        // The refused store must not create the project file either.
        QVERIFY(!QFileInfo::exists(ProjectFile::path(d)));
        QVERIFY(p.writeProjectFiles(d + "/settings.ini", {}));
        // The spy counts blsAddressChanged only from here on, so just the two stores below are
        // counted.
        QSignalSpy changed(&p, &ProjectSession::blsAddressChanged);
        // A value with more text after the address is refused and emits no signal.
        QVERIFY(!p.storeBlsAddress("0x1C00,--script=evil.ld"));
        QCOMPARE(changed.count(), 0);
        QVERIFY(p.storeBlsAddress("0x1C00"));
        QCOMPARE(changed.count(), 1);
        // The accepted value is both kept by the session and written under project/bls_address in
        // the project file.
        QCOMPARE(p.blsAddress(), QStringLiteral("0x1C00"));
        QCOMPARE(IniReadStr(ProjectFile::path(d), "project", "bls_address", QString()), QStringLiteral("0x1C00"));
    }

    // Opening reads and writes nothing; the named write makes the project file and a Release
    // folder for each source folder, and fails where the folder takes no file.
    void writeProjectFiles()
    {
        const QString d = TestEnv::freshDir("projfiles");
        TestEnv::writeFile(d + "/main.c", "int main(void) { return 0; }\n");
        // A source two folders deep shows that the Release tree mirrors nested folders, not only
        // the top level.
        TestEnv::writeFile(d + "/lib/deep/uart.c", "void uart(void) {}\n");
        ProjectSession p;
        QVERIFY(p.open(d));
        QVERIFY(!QFileInfo::exists(ProjectFile::path(d)));
        QVERIFY(!QFileInfo::exists(d + "/Release"));
        QVERIFY(p.writeProjectFiles(d + "/settings.ini", {}));
        QVERIFY(QFileInfo(ProjectFile::path(d)).isFile());
        QVERIFY(QFileInfo(d + "/Release/lib/deep").isDir());
        QVERIFY(p.entries().size() > 0);

        const QString blocked = TestEnv::freshDir("projblocked");
        // A plain file named Release stands where the folder has to be made, so creating the
        // Release tree cannot work.
        TestEnv::writeFile(blocked + "/Release", "a file where the folder belongs");
        // Opening still succeeds; only the write fails, and no project file exists afterwards.
        QVERIFY(p.open(blocked));
        QVERIFY(!p.writeProjectFiles(blocked + "/settings.ini", {}));
        QVERIFY(!QFileInfo::exists(ProjectFile::path(blocked)));
    }

    void projectName_data()
    {
        // The name is the last part of the path, with either separator and a trailing one dropped;
        // spaces and non-ASCII letters are kept as they are.
        QTest::addColumn<QString>("dir");
        QTest::addColumn<QString>("name");
        QTest::newRow("linux") << "/home/u/blink" << "blink";
        QTest::newRow("windows") << "C:\\work\\blink" << "blink";
        QTest::newRow("trailing separator") << "/home/u/blink/" << "blink";
        QTest::newRow("spaces and letters") << "/home/u/Mój projekt" << "Mój projekt";
    }
    void projectName()
    {
        QFETCH(QString, dir);
        QFETCH(QString, name);
        QCOMPARE(ProjectFile::projectNameOf(dir), name);
    }

    void markerIsCopiedOnce()
    {
        const QString d = dir("marker");
        ProjectFile::ensureMarker(d);
        QVERIFY2(!QFileInfo::exists(ProjectFile::markerPath(d)), "no project file, no marker");
        TestEnv::writeFile(ProjectFile::path(d), "[project]\r\nmcu=atmega8\r\n");
        // The first call with a project file copies it byte for byte into the marker.
        QVERIFY(ProjectFile::ensureMarker(d));
        QCOMPARE(TestEnv::readFile(ProjectFile::markerPath(d)), QByteArray("[project]\r\nmcu=atmega8\r\n"));
        // Once a marker exists it is not refreshed: after the project file changes to atmega16 the
        // marker still holds atmega8, and ensureMarker still returns true.
        TestEnv::writeFile(ProjectFile::path(d), "[project]\r\nmcu=atmega16\r\n");
        QVERIFY(ProjectFile::ensureMarker(d));
        QCOMPARE(TestEnv::readFile(ProjectFile::markerPath(d)), QByteArray("[project]\r\nmcu=atmega8\r\n"));
    }

    // A project file that is no regular file would hang the open (a FIFO blocks until a writer
    // comes) or never end (/dev/zero): the open is refused with the reason, no marker is made,
    // and the readers give their defaults at once. A recent list of that kind is neither read
    // nor written over.
    void outsideFilesThatAreNoFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("said");
        QTest::newRow("FIFO") << "fifo" << "is not a regular file but a pipe (FIFO)";
        QTest::newRow("link to /dev/zero") << "zero" << "is not a regular file but a device";
    }
    void outsideFilesThatAreNoFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, said);
        // Creates the row's kind of non-regular file at the path given and reports whether that
        // worked; both the project file and the recent list are made with it.
        auto make = [&](const QString &path) {
            if (kind == QLatin1String("fifo"))
                return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
            // The reason expected for this row names a device, so the check looks at what the link
            // points to, not at the link itself.
            return QFile::link(QStringLiteral("/dev/zero"), path);
        };
        const QString d = dir("special");
        TestEnv::writeFile(d + QStringLiteral("/main.c"), "int main(void) { return 0; }\n");
        QVERIFY(make(ProjectFile::path(d)));
        // cannotOpen gives the reason without a session being opened.
        QVERIFY(ProjectSession::cannotOpen(d).contains(said));
        ProjectSession s;
        QVERIFY(!s.open(d));
        QVERIFY(!s.isOpen());
        // openError is the project file path, the reason and a fixed tail, in that order.
        QCOMPARE(s.openError(), ProjectFile::path(d) + QLatin1Char(' ') + said
                                    + QStringLiteral(": it is not read; the folder is not opened as a project"));
        QVERIFY(!ProjectFile::ensureMarker(d));
        QVERIFY(!QFileInfo::exists(ProjectFile::markerPath(d)));
        QCOMPARE(ProjectFile::readString(d, "project", "mcu", "default"), QStringLiteral("default"));
        // writeString refuses as well, so nothing is written into the pipe or the device.
        QVERIFY(!ProjectFile::writeString(d, "project", "mcu", "atmega8"));

        const QString recent = d + QStringLiteral("/recent_files.txt");
        QVERIFY(make(recent));
        RecentProjects list;
        QString error;
        // load returns false and puts the same reason as the project check into error.
        QVERIFY(!list.load(recent, &error));
        QVERIFY2(error.contains(said), qPrintable(error));
        // After the failed load the list still changes in memory, but save refuses the special
        // file and leaves it as it was, no regular file.
        list.add(d);
        QVERIFY(!list.save(recent));
        QVERIFY(!QFileInfo(recent).isFile());
    }

    // Opening a folder makes it a project; the home folder, or a folder already full of other
    // files, is asked about first. A project stays a project however big it is.
    void unlikelyProjects()
    {
        QVERIFY(ProjectSession::unlikelyProject(TestEnv::home()).contains(QStringLiteral("is your home folder")));
        // The home folder is recognised with or without a trailing slash.
        QVERIFY(ProjectSession::unlikelyProject(TestEnv::home() + QStringLiteral("/")).contains(QStringLiteral("is your home folder")));
        const QString small = dir("small");
        TestEnv::writeFile(small + QStringLiteral("/main.c"), "int main(void) { return 0; }\n");
        QCOMPARE(ProjectSession::unlikelyProject(small), QString());
        const QString big = dir("big");
        // 20 folders of 25 files each make 500 files plus 20 folders, 520 entries, above the 500
        // named in the message.
        for (int i = 0; i < 20; ++i) {
            for (int j = 0; j < 25; ++j)
                TestEnv::writeFile(big + QStringLiteral("/f%1/x%2.txt").arg(i).arg(j), "x");
        }
        const QString many = ProjectSession::unlikelyProject(big);
        QVERIFY2(many.contains(QStringLiteral("already holds more than 500 files and folders")), qPrintable(many));
        QVERIFY(many.endsWith(QStringLiteral("Make it a project?")));
        // Once the folder holds a project file its size no longer matters and no question is
        // returned.
        TestEnv::writeFile(ProjectFile::path(big), "[project]\r\n");
        QCOMPARE(ProjectSession::unlikelyProject(big), QString());
        QCOMPARE(ProjectSession::unlikelyProject(small), QString());
    }

    void writtenProjectReadsBack()
    {
        const QString d = dir("roundtrip");
        const QString settings = TestEnv::home() + QStringLiteral("/torvane.ini");
        // The existing file holds an empty BuildNumber and a section of the user's own; both must
        // survive the rewrite, the empty number coming back as 0.
        TestEnv::writeFile(ProjectFile::path(d), "[TvVersion]\r\nBuildVersion=2.1.0\r\nBuildNumber=\r\n[mine]\r\nnote=keep\r\n");
        // As the reads below show, the state holds the folder, mcu, f_cpu and the excluded files
        // with backslash paths.
        const ProjectFile::State st{d, "atmega328p", "16000000", {"drv\\old.c", "main.c"}};
        QVERIFY(ProjectFile::BuildProjINIfile(st, settings, {}));
        QCOMPARE(ProjectFile::readString(d, "project", "mcu", ""), QStringLiteral("atmega328p"));
        QCOMPARE(ProjectFile::readString(d, "project", "f_cpu", ""), QStringLiteral("16000000"));
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildVersion", ""), QStringLiteral("2.1.0"));
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), QStringLiteral("0"));
        QCOMPARE(ProjectFile::readString(d, "mine", "note", ""), QStringLiteral("keep"));
        QCOMPARE(ProjectFile::readExcluded(d), st.excludedFiles);
        // BuildProjINIfile also writes into the settings file: the last opened project and an
        // Empty flag for the user buttons.
        QCOMPARE(IniReadStr(settings, "project", "lastopened", ""), d);
        QCOMPARE(IniReadStr(settings, "user_buttons", "btEmptyFlag", ""), QStringLiteral("Empty"));
        // Writing the same state again changes nothing.
        const QByteArray once = TestEnv::readFile(ProjectFile::path(d));
        QVERIFY(ProjectFile::BuildProjINIfile(st, settings, {}));
        QCOMPARE(TestEnv::readFile(ProjectFile::path(d)), once);
    }

    void windowsWrittenProject()
    {
        const QString d = dir("fromwindows");
        // Both a Project and a project section exist: mcu lives in the first and f_cpu in the
        // second, yet reads of project find both, so section names compare without regard to case.
        TestEnv::writeFile(ProjectFile::path(d),
                           "[Project]\r\nmcu=atmega16\r\n[TvVersion]\r\nBuildVersion=1.0.3\r\nBuildNumber=41\r\n"
                           "[project]\r\nf_cpu=12000000\r\nprogrammer=ZRB-USBASP\r\nbls_address=0x1C00\r\n"
                           "[excluded]\r\nfiles0=lib\\uart\\uart.c\r\nfiles1=test.c\r\n");
        QCOMPARE(ProjectFile::readString(d, "project", "mcu", ""), QStringLiteral("atmega16"));
        QCOMPARE(ProjectFile::readString(d, "project", "f_cpu", ""), QStringLiteral("12000000"));
        QCOMPARE(ProjectFile::readString(d, "project", "programmer", ""), QStringLiteral("ZRB-USBASP"));
        // Excluded entries are files0, files1 and so on, read back in that order with backslashes
        // kept.
        QCOMPARE(ProjectFile::readExcluded(d), (QStringList{"lib\\uart\\uart.c", "test.c"}));
        QVERIFY(ProjectFile::writeString(d, "project", "f_cpu", "8000000"));
        // The key is changed where it stands; no third project section appears.
        IniFile f(ProjectFile::path(d));
        f.load();
        // Section order and spelling stay as they were after the write.
        QCOMPARE(f.sectionNames(), (QStringList{"Project", "TvVersion", "project", "excluded"}));
        // Reading through the other spelling finds the new value, which shows it went into an
        // existing section.
        QCOMPARE(ProjectFile::readString(d, "Project", "f_cpu", ""), QStringLiteral("8000000"));
    }

    // What stands in a folder's tvproj.txt decides whether it opens: Torvane's text in any of
    // the encodings it writes, or an empty file, opens; random bytes, another program's file or
    // text with binary bytes in it is refused and left exactly as it was (nothing appended, no
    // marker copied, no new time stamp).
    void projectFileContent_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("accepted");
        // Builds little-endian UTF-16 after its FF FE mark: each character's low byte, then its
        // high byte.
        QByteArray utf16("\xFF\xFE");
        for (const QChar c : QStringLiteral("[project]\r\nmcu=atmega8\r\n"))
            utf16 += char(c.unicode() & 0xFF), utf16 += char(c.unicode() >> 8);
        QTest::newRow("written by Torvane") << QByteArray("[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n") << true;
        QTest::newRow("sections in another case") << QByteArray("[PROJECT]\nMCU=atmega8\n") << true;
        QTest::newRow("only the version") << QByteArray("[TvVersion]\r\nBuildNumber=3\r\n") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("blank lines") << QByteArray("\r\n \r\n") << true;
        QTest::newRow("UTF-16 with its mark") << utf16 << true;
        // Text with bytes above 0x7F from a single-byte code page still counts as the program's
        // own text.
        QTest::newRow("Windows-1250 text") << QByteArray("[project]\r\n; \xb3\xf3d\xbc\r\nmcu=atmega8\r\n") << true;
        QTest::newRow("random bytes") << TestEnv::randomBytes(1700, 7) << false;
        // A well-formed INI file whose sections the program does not use is refused, so the check
        // goes by the section names and not only by the form of the lines.
        QTest::newRow("another program's settings") << QByteArray("[General]\nwindow=3\n") << false;
        QTest::newRow("a C file") << QByteArray("int main(void) { return 0; }\n") << false;
        // The length 25 keeps the zero byte and what follows it; the literal alone would end at
        // the zero.
        QTest::newRow("a zero byte in the text") << QByteArray("[project]\r\nmcu=atmega8\0\r\n", 25) << false;
        // An ESC control byte is refused even inside a value.
        QTest::newRow("escape codes in the text") << QByteArray("[project]\r\nmcu=\x1b[2J\r\n") << false;
    }
    void projectFileContent()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, accepted);
        const QString d = dir("content");
        const QString file = ProjectFile::path(d);
        TestEnv::writeFile(file, content);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The time is set an hour back so that any write by the open, even one leaving the same
        // bytes, shows as a changed time.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-3600); // a stamp any write would change
        QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        f.close();
        // isProjectText decides on the bytes alone, and opening must agree with it for every row.
        QCOMPARE(ProjectFile::isProjectText(content), accepted);
        ProjectSession s;
        QCOMPARE(s.open(d), accepted);
        if (accepted)
            return;
        QCOMPARE(s.openError(), file + QStringLiteral(" is not a Torvane project file; the folder is not opened as a project"));
        // The refusal reason is the same whether asked of cannotOpen or left by open.
        QCOMPARE(ProjectSession::cannotOpen(d), s.openError());
        QCOMPARE(TestEnv::readFile(file), content);
        QCOMPARE(QFileInfo(file).lastModified().toUTC(), stamp);
        QVERIFY(!QFileInfo::exists(ProjectFile::markerPath(d)));
    }

    void eclipseSettings_data()
    {
        // Keys are avrtarget/ClockFrequency and avrtarget/MCUType; values are trimmed, as the
        // spaces around 16000000 show, and lines may end with LF or CRLF.
        QTest::addColumn<QByteArray>("prefs");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("fcpu");
        QTest::addColumn<QString>("mcu");
        QTest::newRow("both") << QByteArray("eclipse.preferences.version=1\n"
                                            "avrtarget/ClockFrequency= 16000000 \r\navrtarget/MCUType=atmega328p\n")
                              << true << "16000000" << "atmega328p";
        QTest::newRow("clock only") << QByteArray("avrtarget/ClockFrequency=1000000\n") << true << "1000000" << "<none>";
        QTest::newRow("neither") << QByteArray("x=y\n") << false << "<none>" << "<none>";
    }
    void eclipseSettings()
    {
        QFETCH(QByteArray, prefs);
        QFETCH(bool, found);
        QFETCH(QString, fcpu);
        QFETCH(QString, mcu);
        const QString d = dir("eclipse");
        TestEnv::writeFile(ProjectFile::eclipseSettingsPath(d), prefs);
        const auto s = ProjectFile::readEclipseSettings(d);
        // A result comes back when at least one of the two keys is present; a key that is missing
        // stays empty in its optional.
        QCOMPARE(bool(s), found);
        if (s) {
            QCOMPARE(s->fCpu.value_or("<none>"), fcpu);
            QCOMPARE(s->mcu.value_or("<none>"), mcu);
        }
    }

    void chipLists()
    {
        // Both lists carry --- separator entries among the chips; the chip counts are given
        // without them.
        QCOMPARE(ChipLists::ispTpi().size() - ChipLists::ispTpi().count("---"), 143);
        QCOMPARE(ChipLists::ispTpi().count("---"), 5);
        QCOMPARE(ChipLists::updi().size() - ChipLists::updi().count("---"), 88);
        QCOMPARE(ChipLists::updi().count("---"), 7);
        // indexOf matches a name without regard to case, so atmega328p finds ATmega328P, and it
        // never returns a separator's position.
        QCOMPARE(ChipLists::indexOf(ChipLists::ispTpi(), "atmega328p"), ChipLists::ispTpi().indexOf("ATmega328P"));
        QCOMPARE(ChipLists::indexOf(ChipLists::ispTpi(), "---"), -1);
        // A chip that is not in the list gives -1.
        QCOMPARE(ChipLists::indexOf(ChipLists::ispTpi(), "atmega4809"), -1);
    }
};

TV_TEST_MAIN(TestProject, QCoreApplication)
#include "tst_project.moc"
