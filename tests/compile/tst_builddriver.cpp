// The build driver with real avr-gcc and with stand-in tools that print what a fault needs:
// how many compiles run at once, long output with characters cut by chunk ends.
#include "BuildCommands.h"
#include "BuildDriver.h"
#include "BuildWait.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>
#include <QTimer>
#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <optional>

namespace {
// A stand-in for a toolchain program: a shell script named `tool` in `binDir`.
void fakeTool(const QString &binDir, const QString &tool, const QByteArray &script)
{
    const QString path = binDir + tool;
    TestEnv::writeFile(path, "#!/bin/sh\n" + script);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

BuildCommand command(const QString &tool, const QString &arg, bool parallel)
{
    BuildCommand c;
    c.tool = tool;
    c.args = {arg};
    c.echo = tool + QStringLiteral("\" ") + arg;
    c.parallel = parallel;
    return c;
}

} // namespace

class TestBuildDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void compilesRunAtMostCoresAtOnce()
    {
        const QString dir = TestEnv::freshDir("cores");
        const QString bin = dir + "/bin/";
        QDir().mkpath(dir + "/running");
        // Each compile counts the compiles alive beside it (itself included) while it runs.
        fakeTool(bin, "avr-gcc", "touch '" + dir.toUtf8() + "/running/'$$\n"
                                 "ls '" + dir.toUtf8() + "/running' | wc -l >> '" + dir.toUtf8() + "/counts'\n"
                                 "sleep 0.3\nrm '" + dir.toUtf8() + "/running/'$$\necho \"compiled $1\"\n");
        const int limit = std::max(1, QThread::idealThreadCount());
        QList<BuildCommand> commands;
        for (int i = 0; i < 3 * limit + 1; ++i)
            commands << command("avr-gcc", QStringLiteral("unit%1.c").arg(i), true);
        BuildDriver driver;
        QString console;
        connect(&driver, &BuildDriver::console, this, [&console](const QString &t) { console += t; });
        int lastProgress = -1;
        connect(&driver, &BuildDriver::progress, this, [&lastProgress](int position, int) { lastProgress = position; });
        const BuildDriver::Result r = BuildWait::run(driver, commands, bin, dir, false);
        QVERIFY(!r.failed);
        QCOMPARE(r.compiles, int(commands.size()));
        QCOMPARE(lastProgress, int(commands.size()));
        QStringList counts = QString::fromUtf8(TestEnv::readFile(dir + "/counts")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(counts.size(), commands.size());
        int most = 0;
        for (const QString &c : counts)
            most = std::max(most, c.trimmed().toInt());
        QVERIFY2(most <= limit, qPrintable(QStringLiteral("%1 compiles at once on %2 cores").arg(most).arg(limit)));
        // Every report whole: its echo, an empty line, its output, an empty line.
        for (const BuildCommand &c : commands)
            QCOMPARE(console.count("\"" + bin + c.echo + "\"\n\ncompiled " + c.args.first() + "\n\n"), 1);
    }

    void longOutputKeepsEveryCharacter_data()
    {
        QTest::addColumn<bool>("parallel");
        QTest::addColumn<bool>("listing");
        QTest::newRow("compile thread") << true << false;
        QTest::newRow("sequential step") << false << false;
        QTest::newRow("listing: messages beside the output file") << false << true;
    }
    void longOutputKeepsEveryCharacter()
    {
        QFETCH(bool, parallel);
        QFETCH(bool, listing);
        const QString dir = TestEnv::freshDir("long");
        const QString bin = dir + "/bin/";
        // One write of about 9 kB on standard error: the first chunk ends inside the "ż" that
        // follows 2399 bytes, and 200 lines follow.
        fakeTool(bin, "avr-objdump", "nl='\n'\ns=\"$(printf '%2399s' '' | tr ' ' a)ż$nl\"\n"
                                     "i=0\nwhile [ $i -lt 200 ]; do s=\"${s}line $i: zażółć € 😀$nl\"; i=$((i+1)); done\n"
                                     "printf '%s' \"$s\" >&2\necho 'the listing'\n");
        BuildCommand c = command("avr-objdump", "x.elf", parallel);
        if (listing)
            c.stdoutFile = "Release/x.lss";
        QDir().mkpath(dir + "/Release");
        BuildDriver driver;
        QString console;
        connect(&driver, &BuildDriver::console, this, [&console](const QString &t) { console += t; });
        const BuildDriver::Result r = BuildWait::run(driver, {c}, bin, dir, false);
        QVERIFY(!r.failed);
        QVERIFY(console.contains(QString(2399, 'a') + QString::fromUtf8("ż\n")));
        for (int i = 0; i < 200; ++i)
            QVERIFY2(console.contains(QString::fromUtf8("line %1: zażółć € 😀\n").arg(i)), qPrintable(QString::number(i)));
        if (listing)
            QCOMPARE(TestEnv::readFile(dir + "/Release/x.lss"), QByteArray("the listing\n"));
        else
            QVERIFY(console.contains("the listing\n"));
    }

