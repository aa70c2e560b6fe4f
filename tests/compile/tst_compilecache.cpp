// The compile cache with the real avr-gcc and ccache: what must compile anew does, what is
// reused gives the very products a compile without the cache gives, and the user's own ccache
// settings change none of it.
#include "BuildSession.h"
#include "CompileCache.h"
#include "DirectCache.h"
#include "FirmwareStamp.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "BuildWait.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QScopeGuard>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QStringList Sources = {"./main.c", "./sub/util.c", "./plain.c", "./delay.S"};

// A small project whose sources reach the cache's keys in different ways: main.c reads a
// project header, a header in a sub-folder and F_CPU; util.c only the sub-folder's header;
// plain.c reads the system's stdint.h through a quoted #include, which a file of that name
// beside it would take over; delay.S is assembled (no F_CPU in its command).
QString makeProject(const QString &name)
{
    const QString d = TestEnv::freshDir(QStringLiteral("cache/") + name);
    TestEnv::writeFile(d + "/tvproj.txt", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
    TestEnv::writeFile(d + "/conf.h", "#define LED_BIT 5\n");
    TestEnv::writeFile(d + "/main.c", "#include <avr/io.h>\n#include <util/delay.h>\n#include \"conf.h\"\n"
                                      "#include \"sub/util.h\"\n"
                                      "void delay_loop(unsigned char n);\nint plain(int x);\n"
                                      "int main(void)\n{\n    DDRB = 1 << LED_BIT;\n    for (;;) {\n"
                                      "        PORTB ^= 1 << LED_BIT;\n        _delay_ms(100);\n"
                                      "        util_run();\n        delay_loop(plain(3));\n    }\n}\n");
    TestEnv::writeFile(d + "/sub/util.h", "#define UTIL_BIT 2\nvoid util_run(void);\n");
    TestEnv::writeFile(d + "/sub/util.c", "#include <avr/io.h>\n#include \"util.h\"\n"
                                          "void util_run(void) { PORTB ^= 1 << UTIL_BIT; }\n");
    TestEnv::writeFile(d + "/plain.c", "#include \"stdint.h\"\n#ifndef PLAIN_EXTRA\n#define PLAIN_EXTRA 0\n#endif\n"
                                       "int plain(int x) { return x * 3 + PLAIN_EXTRA; }\n");
    TestEnv::writeFile(d + "/delay.S", "#include <avr/io.h>\n.global delay_loop\ndelay_loop:\n1:  dec r24\n"
                                       "    brne 1b\n    ret\n");
    return d;
}

QString systemAvrGcc()
{
    return QStandardPaths::findExecutable(QStringLiteral("avr-gcc"));
}

// A toolchain folder whose avr-gcc is a script in front of the real one (another compiler, as
// far as anyone can tell from outside), with the other tools beside it. `extra` goes into the
// script's command line, which ccache never sees.
QString wrapperToolchain(const QString &name, const QByteArray &extra)
{
    const QString bin = TestEnv::home() + QStringLiteral("/toolchains/") + name + QStringLiteral("/bin/");
    QDir().mkpath(bin);
    const QString real = QFileInfo(systemAvrGcc()).absolutePath() + QLatin1Char('/');
    const QString script = bin + QStringLiteral("avr-gcc");
    QFile::remove(script);
    TestEnv::writeFile(script, "#!/bin/sh\nexec " + real.toUtf8() + "avr-gcc " + extra + " \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeOwner | QFile::ExeUser);
    for (const char *tool : {"avr-objdump", "avr-objcopy", "avr-size"})
        QFile::link(real + QLatin1String(tool), bin + QLatin1String(tool));
    return bin;
}

// Every file below Release, by its path there.
QHash<QString, QByteArray> releaseContents(const QString &project)
{
    QHash<QString, QByteArray> files;
    const QDir release(project + QStringLiteral("/Release"));
    for (QDirIterator it(release.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString f = it.next();
        files.insert(release.relativeFilePath(f), TestEnv::readFile(f));
    }
    return files;
}

// Compares two builds' Release folders file by file; empty when they are the same.
QString difference(const QHash<QString, QByteArray> &a, const QHash<QString, QByteArray> &b)
{
    QStringList names = a.keys();
    for (const QString &k : b.keys()) {
        if (!a.contains(k))
            names << k;
    }
    names.sort();
    for (const QString &n : std::as_const(names)) {
        if (!a.contains(n) || !b.contains(n))
            return n + QStringLiteral(" is only in one of them");
        if (a.value(n) != b.value(n))
            return n + QStringLiteral(" differs");
    }
    return {};
}

struct Build {
    BuildReport report;
    QString console;
};

Build build(const QString &project, BuildOptions o)
{
    ProjectSession session;
    Build b;
    if (!session.open(project)) {
        b.report.failed = true;
        b.report.error = session.openError();
        return b;
    }
    BuildSession builder(&session);
    QObject::connect(&builder, &BuildSession::console, [&b](const QString &t) { b.console += t; });
    b.report = BuildWait::build(builder, o);
    return b;
}

BuildOptions withCache(const QString &folder, const QString &binDir = QString())
{
    BuildOptions o;
    o.binDir = binDir;
    o.warnAsError = true;
    o.compileCache = true;
    o.compileCacheFolder = folder;
    return o;
}

// What the last build left in Release against what a build without the cache makes of the same
// project with the same options: empty when every file is the same, byte for byte.
QString differenceFromAPlainBuild(const QString &project, BuildOptions o)
{
    const auto cached = releaseContents(project);
    o.compileCache = false;
    const Build plain = build(project, o);
    if (plain.report.failed)
        return QStringLiteral("the build without the cache failed:\n") + plain.console;
    return difference(cached, releaseContents(project));
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

// The sources of a build that were compiled, not taken from the cache.
QStringList compiledAnew(const BuildReport &r, const QStringList &all)
{
    QStringList anew;
    for (const QString &s : all) {
        if (!r.compileCache.reusedSources.contains(s))
            anew << s;
    }
    return sorted(anew);
}

using Change = std::function<void(const QString &project, BuildOptions &second)>;
using Damage = std::function<void(const QStringList &entries)>;

// The entries of Torvane's own lookup in a cache folder.
QStringList directEntries(const QString &cache)
{
    QStringList files;
    for (QDirIterator it(cache + QStringLiteral("/direct"), {QStringLiteral("*.tvd")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();)
        files << it.next();
    files.sort();
    return files;
}

// A compile as the lookup sees it, without a compiler: the source, the object and the
// dependency file gcc would have written, in `dir`.
QStringList fakeCompile(const QString &dir, const QString &name, const QByteArray &source, const QByteArray &object)
{
    TestEnv::writeFile(dir + QLatin1Char('/') + name + QStringLiteral(".c"), source);
    TestEnv::writeFile(dir + QStringLiteral("/out/") + name + QStringLiteral(".o"), object);
    TestEnv::writeFile(dir + QStringLiteral("/out/") + name + QStringLiteral(".d"),
                       "out/" + name.toUtf8() + ".o: " + name.toUtf8() + ".c\n");
    return {QStringLiteral("-c"), QStringLiteral("-o"), QStringLiteral("out/") + name + QStringLiteral(".o"),
            QStringLiteral("-MFout/") + name + QStringLiteral(".d"), QStringLiteral("-MTout/") + name + QStringLiteral(".o"),
            QStringLiteral("./") + name + QStringLiteral(".c")};
}

// A project whose program carries bytes the assembler reads from a file no dependency list
// names; `files` are written over the base (main.c reads blob[1] so the bytes reach the image).
using Files = QMap<QString, QByteArray>;

QString makeBlobProject(const QString &name, const Files &files)
{
    const QString d = TestEnv::freshDir(QStringLiteral("cache/") + name);
    TestEnv::writeFile(d + "/tvproj.txt", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
    TestEnv::writeFile(d + "/main.c", "#include <avr/pgmspace.h>\nextern const unsigned char blob[] PROGMEM;\n"
                                      "int main(void) { return pgm_read_byte(&blob[1]); }\n");
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        TestEnv::writeFile(d + QLatin1Char('/') + it.key(), it.value());
    return d;
}

// Every folder and file below `root` (itself included) whose mode is not 0700 / 0600, or that is
// a link; empty when all are private.
QStringList notPrivate(const QString &root)
{
    QStringList bad;
    auto check = [&bad](const QString &path) {
        struct stat st;
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode)
            || (st.st_mode & 07777) != (S_ISDIR(st.st_mode) ? 0700u : 0600u))
            bad << QStringLiteral("%1 %2").arg(st.st_mode & 07777, 0, 8).arg(path);
    };
    check(root);
    for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        check(it.next());
    return bad;
}

// The lookup's entry for a source (by the name its dependency file gives first), read with the
// folder's key; the path in *path.
std::optional<DirectCache::Entry> entryFor(const QString &cache, const QString &source, QString *path)
{
    const QByteArray key = TestEnv::readFile(cache + QStringLiteral("/direct/key"));
    for (const QString &f : directEntries(cache)) {
        const auto e = DirectCache::readEntry(TestEnv::readFile(f), key);
        if (e && !e->files.isEmpty() && QDir::cleanPath(e->files.first().path) == source) {
            *path = f;
            return e;
        }
    }
    return std::nullopt;
}

// Files of a fake compile count as older than the compile when it "started" later.
qint64 aMinuteFromNow()
{
    return QDateTime::currentSecsSinceEpoch() + 60;
}

} // namespace

class TestCompileCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!CompileCache::available())
            QSKIP("ccache is not installed");
        QVERIFY2(!systemAvrGcc().isEmpty(), "avr-gcc in PATH");
    }

    // Two builds with the cache, a change between them: exactly the compiles the change
    // reaches are made anew, and the second build's products are those a build without the
    // cache makes of the same project.
    void whatChangesCompilesAnew_data()
    {
        QTest::addColumn<Change>("before"); // to the project and options of both builds
        QTest::addColumn<Change>("change");
        QTest::addColumn<QStringList>("anew");
        const Change nothing = [](const QString &, BuildOptions &) {};
        auto setKey = [](const char *key, const char *value) {
            return [key, value](const QString &d, BuildOptions &) {
                IniWriteStr(ProjectFile::path(d), QStringLiteral("project"), QLatin1String(key), QLatin1String(value));
            };
        };
        QTest::newRow("nothing changed") << nothing << nothing << QStringList();
        QTest::newRow("a source changed") << nothing << Change([](const QString &d, BuildOptions &) {
            TestEnv::writeFile(d + "/plain.c", "int plain(int x) { return x * 5; }\n");
        }) << QStringList{"./plain.c"};
        QTest::newRow("a header changed") << nothing << Change([](const QString &d, BuildOptions &) {
            TestEnv::writeFile(d + "/conf.h", "#define LED_BIT 4\n");
        }) << QStringList{"./main.c"};
        QTest::newRow("a header in a sub-folder changed") << nothing << Change([](const QString &d, BuildOptions &) {
            TestEnv::writeFile(d + "/sub/util.h", "#define UTIL_BIT 3\nvoid util_run(void);\n");
        }) << QStringList{"./main.c", "./sub/util.c"};
        // The assembler's command carries no clock.
        QTest::newRow("F_CPU changed") << nothing << Change(setKey("f_cpu", "8000000"))
                                       << QStringList{"./main.c", "./sub/util.c", "./plain.c"};
        QTest::newRow("chip changed") << nothing << Change(setKey("mcu", "atmega168")) << Sources;
        QTest::newRow("another compiler") << nothing << Change([](const QString &, BuildOptions &o) {
            o.binDir = wrapperToolchain(QStringLiteral("other"), QByteArray());
        }) << Sources;
        QTest::newRow("the compiler replaced in place") << Change([](const QString &, BuildOptions &o) {
            o.binDir = wrapperToolchain(QStringLiteral("inplace"), QByteArray());
        }) << Change([](const QString &, BuildOptions &o) {
            o.binDir = wrapperToolchain(QStringLiteral("inplace"), "-DREPLACED=1");
        }) << Sources;
        // Headers found through the compiler's own search list are left out of the dependency
        // file (-MMD); they count as part of the toolchain.
        QTest::newRow("a system header changed") << Change([](const QString &d, BuildOptions &o) {
            TestEnv::writeFile(TestEnv::home() + "/sysinc/board.h", "#define BOARD_BIT 0\n");
            o.binDir = wrapperToolchain(QStringLiteral("sysinc"), "-isystem " + TestEnv::home().toUtf8() + "/sysinc");
            TestEnv::writeFile(d + "/sub/util.c", "#include <avr/io.h>\n#include <board.h>\n#include \"util.h\"\n"
                                                  "void util_run(void) { PORTB ^= 1 << UTIL_BIT | 1 << BOARD_BIT; }\n");
        }) << Change([](const QString &, BuildOptions &o) {
            TestEnv::writeFile(TestEnv::home() + "/sysinc/board.h", "#define BOARD_BIT 1\n");
            o.binDir = wrapperToolchain(QStringLiteral("sysinc"), "-isystem " + TestEnv::home().toUtf8() + "/sysinc");
        }) << Sources;
        // What a lookup by time stamps, or by the files a dependency file names, would miss.
        QTest::newRow("a header changed, same size and time") << nothing << Change([](const QString &d, BuildOptions &) {
            const QString h = d + "/conf.h";
            const QDateTime was = QFileInfo(h).lastModified();
            TestEnv::writeFile(h, "#define LED_BIT 4\n");
            QFile f(h);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(was, QFileDevice::FileModificationTime));
        }) << QStringList{"./main.c"};
        QTest::newRow("a header newly shadowing a system one") << nothing << Change([](const QString &d, BuildOptions &) {
            TestEnv::writeFile(d + "/stdint.h", "#define PLAIN_EXTRA 1\n");
        }) << QStringList{"./plain.c"};
        QTest::newRow("a shadowing header removed") << Change([](const QString &d, BuildOptions &) {
            TestEnv::writeFile(d + "/stdint.h", "#define PLAIN_EXTRA 1\n");
        }) << Change([](const QString &d, BuildOptions &) { QFile::remove(d + "/stdint.h"); }) << QStringList{"./plain.c"};
    }
    void whatChangesCompilesAnew()
    {
        QFETCH(Change, before);
        QFETCH(Change, change);
        QFETCH(QStringList, anew);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString d = makeProject(tag);
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/") + tag);
        BuildOptions first = withCache(cache);
        before(d, first);
        // ccache stores nothing that read a header written in the second of the compile; the
        // files of a real project are older.
        QTest::qWait(1100);
        const Build one = build(d, first);
        QVERIFY2(!one.report.failed, qPrintable(one.console));
        QVERIFY(one.report.compileCache.used);
        QCOMPARE(one.report.compileCache.compiles, 4);
        QCOMPARE(one.report.compileCache.reused, 0);

        BuildOptions second = first;
        change(d, second);
        QTest::qWait(1100);
        const Build two = build(d, second);
        QVERIFY2(!two.report.failed, qPrintable(two.console));
        QCOMPARE(compiledAnew(two.report, Sources), sorted(anew));
        QCOMPARE(two.report.compileCache.reused, int(Sources.size() - anew.size()));
        // Every compile of the first build was kept by Torvane's own lookup, so none of the
        // reused ones needed ccache.
        QCOMPARE(two.report.compileCache.direct, two.report.compileCache.reused);

        const auto cached = releaseContents(d);
        BuildOptions plain = second;
        plain.compileCache = false;
        const Build three = build(d, plain);
        QVERIFY2(!three.report.failed, qPrintable(three.console));
        QVERIFY(!three.report.compileCache.used);
        const QString diff = difference(cached, releaseContents(d));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Two builds each way: every file of Release is the same, byte for byte.
    void productsAreTheSameWithAndWithoutTheCache()
    {
        const QString d = makeProject(QStringLiteral("same"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/same"));
        QTest::qWait(1100);
        BuildOptions off = withCache(cache);
        off.compileCache = false;
        QList<QHash<QString, QByteArray>> results;
        QList<int> reused, direct;
        for (const BuildOptions &o : {off, off, withCache(cache), withCache(cache)}) {
            const Build b = build(d, o);
            QVERIFY2(!b.report.failed, qPrintable(b.console));
            results << releaseContents(d);
            reused << b.report.compileCache.reused;
            direct << b.report.compileCache.direct;
        }
        QCOMPARE(reused, (QList<int>{0, 0, 0, 4}));
        QCOMPARE(direct, (QList<int>{0, 0, 0, 4}));
        QVERIFY(results.first().contains(QStringLiteral("same.map")));
        QVERIFY(results.first().contains(QStringLiteral("sub/util.d")));
        for (int i = 1; i < results.size(); ++i) {
            const QString diff = difference(results.first(), results.at(i));
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("build %1: ").arg(i + 1) + diff));
        }
    }

    // A define switched and switched back: the first entries are still there and give the
    // objects of the first build again, without ccache.
    void anotherDefineAndBack()
    {
        const QString d = makeProject(QStringLiteral("fcpu"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/fcpu"));
        QTest::qWait(1100);
        QList<int> direct;
        for (const char *clock : {"16000000", "8000000", "16000000"}) {
            IniWriteStr(ProjectFile::path(d), QStringLiteral("project"), QStringLiteral("f_cpu"), QLatin1String(clock));
            const Build b = build(d, withCache(cache));
            QVERIFY2(!b.report.failed, qPrintable(b.console));
            direct << b.report.compileCache.direct;
        }
        // The assembler source has no clock in its command line.
        QCOMPARE(direct, (QList<int>{0, 1, 4}));
        const QString diff = differenceFromAPlainBuild(d, withCache(cache));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A header switched between two versions, as checking out another branch and back does.
    // The lookup holds one version per compile and a first compile runs without ccache; a
    // compile whose header changed goes through ccache, so by the fourth build every version
    // has been seen once and nothing compiles anew.
    void aHeaderBackAndForth()
    {
        const QString d = makeProject(QStringLiteral("toggle"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/toggle"));
        QList<QStringList> anew;
        QList<int> throughCcache;
        for (int bit : {2, 3, 2, 3}) {
            TestEnv::writeFile(d + "/sub/util.h", QStringLiteral("#define UTIL_BIT %1\nvoid util_run(void);\n").arg(bit).toUtf8());
            QTest::qWait(1100);
            const Build b = build(d, withCache(cache));
            QVERIFY2(!b.report.failed, qPrintable(b.console));
            anew << compiledAnew(b.report, Sources);
            throughCcache << b.report.compileCache.reused - b.report.compileCache.direct;
        }
        const QStringList readers = sorted({"./main.c", "./sub/util.c"});
        QCOMPARE(anew, (QList<QStringList>{sorted(Sources), readers, readers, {}}));
        QCOMPARE(throughCcache, (QList<int>{0, 0, 0, 2}));
        const QString diff = differenceFromAPlainBuild(d, withCache(cache));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A file the assembler pulls in (.incbin, .include) is named by no dependency list: after it
    // changes, a build with the cache makes what a build without it makes, with Torvane's own
    // lookup and with ccache alone.
    void assemblerIncludesAreNeverStale_data()
    {
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("pulled");
        QTest::addColumn<QByteArray>("changed");
        QTest::addColumn<bool>("directLookup");
        const QByteArray blobAsm = ".section .progmem.data\n.global blob\nblob:\n.incbin \"data.bin\"\n.text\n";
        const QByteArray inC = "__asm__(\".pushsection .progmem.data\\n.global blob\\nblob:\\n.incbin \\\"data.bin\\\"\\n.popsection\\n\");\n";
        const Files rows[] = {
            {{"blob.c", inC}, {"data.bin", "ABCD"}},
            {{"blob.h", inC}, {"blob.c", "#include \"blob.h\"\n"}, {"data.bin", "ABCD"}},
            {{"blob.S", blobAsm}, {"data.bin", "ABCD"}},
            {{"blob.S", ".include \"value.inc\"\n.section .progmem.data\n.global blob\nblob:\n.byte 0, VALUE\n"},
             {"value.inc", ".equ VALUE, 1\n"}},
        };
        const char *names[] = {"asm() in C", "asm() in a header", ".incbin in .S", ".include in .S"};
        const char *pulled[] = {"data.bin", "data.bin", "data.bin", "value.inc"};
        const QByteArray changed[] = {"AXCD", "AXCD", "AXCD", ".equ VALUE, 2\n"};
        for (int i = 0; i < 4; ++i) {
            for (bool direct : {true, false})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(names[i]), direct ? "own lookup" : "ccache alone")))
                    << rows[i] << QString::fromLatin1(pulled[i]) << changed[i] << direct;
        }
    }
    void assemblerIncludesAreNeverStale()
    {
        QFETCH(Files, files);
        QFETCH(QString, pulled);
        QFETCH(QByteArray, changed);
        QFETCH(bool, directLookup);
        const QString tag = QString::number(qHash(QString::fromLatin1(QTest::currentDataTag())));
        const QString d = makeBlobProject(QStringLiteral("asm") + tag, files);
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/asm") + tag);
        BuildOptions o = withCache(cache);
        o.directLookup = directLookup;
        QTest::qWait(1100); // so the first build may keep what it compiles
        const Build one = build(d, o);
        QVERIFY2(!one.report.failed, qPrintable(one.console));
        TestEnv::writeFile(d + QLatin1Char('/') + pulled, changed);
        const Build two = build(d, o);
        QVERIFY2(!two.report.failed, qPrintable(two.console));
        const QString diff = differenceFromAPlainBuild(d, o);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        // The sources without such a file are still reused.
        const Build three = build(d, o);
        QVERIFY(three.report.compileCache.reusedSources.contains(QStringLiteral("./main.c")));
    }

    // The cache is the user's alone whatever the umask: every folder 0700 and every file 0600,
    // ccache's own included; a folder left by an older version (others could write into it)
    // is emptied before use.
    void theCacheIsPrivate()
    {
        const mode_t old = ::umask(002);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const QString d = makeProject(QStringLiteral("private"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/private")) + QStringLiteral("/cache");
        QTest::qWait(1100);
        for (int i = 0; i < 2; ++i) {
            const Build b = build(d, withCache(cache));
            QVERIFY2(!b.report.failed, qPrintable(b.console));
            QCOMPARE(b.report.compileCache.reused, 2 * i); // the second: two compiles read util.h
            // One compile through ccache, so its folders are there too.
            TestEnv::writeFile(d + "/sub/util.h", "#define UTIL_BIT 4\nvoid util_run(void);\n");
        }
        QVERIFY(QFileInfo(cache + QStringLiteral("/direct/key")).isFile());
        QVERIFY(QDir(cache).entryList({QStringLiteral("?")}, QDir::Dirs).size() > 0);
        const QStringList bad = notPrivate(cache);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));

        // A folder another user could write into, holding what may have been planted.
        QVERIFY(QFile::setPermissions(cache, QFileDevice::Permissions(0x7775)));
        const Build after = build(d, withCache(cache));
        QVERIFY2(!after.report.failed, qPrintable(after.console));
        QCOMPARE(after.report.compileCache.reused, 0);
        QVERIFY(notPrivate(cache).isEmpty());
    }

    // An entry nobody but this user could have made is the only one used: one in the lookup's
    // format with a recomputed plain checksum, one signed with another key, and one with a sound
    // signature but another owner are misses, and the build links the program's own main().
    void forgedOrPlantedEntriesAreMisses_data()
    {
        QTest::addColumn<int>("forgery");
        QTest::newRow("plain SHA-256 recomputed") << 0;
        QTest::newRow("signed with another key") << 1;
        QTest::newRow("sound signature, another owner") << 2;
    }
    void forgedOrPlantedEntriesAreMisses()
    {
        QFETCH(int, forgery);
        if (forgery == 2 && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const mode_t old = ::umask(002);
        const auto restore = qScopeGuard([old] { ::umask(old); });
        const QString tag = QString::number(forgery);
        // Another program's main(), compiled with the very same command line.
        const QString evil = makeProject(QStringLiteral("evil") + tag);
        TestEnv::writeFile(evil + "/main.c", "#include <avr/io.h>\nint main(void) { DDRB = 0xA5; for (;;) {} }\n");
        BuildOptions plain;
        QVERIFY(!build(evil, plain).report.failed);
        const QByteArray evilObject = TestEnv::readFile(evil + "/Release/main.o");

        const QString d = makeProject(QStringLiteral("forged") + tag);
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/forged") + tag);
        QTest::qWait(1100);
        QVERIFY(!build(d, withCache(cache)).report.failed);
        const auto honest = releaseContents(d);
        QVERIFY(honest.value(QStringLiteral("main.o")) != evilObject);

        QString path;
        std::optional<DirectCache::Entry> e = entryFor(cache, QStringLiteral("main.c"), &path);
        QVERIFY(e);
        e->object = evilObject;
        QByteArray bytes;
        if (forgery == 0) {
            bytes = DirectCache::writeEntry(*e, QByteArray(DirectCache::KeySize, 'x')).chopped(32);
            bytes += QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        } else if (forgery == 1) {
            bytes = DirectCache::writeEntry(*e, QByteArray(DirectCache::KeySize, 'x'));
        } else {
            bytes = DirectCache::writeEntry(*e, TestEnv::readFile(cache + QStringLiteral("/direct/key")));
        }
        QFile::remove(path);
        TestEnv::writeFile(path, bytes);
        if (forgery == 2)
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);

        const Build b = build(d, withCache(cache));
        QVERIFY2(!b.report.failed, qPrintable(b.console));
        QVERIFY(!b.report.compileCache.reusedSources.contains(QStringLiteral("./main.c"))
                || b.report.compileCache.direct < 4);
        const QString diff = difference(honest, releaseContents(d));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // A subfolder of the lookup that is a link to another folder is neither read through nor
    // written into; a cache folder that belongs to another user is not used at all. Either way
    // the build makes what it makes without the cache.
    void linkedSubfolderAndForeignFolder()
    {
        const QString d = makeProject(QStringLiteral("linked"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/linked"));
        const QString elsewhere = TestEnv::freshDir(QStringLiteral("someone-elses"));
        QTest::qWait(1100);
        QVERIFY(!build(d, withCache(cache)).report.failed);
        QString path;
        QVERIFY(entryFor(cache, QStringLiteral("main.c"), &path));
        const QString sub = QFileInfo(path).path();
        for (const QFileInfo &f : QDir(sub).entryInfoList(QDir::Files))
            QVERIFY(QFile::rename(f.filePath(), elsewhere + QLatin1Char('/') + f.fileName()));
        QVERIFY(QDir().rmdir(sub));
        QVERIFY(QFile::link(elsewhere, sub));
        auto listing = [&elsewhere] {
            QStringList l;
            for (const QFileInfo &f : QDir(elsewhere).entryInfoList(QDir::Files | QDir::Hidden))
                l << f.fileName() + QLatin1Char(' ') + QString::fromLatin1(QCryptographicHash::hash(TestEnv::readFile(f.filePath()), QCryptographicHash::Sha256).toHex());
            return l;
        };
        const QStringList before = listing();
        // main.c changed: its compile runs and would be kept in the linked folder.
        TestEnv::writeFile(d + "/conf.h", "#define LED_BIT 4\n");
        QTest::qWait(1100);
        const Build b = build(d, withCache(cache));
        QVERIFY2(!b.report.failed, qPrintable(b.console));
        QCOMPARE(listing(), before);
        QVERIFY(QFileInfo(sub).isSymLink());
        QString diff = differenceFromAPlainBuild(d, withCache(cache));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        const QString foreign = TestEnv::freshDir(QStringLiteral("cachedir/foreign"));
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        const Build f = build(d, withCache(foreign));
        QVERIFY2(!f.report.failed, qPrintable(f.console));
        QVERIFY(!f.report.compileCache.used);
        QCOMPARE(f.console.count(QStringLiteral("Compile cache: off, cannot write ")), 1);
        QVERIFY2(f.console.contains(QStringLiteral("it belongs to another user")), qPrintable(f.console));
        QCOMPARE(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // An entry damaged on the disk is a miss: the build compiles (ccache's own lookup then),
    // makes the products it makes without any cache, and writes the entry anew.
    void damagedEntriesGiveACompile_data()
    {
        QTest::addColumn<Damage>("damage");
        auto each = [](const std::function<QByteArray(const QByteArray &)> &change) {
            return Damage([change](const QStringList &entries) {
                for (const QString &e : entries)
                    TestEnv::writeFile(e, change(TestEnv::readFile(e)));
            });
        };
        QTest::newRow("truncated") << each([](const QByteArray &b) { return b.left(b.size() / 2); });
        QTest::newRow("cut before its checksum") << each([](const QByteArray &b) { return b.chopped(32); });
        QTest::newRow("emptied") << each([](const QByteArray &) { return QByteArray(); });
        QTest::newRow("a byte of the object changed") << each([](const QByteArray &b) {
            QByteArray c = b;
            c[c.size() / 2] = char(c[c.size() / 2] ^ 0x40);
            return c;
        });
        QTest::newRow("another text") << each([](const QByteArray &b) { return QByteArray(b.size(), 'x'); });
        // Each entry holds another compile's object: a sound file in the wrong place.
        QTest::newRow("entries swapped") << Damage([](const QStringList &entries) {
            QByteArray first = TestEnv::readFile(entries.first());
            for (int i = 0; i + 1 < entries.size(); ++i)
                TestEnv::writeFile(entries[i], TestEnv::readFile(entries[i + 1]));
            TestEnv::writeFile(entries.last(), first);
        });
    }
    void damagedEntriesGiveACompile()
    {
        QFETCH(Damage, damage);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString d = makeProject(QStringLiteral("damaged_") + tag);
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/damaged_") + tag);
        QTest::qWait(1100);
        QVERIFY(!build(d, withCache(cache)).report.failed);
        const QStringList entries = directEntries(cache);
        QCOMPARE(entries.size(), Sources.size());
        damage(entries);

        const Build damaged = build(d, withCache(cache));
        QVERIFY2(!damaged.report.failed, qPrintable(damaged.console));
        QCOMPARE(damaged.report.compileCache.direct, 0);
        const QString diff = differenceFromAPlainBuild(d, withCache(cache));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));

        const Build again = build(d, withCache(cache));
        QVERIFY(!again.report.failed);
        QCOMPARE(again.report.compileCache.direct, int(Sources.size()));
    }

    // What the lookup keeps and what it leaves to ccache, by what the source says.
    void whatTheLookupKeeps_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<bool>("dated");
        QTest::newRow("plain") << QByteArray("int a = 1;\n") << true << false;
        QTest::newRow("__DATE__: kept for the day") << QByteArray("const char d[] = __DATE__;\n") << true << true;
        QTest::newRow("__TIME__") << QByteArray("const char t[] = __TIME__;\n") << false << false;
        QTest::newRow("__TIMESTAMP__") << QByteArray("const char t[] = __TIMESTAMP__;\n") << false << false;
        QTest::newRow("#include of a macro") << QByteArray("#define H \"a.h\"\n#include H\n") << false << false;
        QTest::newRow("__has_include") << QByteArray("#if __has_include(\"a.h\")\n#endif\n") << false << false;
        QTest::newRow("a comment inside the directive") << QByteArray("#/**/include \"a.h\"\n") << false << false;
        QTest::newRow("a line splice inside the directive") << QByteArray("#inc\\\nlude \"a.h\"\n") << false << false;
        QTest::newRow("%: for #") << QByteArray("%:include \"a.h\"\n") << false << false;
        // The assembler reads these files itself; the dependency file never names them.
        QTest::newRow("asm .incbin") << QByteArray("__asm__(\".incbin \\\"data.bin\\\"\");\n") << false << false;
        QTest::newRow("asm .include") << QByteArray("asm(\".include \\\"m.inc\\\"\");\n") << false << false;
        QTest::newRow(".INCBIN in capitals") << QByteArray("asm(\".INCBIN \\\"d\\\"\");\n") << false << false;
        QTest::newRow("a multi-line #define") << QByteArray("#define TWICE(x) \\\n  ((x) * 2)\nint a = TWICE(1);\n")
                                              << true << false;
    }
    void whatTheLookupKeeps()
    {
        QFETCH(QByteArray, source);
        QFETCH(bool, kept);
        QFETCH(bool, dated);
        const QString d = TestEnv::freshDir(QStringLiteral("keeps"));
        DirectCache cache(d + QStringLiteral("/direct"), QStringLiteral("toolchain"), QProcessEnvironment());
        const QStringList args = fakeCompile(d, QStringLiteral("a"), source, "object");
        QCOMPARE(cache.record(QStringLiteral("cc"), args, d, aMinuteFromNow(), "a.c:1: warning: said once\n"), kept);
        QFile::remove(d + QStringLiteral("/out/a.o"));
        const DirectCache::Lookup l = cache.restore(QStringLiteral("cc"), args, d);
        QCOMPARE(l.outcome == DirectCache::Outcome::Hit, kept);
        if (!kept)
            return;
        QCOMPARE(TestEnv::readFile(d + QStringLiteral("/out/a.o")), QByteArray("object"));
        QCOMPARE(l.output, QByteArray("a.c:1: warning: said once\n"));
        const QByteArray key = TestEnv::readFile(d + QStringLiteral("/direct/key"));
        const auto entry = DirectCache::readEntry(TestEnv::readFile(cache.entryPath(cache.key(QStringLiteral("cc"), args, d))), key);
        QVERIFY(entry);
        QCOMPARE(entry->date.isEmpty(), !dated);

        // The same entry made on another day is no hit.
        if (dated) {
            DirectCache::Entry old = *entry;
            old.date = QStringLiteral("19991231");
            TestEnv::writeFile(cache.entryPath(old.key), DirectCache::writeEntry(old, key));
            QCOMPARE(DirectCache(d + QStringLiteral("/direct"), QStringLiteral("toolchain"), QProcessEnvironment())
                         .restore(QStringLiteral("cc"), args, d)
                         .outcome,
                     DirectCache::Outcome::Miss);
        }
    }

    // Past its limit the lookup's folder loses its least recently used entries; a hit makes an
    // entry young again.
    void oldestEntriesGoBeyondTheLimit()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("evict"));
        const qint64 limit = 6000;
        DirectCache cache(d + QStringLiteral("/direct"), QStringLiteral("toolchain"), QProcessEnvironment(), limit);
        QList<QStringList> compiles;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 10; ++i) {
            const QStringList args = fakeCompile(d, QStringLiteral("a%1").arg(i), "int a;\n", TestEnv::randomBytes(1000, quint32(i)));
            QVERIFY(cache.record(QStringLiteral("cc"), args, d, aMinuteFromNow(), QByteArray()));
            QFile e(cache.entryPath(cache.key(QStringLiteral("cc"), args, d)));
            QVERIFY(e.open(QIODevice::ReadWrite) && e.setFileTime(now.addSecs(-3600 + 60 * i), QFileDevice::FileModificationTime));
            compiles << args;
        }
        // Half-written entries: one left by a build that ended long ago, one being written now.
        const QString stalePart = cache.entryPath(cache.key(QStringLiteral("cc"), compiles[2], d)) + QStringLiteral(".0a.part");
        const QString freshPart = cache.entryPath(cache.key(QStringLiteral("cc"), compiles[3], d)) + QStringLiteral(".0b.part");
        TestEnv::writeFile(stalePart, "torn");
        TestEnv::writeFile(freshPart, "being written");
        QFile torn(stalePart);
        QVERIFY(torn.open(QIODevice::ReadWrite) && torn.setFileTime(now.addDays(-2), QFileDevice::FileModificationTime));
        torn.close();
        QCOMPARE(cache.restore(QStringLiteral("cc"), compiles.first(), d).outcome, DirectCache::Outcome::Hit);
        cache.finish();
        QVERIFY(!QFileInfo::exists(stalePart));
        QVERIFY(QFileInfo::exists(freshPart));
        QFile::remove(freshPart);

        auto kept = [&](int i) { return QFileInfo::exists(cache.entryPath(cache.key(QStringLiteral("cc"), compiles[i], d))); };
        QVERIFY(kept(0));
        QVERIFY(!kept(1));
        QVERIFY(kept(9));
        qint64 total = 0;
        for (const QString &e : directEntries(d))
            total += QFileInfo(e).size();
        QVERIFY2(total <= limit, qPrintable(QString::number(total)));
        QCOMPARE(TestEnv::readFile(d + QStringLiteral("/direct/size")).trimmed().toLongLong(), total);
    }

    // The stamp file changes with every build and a source that uses __TIME__ gives another
    // object every second: both compile every time, and the stamp's new text is in the image.
    void stampAndTimeMacrosCompileEveryTime()
    {
        const QString d = makeProject(QStringLiteral("volatile"));
        IniWriteStr(ProjectFile::path(d), QStringLiteral("TvVersion"), QStringLiteral("BuildVersion"), QStringLiteral("1.0.0"));
        QVERIFY(FirmwareStamp::writeLines(FirmwareStamp::sourcePath(d), FirmwareStamp::sourceLines()));
        QVERIFY(FirmwareStamp::writeLines(FirmwareStamp::headerPath(d),
                                          FirmwareStamp::headerLines(QStringLiteral("atmega328p"), QStringLiteral("16000000"), QString())));
        TestEnv::writeFile(d + "/clock.c", "const char built_at[] = __TIME__;\n");
        TestEnv::writeFile(d + "/clock.h", "#define BUILT_ON __DATE__ \" \" __TIME__\n");
        TestEnv::writeFile(d + "/when.c", "#include \"clock.h\"\nconst char built_on[] = BUILT_ON;\n");
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/volatile"));
        const QStringList all = Sources + QStringList{"./tv_build.c", "./clock.c", "./when.c"};
        QByteArray lastStamp;
        for (int round = 0; round < 3; ++round) {
            QTest::qWait(1100);
            const Build b = build(d, withCache(cache));
            QVERIFY2(!b.report.failed, qPrintable(b.console));
            QCOMPARE(b.report.compileCache.compiles, int(all.size()));
            if (round == 0) {
                lastStamp = TestEnv::readFile(d + "/Release/tv_build.o");
                continue;
            }
            QCOMPARE(compiledAnew(b.report, all), sorted({"./tv_build.c", "./clock.c", "./when.c"}));
            const QByteArray stamp = TestEnv::readFile(d + "/Release/tv_build.o");
            QVERIFY(stamp != lastStamp);
            lastStamp = stamp;
        }
    }

    // A warning a compile printed is printed again when the compile is reused, so "Warnings as
    // ERRORS" judges a reused compile as it judged the first.
    void reusedCompilesSayTheirWarningsAgain()
    {
        const QString d = makeProject(QStringLiteral("warning"));
        TestEnv::writeFile(d + "/plain.c", "int plain(int x) { int unused; return x * 3; }\n");
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/warning"));
        QTest::qWait(1100);
        BuildOptions lenient = withCache(cache);
        lenient.warnAsError = false;
        const Build one = build(d, lenient);
        QVERIFY2(!one.report.failed, qPrintable(one.console));
        QVERIFY(one.report.warnings);
        const Build two = build(d, withCache(cache));
        QVERIFY(two.report.compileCache.reusedSources.contains(QStringLiteral("./plain.c")));
        QVERIFY(two.report.failed);
        QVERIFY2(two.console.contains(QStringLiteral("warning: unused variable")), qPrintable(two.console));
        QVERIFY(two.report.first);
        QCOMPARE(two.report.first->file, QStringLiteral("plain.c"));
    }

    // The user's own ccache settings reach none of the compiles: no debug files in Release, no
    // cache elsewhere, no sloppiness about __TIME__, no cache switched off.
    void theUsersCcacheSettingsChangeNothing()
    {
        const QString elsewhere = TestEnv::freshDir(QStringLiteral("users-ccache"));
        const QString userConf = elsewhere + QStringLiteral("/ccache.conf");
        TestEnv::writeFile(userConf, "sloppiness = time_macros,include_file_mtime,include_file_ctime\nrecache = true\n");
        const QList<QPair<QByteArray, QByteArray>> vars = {
            {"CCACHE_DIR", elsewhere.toUtf8()}, {"CCACHE_CONFIGPATH", userConf.toUtf8()}, {"CCACHE_DEBUG", "1"},
            {"CCACHE_SLOPPINESS", "time_macros"}, {"CCACHE_RECACHE", "1"}, {"CCACHE_DISABLE", "1"},
            {"CCACHE_PREFIX", "/bin/false"}};
        for (const auto &[k, v] : vars)
            qputenv(k.constData(), v);
        const auto restore = qScopeGuard([&vars] {
            for (const auto &kv : vars)
                qunsetenv(kv.first.constData());
        });
        const QString d = makeProject(QStringLiteral("userenv"));
        TestEnv::writeFile(d + "/clock.c", "const char built_at[] = __TIME__;\n");
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/userenv"));
        QTest::qWait(1100);
        const Build one = build(d, withCache(cache));
        QVERIFY2(!one.report.failed, qPrintable(one.console));
        QTest::qWait(1100);
        const Build two = build(d, withCache(cache));
        QVERIFY2(!two.report.failed, qPrintable(two.console));
        QCOMPARE(compiledAnew(two.report, Sources + QStringList{"./clock.c"}), QStringList{"./clock.c"});
        QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"ccache.conf"});
        for (const QString &f : releaseContents(d).keys())
            QVERIFY2(!f.contains(QLatin1String("ccache")), qPrintable(f));
        QVERIFY(QFileInfo(cache + QStringLiteral("/ccache.conf")).isFile());
    }

    // The report's count is the console's last line; without the cache there is no such line,
    // and a cache folder that cannot be written turns the cache off with the reason, the build
    // going on without it.
    void consoleLineAndFallbacks()
    {
        const QString d = makeProject(QStringLiteral("line"));
        const QString cache = TestEnv::freshDir(QStringLiteral("cachedir/line"));
        QTest::qWait(1100);
        build(d, withCache(cache));
        const Build warm = build(d, withCache(cache));
        QVERIFY2(!warm.report.failed, qPrintable(warm.console));
        QCOMPARE(warm.console.trimmed().split(QLatin1Char('\n')).last(), QStringLiteral("Compile cache: 4 of 4 compiles reused"));

        BuildOptions off = withCache(cache);
        off.compileCache = false;
        const Build plain = build(d, off);
        QVERIFY(!plain.console.contains(QLatin1String("Compile cache")));
        QVERIFY(!plain.report.compileCache.used);

        const QString blocked = TestEnv::freshDir(QStringLiteral("cachedir/blocked"));
        TestEnv::writeFile(blocked + QStringLiteral("/file"), "a file where the cache's folder should be");
        const Build noFolder = build(d, withCache(blocked + QStringLiteral("/file")));
        QVERIFY2(!noFolder.report.failed, qPrintable(noFolder.console));
        QVERIFY(!noFolder.report.compileCache.used);
        QVERIFY2(noFolder.console.contains(QStringLiteral("Compile cache: off, cannot write ")), qPrintable(noFolder.console));
    }

    // The report's reading of ccache's stats log: one counter per line, comments and other
    // counters around the hit.
    void statsLogReading_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<bool>("reused");
        QTest::newRow("direct hit") << QByteArray("# ./a.c\ndirect_cache_hit\nlocal_storage_hit\n") << true;
        QTest::newRow("preprocessed hit") << QByteArray("# ./a.c\npreprocessed_cache_hit\n") << true;
        QTest::newRow("miss") << QByteArray("# ./a.c\ncache_miss\ndirect_cache_miss\nlocal_storage_write\n") << false;
        QTest::newRow("a file named like a counter") << QByteArray("# direct_cache_hit\ncache_miss\n") << false;
        QTest::newRow("uncacheable") << QByteArray("# ./a.c\nunsupported_compiler_option\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void statsLogReading()
    {
        QFETCH(QByteArray, log);
        QFETCH(bool, reused);
        const QString f = TestEnv::freshDir(QStringLiteral("stats")) + QStringLiteral("/1.log");
        TestEnv::writeFile(f, log);
        QCOMPARE(CompileCache::wasReused(f), reused);
        QVERIFY(!CompileCache::wasReused(f + QStringLiteral(".missing")));
    }
};

TV_TEST_MAIN(TestCompileCache, QCoreApplication)
#include "tst_compilecache.moc"
