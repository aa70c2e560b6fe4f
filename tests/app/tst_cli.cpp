// torvane-cli build against the window's F7 on the same fixture projects: the same products,
// the same outcome and the same console text.
#include "ScriptedPrompts.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QProcess>

namespace {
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

QStringList releaseFiles(const QString &project)
{
    QStringList out;
    const QDir release(project + QStringLiteral("/Release"));
    for (QDirIterator it(release.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        out << release.relativeFilePath(it.next());
    out.sort();
    return out;
}

// Console lines in a stable order: the compiles report as they finish, which varies.
QStringList sortedLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}
} // namespace

class TestCli : public QObject
{
    Q_OBJECT
    ScriptedPrompts prompts;

private Q_SLOTS:
    void initTestCase() { QDir().mkpath(WindowFixture::dataDir()); }

    void buildAsF7_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const char *f : {"clean", "error", "errorlog", "warning", "asm", "bls", "float", "noc", "names", "unknownchip"})
            QTest::newRow(f) << QString::fromLatin1(f);
    }
    void buildAsF7()
    {
        QFETCH(QString, fixture);
        const QString byWindow = copyFixture(fixture, QStringLiteral("window"));
        const QString byCli = copyFixture(fixture, QStringLiteral("cli"));

        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(byWindow);
        w->actBuild->trigger();
        const bool windowFailed = w->BuildFailed;
        const QString windowConsole = w->mConsole->toPlainText();
        w.reset();

        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), byCli});
        QVERIFY(p.waitForFinished(120000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        QCOMPARE(p.exitCode(), windowFailed ? 1 : 0);
        QCOMPARE(releaseFiles(byCli), releaseFiles(byWindow));
        QCOMPARE(ProjectFile::readString(byCli, "TvVersion", "BuildNumber", ""),
                 ProjectFile::readString(byWindow, "TvVersion", "BuildNumber", ""));
        // The same console text; the command line adds the memory figures at its end.
        QStringList cliLines = sortedLines(out);
        cliLines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("FLASH: ")) || l.startsWith(QLatin1String("RAM:   ")); });
        QCOMPARE(cliLines, sortedLines(windowConsole));
    }

    void jsonReportAndHelp()
    {
        const QString d = copyFixture(QStringLiteral("error"), QStringLiteral("json"));
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--json"), QStringLiteral("build"), d});
        QVERIFY(p.waitForFinished(120000));
        QCOMPARE(p.exitCode(), 1);
        const QJsonObject o = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
        QCOMPARE(o.value("failed").toBool(), true);
        const QJsonObject first = o.value("diagnostics").toArray().first().toObject();
        QCOMPARE(first.value("file").toString(), QStringLiteral("lib/bad.c"));
        QCOMPARE(first.value("line").toInt(), 6);
        QCOMPARE(first.value("kind").toString(), QStringLiteral("error"));

        QProcess help;
        help.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().contains("compile-commands"));
        QProcess wrong;
        wrong.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("frobnicate")});
        QVERIFY(wrong.waitForFinished(10000));
        QCOMPARE(wrong.exitCode(), 1);
        QVERIFY(wrong.readAllStandardError().contains("unknown command"));
    }

    // The programmer rows: avrdude's own failure is the command's failure, with the
    // description a user acts on; nothing pretends to have written.
    void programmersAndPorts_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("USBasp upload without a USBasp") << QStringList{"upload", "--programmer", "ZRB-USBASP"} << 1
                                                       << QByteArray("Error: Could not find USBasp!");
        QTest::newRow("unknown programmer") << QStringList{"upload", "--programmer", "STK500"} << 1 << QByteArray("no programmer");
        QTest::newRow("speed row that is not a number") << QStringList{"check", "--programmer", "ZRB-FT232R", "--speed", "x"} << 1
                                                        << QByteArray("--speed");
        QTest::newRow("ports") << QStringList{"ports"} << 0 << QByteArray();
    }
    void programmersAndPorts()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, said);
        const QString d = copyFixture(QStringLiteral("clean"), QStringLiteral("prog"));
        QProcess build;
        build.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("build"), d});
        QVERIFY(build.waitForFinished(120000));
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), args << d);
        QVERIFY(p.waitForFinished(120000));
        const QByteArray all = p.readAllStandardOutput() + p.readAllStandardError();
        QCOMPARE(p.exitCode(), exitCode);
        QVERIFY2(all.contains(said), all.constData());
        QVERIFY(!all.contains("Upload done"));
    }
};

TV_TEST_MAIN(TestCli, QApplication)
#include "tst_cli.moc"
