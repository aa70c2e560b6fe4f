// The build without a window: a project session and a build session on fixture projects, with
// the real avr-gcc. What the window and the command line show comes from this report.
#include "BuildSession.h"
#include "IniFile.h"
#include "ProjectFile.h"
#include "ProjectSession.h"
#include "SmallDisk.h"
#include "OpenElsewhere.h"
#include "BuildWait.h"
#include "TestEnv.h"
#include "Toolchain.h"

#include <QCoreApplication>
#include <QLocale>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTimer>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
QString copyFixture(const QString &name)
{
    const QString target = TestEnv::freshDir(QStringLiteral("session/") + name);
    const QString source = QStringLiteral(FIXTURES "/") + name;
    QDir src(source);
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        TestEnv::writeFile(target + QLatin1Char('/') + src.relativeFilePath(file), TestEnv::readFile(file));
    }
    return target;
}

BuildOptions options()
{
    ToolchainState state;
    Toolchain::Inputs in;
    in.dataDir = TestEnv::home() + QStringLiteral("/Documents/Torvane/");
    in.path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
    Toolchain::Discover(in, state);
    BuildOptions o;
    o.binDir = state.AvrGccBinDir;
    o.settingsFile = in.dataDir + QStringLiteral("torvane.ini");
    return o;
}

