// torvane-cli build against the window's F7 on the same fixture projects: the same products,
// the same outcome and the same console text.
#include "CompileCache.h"
#include "IniFile.h"
#include "ScriptedPrompts.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>

namespace {
// Copies every file under FIXTURES/name into where/name and keeps each file's path relative to the
// fixture, so FIXTURES/error/lib/bad.c becomes where/error/lib/bad.c. Only files are walked
// (QDir::Files), so an empty subfolder of a fixture is not reproduced. Copying one fixture under
// two different `where` folders gives two independent trees of the same project, so one build's
// products and build number cannot leak into the other.
QString copyFixture(const QString &name, const QString &where)
{
    const QString target = TestEnv::freshDir(where + QLatin1Char('/') + name);
    const QString source = QStringLiteral(FIXTURES "/") + name;
    const QDir src(source);
    for (QDirIterator it(source, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        TestEnv::writeFile(target + QLatin1Char('/') + src.relativeFilePath(file), TestEnv::readFile(file));
    }
    return target;
}

// Lists each file below project/Release by its path relative to Release, sorted, so two builds'
// products compare as lists of names. Contents are not compared, and a missing Release folder
// gives an empty list.
QStringList releaseFiles(const QString &project)
{
    QStringList out;
    const QDir release(project + QStringLiteral("/Release"));
    for (QDirIterator it(release.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        out << release.relativeFilePath(it.next());
    // QDirIterator's order depends on the file system, so the list is sorted before two listings
    // are compared.
    out.sort();
    return out;
}

// Every path below the folder, for "nothing was written there".
QStringList listing(const QString &folder)
{
    QStringList l;
    // AllEntries with Hidden also lists directories and dot-files, so creating an empty Release
    // folder or a hidden file counts as a change; NoDotAndDotDot keeps "." and ".." out.
    for (QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        l << it.next();
    l.sort();
    return l;
}

// Console lines in a stable order: the compiles report as they finish, which varies.
QStringList sortedLines(const QString &text)
{
    // SkipEmptyParts drops blank lines and the empty piece after a trailing newline. After
    // sorting, two consoles compare as the same lines with the same multiplicity, whatever their
    // order.
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}
} // namespace

// Runs the TORVANE_CLI executable as a separate QProcess on copied fixture projects and, where a
// behaviour is shared, compares it with the main window started in-process through WindowFixture.
class TestCli : public QObject
{
    Q_OBJECT
    ScriptedPrompts prompts;

private Q_SLOTS:
    // Makes sure the data folder exists before any test, because later tests write torvane.ini, an
    // AVR Toolchain folder and avrdude/avrdude_tv below it.
    void initTestCase() { QDir().mkpath(WindowFixture::dataDir()); }

    // One row per fixture project. Each row is built once by the window and once by the command
    // line, and both outcomes must match.
    void buildAsF7_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *f : {"clean", "error", "errorlog", "warning", "asm", "bls", "float", "noc", "names", "unknownchip"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void buildAsF7()
    {
        QFETCH(QString, fixture);
        // Two separate copies of the fixture, so that neither build sees the other's Release
        // folder or build number.
        const QString byWindow = copyFixture(fixture, QStringLiteral("window"));
        const QString byCli = copyFixture(fixture, QStringLiteral("cli"));

        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(byWindow);
        w->actBuild->trigger();
        // buildEnded must succeed before the failure flag and the console text are read.
        QVERIFY(WindowFixture::buildEnded(w.get()));
        const bool windowFailed = w->Build->failed();
        const QString windowConsole = w->Console->mConsole->toPlainText();
        // Closes the window before the command line starts, so the two builds never run at the
        // same time.
        w.reset();

        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), byCli});
        // A build that takes longer than 120 s makes waitForFinished return false and fails the
        // row.
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The command line must exit with 1 when the window's build failed and with 0 when it did
        // not.
        QCOMPARE(p.exitCode(), windowFailed ? 1 : 0);
        QCOMPARE(releaseFiles(byCli), releaseFiles(byWindow));
        // Both copies start from the same fixture project file, so an equal BuildNumber means both
        // builds advanced it alike, or left it alone alike.
        QCOMPARE(ProjectFile::readString(byCli, "TvVersion", "BuildNumber", ""),
                 ProjectFile::readString(byWindow, "TvVersion", "BuildNumber", ""));
        // The same console text; the command line adds the memory figures at its end.
        // The compile cache's count differs (the second build reuses what the first compiled);
        // both builds said it, or neither.
        QStringList cliLines = sortedLines(out);
        QStringList windowLines = sortedLines(windowConsole);
        // Checked on the unsorted output: the Compiler line must be the very first thing the
        // command line prints.
        QVERIFY(out.startsWith(QStringLiteral("Compiler: ")));
        auto isCacheLine = [](const QString &l) { return l.startsWith(QLatin1String("Compile cache: ")); };
        // The cache lines say different counts: the window's build compiled first and the command
        // line's build reuses it. Only their number is compared, so both consoles carry one such
        // line, or neither does.
        QCOMPARE(std::count_if(cliLines.begin(), cliLines.end(), isCacheLine),
                 std::count_if(windowLines.begin(), windowLines.end(), isCacheLine));
        windowLines.removeIf(isCacheLine);
        // Drops the lines only the command line prints: FLASH:, RAM: with three spaces, Compiler:,
        // and the cache line. If the window console held such a line, it would stay in windowLines
        // and the comparison would fail.
        cliLines.removeIf([&isCacheLine](const QString &l) {
            return l.startsWith(QLatin1String("FLASH: ")) || l.startsWith(QLatin1String("RAM:   ")) || l.startsWith(QLatin1String("Compiler: "))
                   || isCacheLine(l);
        });
        // Both lists are sorted, so this checks the same lines with the same number of repeats,
        // not their order.
        QCOMPARE(cliLines, windowLines);
    }

    // Checks the --json result of a failed build and of a program too big for the flash, then the
    // exit codes and output of --help and of an unknown command.
    void jsonReportAndHelp()
    {
        const QString d = copyFixture(QStringLiteral("error"), QStringLiteral("json"));
        QProcess p;
        // --json is given before the command name.
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--json"), QStringLiteral("build"), d});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 1);
        // The whole of stdout must parse as a single JSON object; anything else gives an empty
        // object and the checks below fail.
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(o.value("failed").toBool(), true);
        // The first diagnostic names the file relative to the project folder, lib/bad.c, and not
        // as an absolute path.
        const QJsonObject first = o.value("diagnostics").toArray().first().toObject();
        QCOMPARE(first.value("file").toString(), QStringLiteral("lib/bad.c"));
        QCOMPARE(first.value("line").toInt(), 6);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("error"));
        // A compile error produces no flashOverflow key at all, not an empty one.
        QVERIFY(!o.contains("flashOverflow"));

        // A program bigger than the flash: the figures the console line is made of.
        const QString big = copyFixture(QStringLiteral("toobig"), QStringLiteral("json"));
        QProcess b;
        b.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--json"), QStringLiteral("build"), big});
        QVERIFY(b.waitForFinished(120000));
        QCOMPARE(b.exitCode(), 1);
        const QJsonObject over = QJsonDocument::fromJson(b.readAllStandardOutput()).object().value("flashOverflow").toObject();
        // The figures must be consistent: if used were 34500, excess must be 34500 - 32768 = 1732.
        // The used value is printed whenever the check fails.
        QCOMPARE(over.value("capacity").toInt(), 32768);
        QVERIFY2(over.value("used").toInt() > 34000, qPrintable(QString::number(over.value("used").toInt())));
        QCOMPARE(over.value("excess").toInt(), over.value("used").toInt() - 32768);

        QProcess help;
        help.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--help")});
        // Only 10 s, since --help builds nothing.
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().contains("compile-commands"));
        QProcess wrong;
        wrong.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("frobnicate")});
        QVERIFY(wrong.waitForFinished(10000));
        QCOMPARE(wrong.exitCode(), 1);
        // An unknown command is reported on stderr and ends with exit code 1.
        QVERIFY(wrong.readAllStandardError().contains("unknown command"));
    }

    // The programmer rows: avrdude's own failure is the command's failure, with the
    // description a user acts on; nothing pretends to have written.
    void programmersAndPorts_data()
    {
        // args hold no project; the test appends the project folder as the last argument. `said`
        // is searched for as a substring of stdout and stderr together.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("USBasp upload without a USBasp") << QStringList{"upload", "--programmer", "ZRB-USBASP"} << 1
                                                       << QByteArray("Error: Could not find USBasp!");
        QTest::newRow("unknown programmer") << QStringList{"upload", "--programmer", "STK500"} << 1 << QByteArray("no programmer");
        QTest::newRow("the simulator writes no chip") << QStringList{"upload", "--programmer", "Simulator"} << 1
                                                      << QByteArray("run --sim");
        // The only row that expects the whole message, including the program prefix and the
        // trailing newline.
        QTest::newRow("the WiFi module is chosen in the window") << QStringList{"check", "--programmer", "TvBoot WiFi"} << 1
                                                                 << QByteArray("torvane-cli: \"TvBoot WiFi\" needs a WiFi module chosen in the window's module search\n");
        QTest::newRow("speed row that is not a number") << QStringList{"check", "--programmer", "ZRB-FT232R", "--speed", "x"} << 1
                                                        << QByteArray("--speed");
        // An empty QByteArray is found in any output, so this row checks only exit code 0 and the
        // absence of "Upload done".
        QTest::newRow("ports") << QStringList{"ports"} << 0 << QByteArray();
    }
    void programmersAndPorts()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, said);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("prog"));
        QProcess build;
        // Builds first so that Release holds an image, making each row's failure come from the
        // programmer and not from a missing product. The build's exit code is not checked.
        build.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), d});
        QVERIFY(build.waitForFinished(120000));
        QProcess p;
        // `args << d` appends the project folder to the fetched copy, so even "ports" receives it.
        p.start(QStringLiteral(TORVANE_CLI), args << d);
        QVERIFY(p.waitForFinished(120000));
        // stdout and stderr are joined, so the expected text may appear on either stream.
        const QByteArray all = p.readAllStandardOutput() + p.readAllStandardError();
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(all.contains(said), all.constData());
        // No row, not even the ones that exit with 0, may claim that an upload finished.
        QVERIFY(!all.contains("Upload done"));
    }

    // A folder without a project file is no project: the commands that would write into it or
    // read its products refuse it and leave it as it was; --create makes it one on purpose.
    void notAProject_data()
    {
        // Each row is run without a project argument, in a folder that holds a source file but no
        // project file.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("build") << QStringList{"build"};
        QTest::newRow("clean") << QStringList{"clean"};
        QTest::newRow("compile-commands") << QStringList{"compile-commands"};
        // /dev/null as the port, so this row would reach no real device.
        QTest::newRow("bootloader upload of the project's image") << QStringList{"upload", "--port", "/dev/null"};
        QTest::newRow("USBasp upload of the project's image") << QStringList{"upload", "--programmer", "ZRB-USBASP"};
        QTest::newRow("--json build") << QStringList{"--json", "build"};
    }
    void notAProject()
    {
        QFETCH(QStringList, args);
        // A folder with a main.c but no tvproj.txt, so the only thing missing is the project file.
        const QString d = TestEnv::freshDir(QStringLiteral("plain/folder"));
        TestEnv::writeFile(d + "/main.c", "int main(void) { return 0; }\n");
        const QStringList before = listing(d);
        QProcess p;
        // No PROJECT argument is passed, so the command line takes the working directory.
        p.setWorkingDirectory(d); // the current folder when no PROJECT is given
        p.start(QStringLiteral(TORVANE_CLI), args);
        QVERIFY(p.waitForFinished(60000));
        const QByteArray said = p.readAllStandardError();
        QCOMPARE(p.exitCode(), 1);
        // The message names the folder's own path, so the path is built from d and not written as
        // a constant.
        QVERIFY2(said.contains(d.toUtf8() + " is not a Torvane project (it holds no tvproj.txt)"), said.constData());
        // Nothing may be created, removed or renamed, not even an empty Release folder or a
        // compile_commands.json.
        QCOMPARE(listing(d), before);

        QProcess create;
        // With --create the same folder is accepted: a project file is written and the build runs.
        create.start(QStringLiteral(TORVANE_CLI), {"build", "--create", d});
        QVERIFY(create.waitForFinished(120000));
        QCOMPARE(create.exitCode(), 0);
        QVERIFY(QFileInfo::exists(ProjectFile::path(d)));
        // The product is named after the folder's last path component: plain/folder gives
        // Release/folder.hex, just as the clean fixture gives clean.hex in the tests below.
        QVERIFY(QFileInfo::exists(d + "/Release/folder.hex"));
    }

    // A tvproj.txt of random bytes is not a project: every command refuses it before anything is
    // built, written or sent to a chip, and the file keeps its bytes and time stamp. With --json
    // the refusal is a result object on stdout like every other outcome.
    void foreignProjectFileIsRefused_data()
    {
        // The folder is appended as the last argument, so every row names it explicitly.
        QTest::addColumn<QStringList>("args");
        QTest::newRow("build") << QStringList{"build"};
        QTest::newRow("build --create") << QStringList{"build", "--create"};
        QTest::newRow("--json build") << QStringList{"--json", "build"};
        QTest::newRow("--json clean") << QStringList{"--json", "clean"};
        QTest::newRow("--json compile-commands") << QStringList{"--json", "compile-commands"};
        QTest::newRow("--json USBasp chip check") << QStringList{"--json", "check", "--programmer", "ZRB-USBASP"};
        QTest::newRow("--json bootloader upload") << QStringList{"--json", "upload", "--port", "/dev/null"};
    }
    void foreignProjectFileIsRefused()
    {
        QFETCH(QStringList, args);
        const QString d = TestEnv::freshDir(QStringLiteral("foreign/project"));
        TestEnv::writeFile(d + "/main.c", "int main(void) { return 0; }\n");
        // 1700 random bytes from TestEnv::randomBytes take the place of tvproj.txt.
        const QByteArray content = TestEnv::randomBytes(1700, 5);
        TestEnv::writeFile(ProjectFile::path(d), content);
        // The time stamp is set an hour back, so that any rewrite of the file, even with the same
        // bytes, would move it to now and fail the last check.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addSecs(-3600);
        {
            // The file is opened so its modification time can be set. The scope closes it before
            // the command line runs.
            QFile f(ProjectFile::path(d));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        }
        const QStringList before = listing(d);
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), args << d);
        QVERIFY(p.waitForFinished(60000));
        const QByteArray said = p.readAllStandardError();
        const QByteArray printed = p.readAllStandardOutput();
        const QString reason = ProjectFile::path(d) + QStringLiteral(" is not a Torvane project file");
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(said.contains(reason.toUtf8()), said.constData());
        // With --json, stdout must hold one parseable object whose error begins with the same
        // reason. toBool(true) defaults to true, so a missing "ok" key fails the check just as
        // "ok": true would.
        if (args.contains(QStringLiteral("--json"))) {
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(printed, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), printed.constData());
            QVERIFY(doc.object().value("error").toString().startsWith(reason));
            QCOMPARE(doc.object().value("ok").toBool(true), false);
        } else {
            // Without --json the refusal goes to stderr only, and stdout stays empty.
            QCOMPARE(printed, QByteArray());
        }
        QCOMPARE(listing(d), before);
        QCOMPARE(TestEnv::readFile(ProjectFile::path(d)), content);
        QCOMPARE(QFileInfo(ProjectFile::path(d)).lastModified().toUTC(), stamp);
    }

    // clean empties Release and builds nothing: no product, no new build number.
    void cleanBuildsNothing()
    {
        // A first build must succeed and leave products, otherwise emptying Release would prove
        // nothing.
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("cleaned"));
        QProcess build;
        build.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), d});
        QVERIFY(build.waitForFinished(120000));
        QCOMPARE(build.exitCode(), 0);
        QVERIFY(!releaseFiles(d).isEmpty());
        const QString number = ProjectFile::readString(d, "TvVersion", "BuildNumber", "");
        // The project file's bytes are kept so that clean can be shown not to rewrite it at all,
        // not merely to keep its build number.
        const QByteArray projectFile = TestEnv::readFile(ProjectFile::path(d));
        QProcess clean;
        clean.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("clean"), d});
        QVERIFY(clean.waitForFinished(60000));
        QCOMPARE(clean.exitCode(), 0);
        // The whole of stdout is exactly one line naming the emptied folder.
        QCOMPARE(clean.readAllStandardOutput(), "Emptied " + d.toUtf8() + "/Release\n");
        // Release is kept as a folder and has no entries left, not even hidden ones.
        QVERIFY(QFileInfo(d + "/Release").isDir());
        QCOMPARE(QDir(d + "/Release").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(ProjectFile::readString(d, "TvVersion", "BuildNumber", ""), number);
        QCOMPARE(TestEnv::readFile(ProjectFile::path(d)), projectFile);
    }

    // A second build takes its compiles from the cache and says so last, before the figures;
    // --no-cache and the setting turned off compile everything, and compile_commands.json names
    // the compiler, never the cache.
    void compileCacheAndNoCache()
    {
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("cache"));
        // Earlier builds of the same fixture filled the cache: those objects would be reused.
        QDir(CompileCache::defaultFolder()).removeRecursively();
        QTest::qWait(1100); // ccache keeps nothing that read a header written in the same second
        // Runs "build", then any extra flags, then the project folder. Only stdout is returned;
        // the exit code is not checked here.
        auto run = [&d](const QStringList &extra) {
            QProcess p;
            p.start(QStringLiteral(TORVANE_CLI), QStringList{QStringLiteral("build")} + extra + QStringList{d});
            p.waitForFinished(120000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        // Drops the memory figures and returns the last line that remains. value(size - 1) gives
        // an empty string when no lines are left, instead of reading out of range.
        auto lastConsoleLine = [](const QString &out) {
            QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("FLASH: ")) || l.startsWith(QLatin1String("RAM:   ")); });
            return lines.value(lines.size() - 1);
        };
        // First build after the cache folder was removed: none of the fixture's two compiles can
        // be reused.
        QCOMPARE(lastConsoleLine(run({})), QStringLiteral("Compile cache: 0 of 2 compiles reused"));
        const QString warm = run({});
        // An unchanged second build reuses both compiles. The cache line stays last once the
        // figures are dropped, and the figures are still printed after it.
        QCOMPARE(lastConsoleLine(warm), QStringLiteral("Compile cache: 2 of 2 compiles reused"));
        QVERIFY(warm.contains(QLatin1String("FLASH: ")));
        // With --no-cache the output holds no cache line at all, not a "0 of 2" line.
        QVERIFY(!run({QStringLiteral("--no-cache")}).contains(QLatin1String("Compile cache")));

        QProcess json;
        json.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--json"), QStringLiteral("build"), d});
        QVERIFY(json.waitForFinished(120000));
        // A fourth build, this time with --json, reports the cache as an object. Both compiles
        // were built by the earlier runs, so both are reused.
        const QJsonObject cache = QJsonDocument::fromJson(json.readAllStandardOutput()).object().value("compileCache").toObject();
        QCOMPARE(cache.value("used").toBool(), true);
        QCOMPARE(cache.value("reused").toInt(), 2);
        // Both answered by Torvane's own lookup, without a ccache process.
        QCOMPARE(cache.value("direct").toInt(), 2);

        // The build writes compile_commands.json into the project folder, with one entry per
        // compile, two for this fixture.
        const QJsonArray commands = QJsonDocument::fromJson(TestEnv::readFile(d + "/compile_commands.json")).array();
        QCOMPARE(commands.size(), 2);
        for (const QJsonValue &c : commands)
            QVERIFY(c.toObject().value("arguments").toArray().first().toString().endsWith(QLatin1String("/avr-gcc")));

        const QString ini = WindowFixture::dataDir() + QStringLiteral("torvane.ini");
        // The setting is turned off in torvane.ini. The scope guard turns it back on when the test
        // leaves, even when a QVERIFY returns early.
        IniWriteBool(ini, "Project", "compile_cache", false);
        const auto restore = qScopeGuard([&ini] { IniWriteBool(ini, "Project", "compile_cache", true); });
        const QString off = run({});
        QVERIFY(off.contains(QLatin1String("FLASH: ")));
        // A build with the setting off still prints its figures but no cache line.
        QVERIFY(!off.contains(QLatin1String("Compile cache")));
    }

    // The window's "Compile cache" sits beside "Verify after upload", on by default; F7 ends its
    // console with the count, and a click turns the cache off for the next build and stores it.
    void windowCompileCacheItem()
    {
        // The cache folder is emptied and the test waits past the second boundary, as in the
        // command-line test, so the first build in the window starts cold.
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("windowcache"));
        QDir(CompileCache::defaultFolder()).removeRecursively();
        QTest::qWait(1100);
        auto w = WindowFixture::start();
        QVERIFY(w);
        // The settings menu is found as the parent of the "Verify after upload" action.
        const auto *settingsMenu = qobject_cast<QMenu *>(w->Prefs->mnuVerifyUpload->parent());
        QVERIFY(settingsMenu);
        const QList<QAction *> items = settingsMenu->actions();
        const int verify = int(items.indexOf(w->Prefs->mnuVerifyUpload));
        QVERIFY(verify >= 0);
        // "Compile cache" must be the very next action in that menu. value() returns null past the
        // end, which fails the comparison.
        QCOMPARE(items.value(verify + 1), w->Prefs->mnuCompileCache);
        QCOMPARE(w->Prefs->mnuCompileCache->text(), QStringLiteral("Compile cache"));
        QVERIFY(w->Prefs->mnuCompileCache->isChecked());
        w->OpenMainProject(d);
        // Two builds in the same window: the first must end its console with 0 reused, the second
        // with 2 of 2.
        for (const char *expected : {"Compile cache: 0 of 2 compiles reused", "Compile cache: 2 of 2 compiles reused"}) {
            w->actBuild->trigger();
            QVERIFY(WindowFixture::buildEnded(w.get()));
            QVERIFY(!w->Build->failed());
            QCOMPARE(w->Console->mConsole->toPlainText().trimmed().split(QLatin1Char('\n')).last(), QLatin1String(expected));
        }
        // One click unchecks the item and must store false. IniReadBool defaults to true, so a
        // missing key fails the check.
        w->Prefs->mnuCompileCache->trigger();
        QVERIFY(!IniReadBool(WindowFixture::dataDir() + "torvane.ini", "Project", "compile_cache", true));
        const auto restore = qScopeGuard([] { IniWriteBool(WindowFixture::dataDir() + "torvane.ini", "Project", "compile_cache", true); });
        w->actBuild->trigger();
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY(!w->Build->failed());
        // With the item off, the next build prints no cache line.
        QVERIFY(!w->Console->mConsole->toPlainText().contains(QLatin1String("Compile cache")));
    }

    // A USBasp is found on USB and an FT232R through its FTDI chip: a --port for either would be
    // ignored, so it is refused before anything runs.
    void portForUsbProgrammers_data()
    {
        // Each row pairs a programmer with the reason the refusal gives for ignoring --port.
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<QByteArray>("why");
        QTest::newRow("USBasp") << "ZRB-USBASP" << QByteArray(" (avrdude finds the USBasp on USB)\n");
        QTest::newRow("FT232R") << "ZRB-FT232R" << QByteArray(" (avrdude reaches it through its FTDI chip)\n");
    }
    void portForUsbProgrammers()
    {
        QFETCH(QString, programmer);
        QFETCH(QByteArray, why);
        for (const char *command : {"upload", "check"}) {
            QProcess p;
            // No project folder is passed: --port is refused before any project is looked up, for
            // both upload and check.
            p.start(QStringLiteral(TORVANE_CLI), {command, "--programmer", programmer, "--port", "/dev/ttyUSB0"});
            QVERIFY(p.waitForFinished(60000));
            QCOMPARE(p.exitCode(), 1);
            const QByteArray said = p.readAllStandardError();
            // The message must begin with the program prefix, then the programmer's name as given,
            // then the reason, including its final newline.
            QVERIFY2(said.startsWith("torvane-cli: --port does not apply to " + programmer.toUtf8() + why), said.constData());
            // A refusal prints nothing to stdout.
            QVERIFY(p.readAllStandardOutput().isEmpty());
        }
    }

    // The command line builds with the compiler the window chooses: with the Tiny10 choice
    // stored (its default) but no Tiny10 toolchain installed, that is the data folder's
    // standard toolchain, not the first avr-gcc in PATH; and it says which one it took.
    void compilerAsTheWindowChooses()
    {
        // Builds a toolchain folder in the data folder, with symlinks to the avr tools found on
        // PATH.
        const QString bin = WindowFixture::dataDir() + "AVR Toolchain/bin";
        QDir().mkpath(bin);
        // The toolchain is removed when the test leaves, so later tests in this run do not see it.
        const auto removeToolchain = qScopeGuard([&] { QDir(WindowFixture::dataDir() + "AVR Toolchain").removeRecursively(); });
        for (const char *tool : {"avr-gcc", "avr-objdump", "avr-objcopy", "avr-size"})
            QVERIFY(QFile::link(QStandardPaths::findExecutable(tool), bin + "/" + tool));
        QString windowBin;
        {
            // The window is started in an inner scope so that it is closed before the command line
            // runs; only the bin folder it chose is kept.
            auto w = WindowFixture::start();
            QVERIFY(w);
            windowBin = w->Toolchain.AvrGccBinDir;
        }
        // cleanPath normalises any doubled or trailing separators before the window's choice is
        // compared with the folder made above.
        QCOMPARE(QDir::cleanPath(windowBin), bin);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("compiler"));
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), d});
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        // The first line names the chosen compiler by its full path, then its gcc version. Up to
        // 200 characters of output are shown when the check fails.
        QVERIFY2(out.startsWith("Compiler: " + bin + "/avr-gcc (gcc version "), qPrintable(out.left(200)));
        QCOMPARE(p.exitCode(), 0);
        QProcess json;
        json.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--json"), QStringLiteral("build"), d});
        QVERIFY(json.waitForFinished(120000));
        // In JSON the compiler is the bare path, without the version text.
        QCOMPARE(QJsonDocument::fromJson(json.readAllStandardOutput()).object().value("compiler").toString(), bin + "/avr-gcc");
    }

    // avrdude's output arrives in reads cut anywhere: the command line prints whole lines, the
    // progress only going up, and no "0 %" after a failure.
    void avrdudeOutputAsLines_data()
    {
        // Each row is a shell script that is run instead of avrdude and writes its output in
        // pieces with pauses in between.
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("lines"); // lines stdout must hold, whole
        QTest::addColumn<QByteArray>("progress"); // the end of stderr's progress line
        // The pieces break inside words, so the command line must join partial reads into whole
        // lines. It adds "Error: Could not find USBasp!" itself. The empty progress value means
        // stderr may hold no " %" at all.
        QTest::newRow("USBasp missing") << QByteArray("printf 'avrdude: AVR device init'\nsleep 0.3\nprintf 'ialized\\navrdude error: cannot find "
                                                      "USB de'\nsleep 0.3\nprintf 'vice with vid=0x16c0 pid=0x5dc product=USBasp\\n'\n"
                                                      "exit 1\n")
                                        << 1
                                        << QStringList{"avrdude: AVR device initialized",
                                                       "avrdude error: cannot find USB device with vid=0x16c0 pid=0x5dc product=USBasp",
                                                       "Error: Could not find USBasp!"}
                                        << QByteArray();
        // The bar is split across two writes, and printf's %% prints a single %, so the whole line
        // must end "| 100% 0.1s". On stderr the progress line must end with "100 %".
        QTest::newRow("a good write") << QByteArray("printf 'Writing | #########################'\nsleep 0.3\n"
                                                    "printf '######################### | 100%% 0.1s\\n\\navrdude done.  Thank you.\\n'\n")
                                      << 0
                                      << QStringList{"Writing | ################################################## | 100% 0.1s",
                                                     "avrdude done.  Thank you."}
                                      << QByteArray("100 %\n");
    }
    void avrdudeOutputAsLines()
    {
        QFETCH(QByteArray, script);
        QFETCH(int, exitCode);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, progress);
        // avrdude_tv in the data folder's avrdude folder is the launcher the command line runs, so
        // writing it there replaces avrdude for this test.
        const QString tool = WindowFixture::dataDir() + "avrdude/avrdude_tv";
        // The stand-in goes again afterwards: the next run unpacks the real launcher.
        const auto removeStandIn = qScopeGuard([&] { QFile::remove(tool); });
        // Any earlier launcher is removed before the script is written in its place.
        QFile::remove(tool);
        TestEnv::writeFile(tool, "#!/bin/sh\n" + script);
        // The owner execute bit is added so the script can be started.
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("lines"));
        // A one-line hex file is written as the product, so the upload has an image to send
        // without a build.
        TestEnv::writeFile(d + "/Release/clean.hex", ":00000001FF\n");
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {"upload", "--programmer", "ZRB-USBASP", d});
        QVERIFY(p.waitForFinished(60000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QByteArray err = p.readAllStandardError();
        QCOMPARE(p.exitCode(), exitCode);
        // stdout is cut at newlines, and each expected line must equal one whole piece.
        const QStringList printed = out.split('\n');
        for (const QString &l : lines)
            QVERIFY2(printed.contains(l), qPrintable(l + "\n---\n" + out));
        // After a failure no progress line may be reset to "0 %".
        QVERIFY2(!err.contains("\r0 %"), err.constData());
        QVERIFY2(progress.isEmpty() ? !err.contains(" %") : err.contains(progress), err.constData());
        // "Upload done" must appear exactly when the upload exits with 0.
        QCOMPARE(out.contains("Upload done"), exitCode == 0);
    }

    // avrdude comes through a launcher that starts a child of its own. An interrupted
    // torvane-cli (Ctrl+C in its terminal, or SIGTERM) ends both: nothing is left holding the
    // programmer.
    void interruptEndsAvrdudeAndItsChildren_data()
    {
        // The signal number sent to the command line, as an int so it can be a test column.
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }
    void interruptEndsAvrdudeAndItsChildren()
    {
        QFETCH(int, sig);
        const QString tool = WindowFixture::dataDir() + "avrdude/avrdude_tv";
        const QString pids = WindowFixture::dataDir() + "avrdude/pids";
        const auto removeStandIn = qScopeGuard([&] { QFile::remove(tool); });
        QFile::remove(tool);
        QFile::remove(pids);
        // The script starts a child, sleep 600, in the background and writes its own PID ($$) and
        // the child's ($!) to a .part file. mv then makes the pids file appear complete, so the
        // test never reads it half written. wait keeps the script running until it is stopped.
        TestEnv::writeFile(tool, "#!/bin/sh\nsleep 600 &\necho $$ $! > '" + pids.toUtf8() + ".part'\nmv '" + pids.toUtf8() + ".part' '"
                                     + pids.toUtf8() + "'\nwait\n");
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("interrupted"));
        TestEnv::writeFile(d + "/Release/clean.hex", ":00000001FF\n");
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {"upload", "--programmer", "ZRB-USBASP", d});
        // The test waits up to 30 s for the script to have started and recorded both PIDs.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pids), 30000);
        const QList<QByteArray> both = TestEnv::readFile(pids).trimmed().split(' ');
        QCOMPARE(both.size(), 2);
        auto alive = [](const QByteArray &pid) {
            QFile f("/proc/" + QString::fromLatin1(pid) + "/cmdline");
            // Reads /proc/PID/cmdline: a missing process cannot be opened, and a zombie's is
            // empty, so both count as ended.
            return f.open(QIODevice::ReadOnly) && !f.readAll().isEmpty(); // a zombie has none
        };
        QVERIFY(alive(both[0]) && alive(both[1]));
        ::kill(pid_t(p.processId()), sig);
        QVERIFY(p.waitForFinished(15000));
        // QProcess reports an exit caused by a signal as CrashExit.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit); // ended by the signal, as before
        // Within 10 s both the launcher script and its background sleep must be gone.
        QTRY_VERIFY_WITH_TIMEOUT(!alive(both[0]) && !alive(both[1]), 10000);
    }

    // A chip check that finds nothing says so once, not again as its last word.
    void failedCheckSaysItOnce()
    {
        // The script prints one "cannot find USB device" error and exits with 1.
        const QString tool = WindowFixture::dataDir() + "avrdude/avrdude_tv";
        const auto removeStandIn = qScopeGuard([&] { QFile::remove(tool); });
        QFile::remove(tool);
        TestEnv::writeFile(tool, "#!/bin/sh\necho 'avrdude error: cannot find USB device with vid=0x16c0 pid=0x5dc product=USBasp'\nexit 1\n");
        QFile::setPermissions(tool, QFile::permissions(tool) | QFile::ExeOwner);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("checked"));
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {"check", "--programmer", "ZRB-USBASP", d});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QString said = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        // The two phrasings are counted together across stdout and stderr, and must occur once in
        // all.
        QCOMPARE(said.count(QStringLiteral("not detected")) + said.count(QStringLiteral("no microcontroller detected")), 1);
    }
};

TV_TEST_MAIN(TestCli, QApplication)
#include "tst_cli.moc"