    void messagesComeFromToolsNotEchoes()
    {
        // Every echo holds "error" (a source named error_log.c); only main.c has an error.
        const QString dir = TestEnv::freshDir("Warnings_and_errors");
        TestEnv::writeFile(dir + "/error_log.c", "void error_log(void)\n{\n}\n");
        TestEnv::writeFile(dir + "/main.c", "void error_log(void);\nint main(void)\n{\n    return missing;\n}\n");
        QDir().mkpath(dir + "/Release");
        BuildInputs in;
        in.sourceFiles = {{"error_log.c", 0}, {"main.c", 0}};
        in.mcuName = "atmega328p";
        in.fCpu = "8000000";
        in.blsAddress = "0x0000";
        in.projectName = "Warnings_and_errors";
        QString error;
        const QList<BuildCommand> commands = BuildCommands::Compose(in, &error);
        QVERIFY2(!commands.isEmpty(), qPrintable(error));

        BuildDriver driver;
        BuildDriver::Result r = BuildWait::run(driver, commands, "/usr/bin/", dir, true);
        QVERIFY(r.failed);
        QVERIFY(r.errors);
        QVERIFY(!r.warnings);
        QVERIFY(!r.diagnostics.isEmpty());
        QCOMPARE(r.diagnostics.first().file, QStringLiteral("main.c"));
        QCOMPARE(r.diagnostics.first().line, 4);
        QCOMPARE(r.diagnostics.first().notes.size(), 1);
        QCOMPARE(driver.lastResult().diagnostics, r.diagnostics);

        // Mended, the same project builds: echoes full of both words decide nothing.
        TestEnv::writeFile(dir + "/main.c", "void error_log(void);\nint main(void)\n{\n    error_log();\n    return 0;\n}\n");
        r = BuildWait::run(driver, commands, "/usr/bin/", dir, true);
        QVERIFY(!r.failed);
        QVERIFY(!r.errors && !r.warnings);
        QVERIFY(r.diagnostics.isEmpty());
        QVERIFY(r.flash && r.flash->bytes > 0);
        QVERIFY(r.ram);
    }

    // start() returns at once and runs none of the caller's events; the reports and the end
    // arrive as the caller's own loop turns. A second start meanwhile is refused.
    void startReturnsAtOnce()
    {
        const QString dir = TestEnv::freshDir("async");
        const QString bin = dir + "/bin/";
        fakeTool(bin, "avr-gcc", "sleep 0.3\necho \"compiled $1\"\n");
        fakeTool(bin, "avr-size", "echo sized\n");
        const QList<BuildCommand> commands{command("avr-gcc", "a.c", true), command("avr-gcc", "b.c", true),
                                           command("avr-size", "x.elf", false)};
        BuildDriver driver;
        QString console;
        connect(&driver, &BuildDriver::console, this, [&console](const QString &t) { console += t; });
        std::optional<BuildDriver::Result> ended;
        connect(&driver, &BuildDriver::finished, this, [&ended](const BuildDriver::Result &result) { ended = result; });
        bool fired = false;
        QTimer::singleShot(0, this, [&fired] { fired = true; });
        QVERIFY(driver.start(commands, bin, dir, false));
        QVERIFY(!fired);
        QVERIFY(driver.running());
        QVERIFY(console.isEmpty());
        QVERIFY(!driver.start(commands, bin, dir, false));
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 60000);
        QVERIFY(fired);
        QVERIFY(!driver.running());
        QVERIFY2(!ended->failed, qPrintable(console));
        QCOMPARE(ended->compiles, 2);
        QVERIFY(console.contains("compiled a.c\n") && console.contains("compiled b.c\n"));
        QVERIFY(console.endsWith("avr-size\" x.elf\nsized\n"));
    }