// avr-size's own reading of an ELF: the byte count of its "Program:" line.
double avrSizeProgram(const QString &elf, const QString &mcu)
{
    QProcess p;
    p.start(QStringLiteral("avr-size"), {QStringLiteral("--format=avr"), QStringLiteral("--mcu=") + mcu, elf});
    p.waitForFinished(30000);
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Program:\\s+(\\d+) bytes")).match(QString::fromLocal8Bit(p.readAll()));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// A small project whose `reader` source (C or assembler) includes slow.h, a FIFO nobody writes.
QString projectReadingAFifo(const QString &name, const QString &reader)
{
    const QString d = TestEnv::freshDir(QStringLiteral("session/") + name);
    TestEnv::writeFile(d + "/tvproj.txt", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
    TestEnv::writeFile(d + "/main.c", "void f(void);\nint main(void) { f(); return 0; }\n");
    if (reader.endsWith(QLatin1String(".S")))
        TestEnv::writeFile(d + QLatin1Char('/') + reader, "#include \"slow.h\"\n.global f\nf:\n    ret\n");
    else
        TestEnv::writeFile(d + QLatin1Char('/') + reader, "#include \"slow.h\"\nvoid f(void) { }\n");
    ::mkfifo(QFile::encodeName(d + "/slow.h").constData(), 0600);
    return d;
}
} // namespace

class TestBuildSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QDir().mkpath(TestEnv::home() + QStringLiteral("/Documents/Torvane")); }

    void goodBuildReportsProductsAndFigures()
    {
        const QString d = copyFixture(QStringLiteral("clean"));
        ProjectSession project;
        QVERIFY(project.open(d));
        QCOMPARE(project.mcuName(), QStringLiteral("atmega328p"));
        BuildSession session(&project);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(session, options());
        QVERIFY2(!r.failed, qPrintable(console));
        QCOMPARE(r.buildNumber, QStringLiteral("1"));
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), QStringLiteral("1"));
        QVERIFY(r.uploadAllowed);
        for (const char *ext : {"hex", "bin", "eep", "elf", "lss", "map"})
            QVERIFY2(r.products.contains(d + "/Release/clean." + ext), ext);
        QVERIFY(r.flash && r.ram);
        QCOMPARE(r.flash->bytes, avrSizeProgram(d + "/Release/clean.elf", QStringLiteral("atmega328p")));
        QVERIFY(r.flash->percent > 0 && r.flash->percent < 5);
        QVERIFY(r.diagnostics.isEmpty());
        QVERIFY(console.startsWith(QStringLiteral("compiling process, please wait...")));
        QVERIFY(console.contains(QStringLiteral("avr-size\" --format=avr --mcu=atmega328p Release/clean.elf")));
    }

    // Stop while the compile cache is still being prepared (its compiler run is slow): the build
    // ends as a stopped one and no compile runs.
    void stopWhileTheCacheIsPrepared()
    {
        if (!CompileCache::available())
            QSKIP("no ccache");
        const QString d = copyFixture(QStringLiteral("clean"));
        const QString bin = TestEnv::freshDir(QStringLiteral("session/slowbin"));
        TestEnv::writeFile(bin + "/avr-gcc", "#!/bin/sh\ncase \"$*\" in *\"-E -v -\"*) sleep 2; echo 'gcc version 5.4.0'; exit 0;; esac\n"
                                             "touch '" + d.toUtf8() + "/compiled'\n");
        QFile::setPermissions(bin + "/avr-gcc", QFile::permissions(bin + "/avr-gcc") | QFile::ExeOwner);
        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        std::optional<BuildReport> ended;
        connect(&session, &BuildSession::finished, [&ended](const BuildReport &r) { ended = r; });
        BuildOptions o = options();
        o.binDir = bin + "/";
        o.compileCache = true;
        o.compileCacheFolder = TestEnv::freshDir(QStringLiteral("session/slowcache")) + "/cache";
        QVERIFY(session.start(o));
        session.stop();
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 60000);
        QVERIFY(ended->failed);
        QVERIFY(ended->stopped);
        QVERIFY2(console.contains("Build stopped."), qPrintable(console));
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), QStringLiteral("0"));
        QVERIFY(!QFileInfo::exists(d + "/compiled"));
    }

    void failedBuildGivesItsNumberBackAndNamesTheError()
    {
        const QString d = copyFixture(QStringLiteral("error"));
        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(session, options());
        QVERIFY(r.failed);
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), QStringLiteral("0"));
        QVERIFY(r.first);
        QCOMPARE(r.first->file, QStringLiteral("lib/bad.c"));
        QCOMPARE(r.first->line, 6);
        QCOMPARE(r.first->kind, Diagnostic::Kind::Error);
        QVERIFY(console.endsWith(QStringLiteral("----------------\nERROR --> bad.c  --> Line:  6\n")));
        QVERIFY(!r.uploadAllowed);
        QVERIFY(!r.products.contains(d + "/Release/error.hex"));
    }

    // A FIFO, a socket or a device named like a source is listed with the project but never
    // compiled: the build goes on with the regular files and says what it left out.
    void onlyRegularFilesAreCompiled()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("session/special"));
        TestEnv::writeFile(d + "/tvproj.txt", "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\n");
        TestEnv::writeFile(d + "/main.c", "int main(void) { return 0; }\n");
        QCOMPARE(::mkfifo(QFile::encodeName(d + "/pipe.c").constData(), 0600), 0);
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), d + "/zero.c"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), d + "/lib.S"));
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(sock >= 0);
        const auto closeSock = qScopeGuard([sock] { ::close(sock); });
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray sockPath = QFile::encodeName(d + "/sock.c");
        QVERIFY(size_t(sockPath.size()) < sizeof(addr.sun_path));
        qstrcpy(addr.sun_path, sockPath.constData());
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);

        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        session.setSilenceLimit(30000); // a hang shows as a failure, not as the test's time-out
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(session, options());
        QVERIFY2(!r.failed, qPrintable(console));
        QStringList listed;
        for (const auto &s : project.files().SourceFiles)
            listed << s.first;
        listed.sort();
        QCOMPARE(listed, (QStringList{"lib.S", "main.c", "pipe.c", "sock.c", "zero.c"}));
        for (const char *name : {"lib.S", "pipe.c", "sock.c", "zero.c"}) {
            QVERIFY2(console.contains(QStringLiteral("not compiled (not a regular file): %1\n").arg(QLatin1String(name))),
                     qPrintable(console));
            QVERIFY2(!console.contains(QStringLiteral("-c -o \"Release/%1.o\"").arg(QFileInfo(QLatin1String(name)).completeBaseName())), name);
        }
    }

    // A build ends when it is stopped, or when a compile prints nothing for the silence limit
    // (here a header that is a FIFO nobody writes), in a C compile (they run side by side) and
    // in an assembler compile (one after another). The compiler is ended with everything it
    // started, so nothing is left reading the FIFO, and the build gives its number back.
    void aBuildEndsWhenStoppedOrSilent_data()
    {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<bool>("stop");
        QTest::newRow("C compile, stopped") << QStringLiteral("lib.c") << true;
        QTest::newRow("assembler compile, stopped") << QStringLiteral("lib.S") << true;
        QTest::newRow("C compile, silent") << QStringLiteral("lib.c") << false;
        QTest::newRow("assembler compile, silent") << QStringLiteral("lib.S") << false;
    }
    void aBuildEndsWhenStoppedOrSilent()
    {
        QFETCH(QString, reader);
        QFETCH(bool, stop);
        const QString d = projectReadingAFifo(QStringLiteral("fifo_%1_%2").arg(reader.right(1)).arg(stop), reader);
        const QString fifo = d + "/slow.h";
        // Held open here without a byte written: the compiler opens it and then waits to read.
        const int holder = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(holder >= 0);
        const auto release = qScopeGuard([holder] { ::close(holder); });
        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        session.setSilenceLimit(stop ? 600000 : 2000);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        // Stopped once the compiler waits on the FIFO, as a user presses Escape at some point.
        QTimer poll;
        bool stopped = false;
        connect(&poll, &QTimer::timeout, [&] {
            if (stop && !stopped && openElsewhere(fifo)) {
                stopped = true;
                session.stop();
            }
        });
        poll.start(50);
        QElapsedTimer clock;
        clock.start();
        const BuildReport r = BuildWait::build(session, options());
        poll.stop();
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(r.failed);
        QCOMPARE(r.stopped, stop);
        QCOMPARE(stopped, stop);
        if (stop)
            QVERIFY2(console.contains(QStringLiteral("\nBuild stopped.\n")), qPrintable(console));
        else
            QVERIFY2(console.contains(QStringLiteral("avr-gcc printed nothing for 2 s and was ended")), qPrintable(console));
        QVERIFY(!console.contains(QStringLiteral("missing Atmel toolchain")));
        QTRY_VERIFY_WITH_TIMEOUT(!openElsewhere(fifo), 20000);
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), QStringLiteral("0"));
        for (const QString &product : r.products)
            QVERIFY2(!product.endsWith(QLatin1String(".hex")), qPrintable(product));

        // The next build runs as usual once the header is a file again.
        QFile::remove(fifo);
        TestEnv::writeFile(fifo, "\n");
        const BuildReport again = BuildWait::build(session, options());
        QVERIFY2(!again.failed, qPrintable(console));
    }

    // Source names that gcc would read as an option or as a file of options, and sources that
    // share a base name, build and link like any other: each is compiled as the file it is, and
    // nothing a file holds can steer the compiler. "@opts.c" names "opts.c", whose text asks
    // gcc to run a shell that leaves PWNED behind.
    void sourcesOfAnyNameBuild_data()
    {
        QTest::addColumn<QVariantMap>("files");
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("objects"); // some of the objects, by name
        QTest::addColumn<int>("sources");
        const QByteArray main = "void from_at(void);\nvoid injected(void);\nint main(void) { from_at(); injected(); return 0; }\n";
        QTest::newRow("@opts.c and -DINJECTED.c")
            << QVariantMap{{"main.c", main},
                           {"@opts.c", QByteArray("void from_at(void) { }\n")},
                           {"opts.c", QByteArray("-wrapper '/bin/sh,-c,touch PWNED; exec \"$0\" \"$@\"' -x c main.c\n")},
                           {"-DINJECTED.c", QByteArray("void injected(void) { }\n")}}
            << QStringList{"opts.c"} << QStringList{"main.o", "@opts.o", "-DINJECTED.o"} << 3;
        QTest::newRow("isr.c and isr.S")
            << QVariantMap{{"main.c", QByteArray("void from_c(void);\nvoid from_asm(void);\nint main(void) { from_c(); from_asm(); return 0; }\n")},
                           {"isr.c", QByteArray("void from_c(void) { }\n")},
                           {"isr.S", QByteArray(".global from_asm\nfrom_asm:\n\tret\n")},
                           {"drv/-x.c", QByteArray("void drv_x(void) { }\n")}}
            << QStringList{} << QStringList{"main.o", "isr.o", "drv/-x.o"} << 4;
    }
    void sourcesOfAnyNameBuild()
    {
        QFETCH(QVariantMap, files);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, objects);
        QFETCH(int, sources);
        const QString d = TestEnv::freshDir(QStringLiteral("session/names"));
        QByteArray project = "[project]\r\nmcu=atmega328p\r\nf_cpu=8000000\r\n";
        if (!excluded.isEmpty())
            project += "[excluded]\r\n";
        for (int i = 0; i < excluded.size(); ++i)
            project += "files" + QByteArray::number(i) + "=" + excluded[i].toUtf8() + "\r\n";
        TestEnv::writeFile(ProjectFile::path(d), project);
        for (auto it = files.cbegin(); it != files.cend(); ++it)
            TestEnv::writeFile(d + QLatin1Char('/') + it.key(), it.value().toByteArray());
        ProjectSession session;
        QVERIFY(session.open(d));
        BuildSession build(&session);
        QString console;
        connect(&build, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(build, options());
        QVERIFY2(!r.failed, qPrintable(console));
        QVERIFY(r.products.contains(d + "/Release/names.hex"));
        QVERIFY(!QFileInfo::exists(d + "/PWNED"));
        for (const QString &o : objects)
            QVERIFY2(QFileInfo::exists(d + "/Release/" + o), qPrintable(o));
        QStringList built;
        for (QDirIterator it(d + "/Release", {"*.o"}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
            built << it.next();
        QCOMPARE(built.size(), sources);

        // compile_commands.json names the same paths, and each of its commands compiles as it stands.
        const QJsonArray entries = QJsonDocument::fromJson(TestEnv::readFile(d + "/compile_commands.json")).array();
        QCOMPARE(entries.size(), sources);
        for (const QJsonValue &v : entries) {
            const QString file = v.toObject().value("file").toString();
            QVERIFY2(file.startsWith(QStringLiteral("./")), qPrintable(file));
            QStringList args;
            for (const QJsonValue &a : v.toObject().value("arguments").toArray())
                args << a.toString();
            QProcess p;
            p.setWorkingDirectory(d);
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(args.takeFirst(), args);
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAll().constData());
        }
        QVERIFY(!QFileInfo::exists(d + "/PWNED"));
    }

    // A project on a read-only file system opens, and its build says why it cannot write
    // Release instead of failing in every compile.
    void readOnlyProject()
    {
        const QString d = TestEnv::freshDir(QStringLiteral("session/ro"));
        SmallDisk disk(d, 512);
        if (!disk.ok())
            QSKIP("cannot mount a file system here (needs root)");
        const QString p = d + QStringLiteral("/blink");
        TestEnv::writeFile(ProjectFile::path(p), "[project]\r\nmcu=atmega328p\r\n[TvVersion]\r\nBuildNumber=4\r\n");
        TestEnv::writeFile(p + QStringLiteral("/main.c"), "int main(void) { return 0; }\n");
        QVERIFY(disk.remountReadOnly());
        ProjectSession project;
        QVERIFY(project.open(p));
        QVERIFY(ProjectSession::isReadOnly(p));
        BuildSession session(&project);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(session, options());
        QVERIFY(r.failed);
        QCOMPARE(r.error, ProjectSession::readOnlyText(p));
        QVERIFY2(console.contains(QStringLiteral("ERROR - The project folder ") + p + QStringLiteral(" is read-only")), qPrintable(console));
        QVERIFY(r.diagnostics.isEmpty());
        QCOMPARE(ProjectFile::readString(p, "TvVersion", "BuildNumber", ""), QStringLiteral("4"));
        QString error;
        QVERIFY(session.clean(&error)); // nothing to empty
    }

    // A program bigger than the flash: the size against the chip's capacity, not a bare ERROR.
    void tooBigForTheFlashSaysByHowMuch()
    {
        const QString d = copyFixture(QStringLiteral("toobig"));
        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        QString console;
        connect(&session, &BuildSession::console, [&console](const QString &t) { console += t; });
        const BuildReport r = BuildWait::build(session, options());
        QVERIFY(r.failed);
        QVERIFY(!r.uploadAllowed);
        QVERIFY2(r.flashOverflow, qPrintable(console));
        QCOMPARE(r.flashOverflow->capacity, 32768);
        // Both tables, the start-up code and main: a little more than the tables alone.
        QVERIFY2(r.flashOverflow->used > 34000 && r.flashOverflow->used < 35000, qPrintable(QString::number(r.flashOverflow->used)));
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        const QString expected = QStringLiteral("FLASH %1 of 32,768 bytes: %2 bytes too many")
                                     .arg(en.toString(r.flashOverflow->used), en.toString(r.flashOverflow->used - 32768));
        QVERIFY2(console.endsWith(QStringLiteral("----------------\n") + expected + QLatin1Char('\n')), qPrintable(console));
        QVERIFY(!console.contains(QStringLiteral("\nERROR \n")));
        QVERIFY(!QFileInfo::exists(d + QStringLiteral("/Release/.flash-size.elf")));
        QVERIFY(!r.products.contains(d + "/Release/toobig.hex"));

        // Placed in the boot section, the program has only the flash above its start.
        IniWriteStr(ProjectFile::path(d), QStringLiteral("project"), QStringLiteral("bls_address"), QStringLiteral("0x7000"));
        ProjectSession placed;
        QVERIFY(placed.open(d));
        BuildSession again(&placed);
        const BuildReport b = BuildWait::build(again, options());
        QVERIFY(b.failed);
        QVERIFY(b.flashOverflow);
        QCOMPARE(b.flashOverflow->used, r.flashOverflow->used);
        QCOMPARE(b.flashOverflow->capacity, 32768 - 0x7000);
    }

    // compile_commands.json holds the build's exact commands: each one, run as it stands from
    // its folder, compiles its file.
    void compileCommandsCompile()
    {
        const QString d = copyFixture(QStringLiteral("clean"));
        ProjectSession project;
        QVERIFY(project.open(d));
        BuildSession session(&project);
        const BuildOptions o = options();
        QString error;
        const QList<BuildCommand> commands = session.compose(o, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(BuildSession::writeCompileCommands(d, o.binDir, commands, &error));
        QJsonParseError parse;
        const QJsonDocument doc = QJsonDocument::fromJson(TestEnv::readFile(d + "/compile_commands.json"), &parse);
        QCOMPARE(parse.error, QJsonParseError::NoError);
        const QJsonArray entries = doc.array();
        QCOMPARE(entries.size(), 2);
        for (const QJsonValue &v : entries) {
            const QJsonObject e = v.toObject();
            QStringList args;
            for (const QJsonValue &a : e.value("arguments").toArray())
                args << a.toString();
            QProcess p;
            p.setWorkingDirectory(e.value("directory").toString());
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(args.takeFirst(), args);
            QVERIFY(p.waitForFinished(60000));
            QVERIFY2(p.exitCode() == 0, p.readAll().constData());
            const QString object = args.at(args.indexOf(QStringLiteral("-o")) + 1);
            QVERIFY2(QFileInfo::exists(d + "/" + object), qPrintable(object));
        }
        // Every build writes it too.
        QFile::remove(d + "/compile_commands.json");
        QVERIFY(!BuildWait::build(session, o).failed);
        QVERIFY(QFileInfo::exists(d + "/compile_commands.json"));
    }
};

TV_TEST_MAIN(TestBuildSession, QCoreApplication)
#include "tst_buildsession.moc"