    // The build's owner going away mid-build (the window closing as the application ends): the
    // compiles end with it and none starts afterwards.
    void deletedMidBuild()
    {
        const QString dir = TestEnv::freshDir("gone");
        const QString bin = dir + "/bin/";
        QDir().mkpath(dir + "/started");
        fakeTool(bin, "avr-gcc", "touch '" + dir.toUtf8() + "/started/'\"$1\"\nsleep 30\n");
        QList<BuildCommand> commands;
        for (int i = 0; i < 10; ++i)
            commands << command("avr-gcc", QStringLiteral("unit%1.c").arg(i), true);
        auto driver = std::make_unique<BuildDriver>();
        QVERIFY(driver->start(commands, bin, dir, false));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(dir + "/started").entryList(QDir::Files).isEmpty(), 30000);
        QElapsedTimer clock;
        clock.start();
        driver.reset();
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        const int started = int(QDir(dir + "/started").entryList(QDir::Files).size());
        QVERIFY(started <= BuildDriver::parallelLimit());
        QTest::qWait(500);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(int(QDir(dir + "/started").entryList(QDir::Files).size()), started);
    }

    // The application quitting in the middle of a build (the session ending): its loop ends, the
    // owner stops the build, which ends at once: no further compile starts, the running ones are
    // stopped, and no report arrives after the build has ended. Last of all: nothing runs an
    // event loop after the quit.
    void quittingStopsTheCompiles()
    {
        const QString dir = TestEnv::freshDir("quit");
        const QString bin = dir + "/bin/";
        QDir().mkpath(dir + "/started");
        QDir().mkpath(dir + "/done");
        fakeTool(bin, "avr-gcc", "touch '" + dir.toUtf8() + "/started/'\"$1\"\nsleep 1\ntouch '" + dir.toUtf8()
                                     + "/done/'\"$1\"\necho \"compiled $1\"\n");
        QList<BuildCommand> commands;
        for (int i = 0; i < 20; ++i)
            commands << command("avr-gcc", QStringLiteral("unit%1.c").arg(i), true);
        BuildDriver driver;
        int reports = 0;
        connect(&driver, &BuildDriver::console, this, [&reports](const QString &) { ++reports; });
        std::optional<BuildDriver::Result> ended;
        connect(&driver, &BuildDriver::finished, this, [&ended](const BuildDriver::Result &result) { ended = result; });
        QTimer::singleShot(1500, this, [] { QCoreApplication::exit(0); });
        QElapsedTimer clock;
        clock.start();
        QEventLoop application;
        QVERIFY(driver.start(commands, bin, dir, false));
        application.exec();
        QVERIFY(!ended);
        driver.stop();
        QTRY_VERIFY_WITH_TIMEOUT(ended.has_value(), 5000);
        const BuildDriver::Result r = *ended;
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(r.failed);
        const int reportsAtReturn = reports;
        QVERIFY(reportsAtReturn < int(commands.size()));
        const int started = int(QDir(dir + "/started").entryList(QDir::Files).size());
        QVERIFY2(started < int(commands.size()), qPrintable(QString::number(started)));
        QTest::qWait(1500);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(reports, reportsAtReturn);
        QCOMPARE(int(QDir(dir + "/started").entryList(QDir::Files).size()), started);
    }
};

TV_TEST_MAIN(TestBuildDriver, QCoreApplication)
#include "tst_builddriver.moc"
