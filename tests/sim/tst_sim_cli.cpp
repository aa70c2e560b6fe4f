// `torvane-cli run --sim` as CI runs it: real projects built by the real avr-gcc, the exit code,
// the chip's UART on stdout and the reasons on stderr.
#include "SimFixtures.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>

namespace {

// Copies only the files at the top level of source (the iterator is not recursive) into a new
// folder under projects/, so each run builds in a folder of its own. relativeFilePath reduces each
// path to its bare file name.
QString copyProject(const QString &source, const QString &name)
{
    const QString target = TestEnv::freshDir(QStringLiteral("projects/") + name);
    const QDir src(source);
    for (QDirIterator it(source, QDir::Files); it.hasNext();) {
        const QString file = it.next();
        TestEnv::writeFile(target + QLatin1Char('/') + src.relativeFilePath(file), TestEnv::readFile(file));
    }
    return target;
}

// The outcome of one CLI run. exitCode stays -1 when the process crashed or had to be killed, so
// it can never match an expected 0 or 1.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// Runs the CLI and waits up to 180 s, which leaves room for a real avr-gcc build before the
// simulation. On timeout it kills the process and waits again so the output can still be read.
// stdout is kept as raw bytes because it carries the chip's UART; stderr is decoded as text.
Run cli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TORVANE_CLI), args);
    Run r;
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    // A crash or kill is a CrashExit, whose exitCode() means nothing, so it is folded into -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

} // namespace

class TestSimCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives a project, the flags placed between "run --sim" and the folder, the expected
    // exit code, a piece stdout must contain and a piece stderr must contain. An empty stdoutHas
    // matches any output.
    void runSim_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        const QString hello = SimFixtures::source(QStringLiteral("hello"));
        // blink is taken from the shipped examples; hello and tiny10 come from the test fixtures.
        const QString blink = QStringLiteral(EXAMPLES "/blink");
        const QString tiny10 = SimFixtures::source(QStringLiteral("tiny10"));
        QTest::newRow("text seen") << hello << QStringList{QStringLiteral("--until-text"), QStringLiteral("hello")} << 0
                                   << QByteArray("hello\n") << QStringLiteral("\"hello\" came after 0.0");
        QTest::newRow("time ran out") << blink << QStringList{QStringLiteral("--seconds"), QStringLiteral("1.5")} << 0 << QByteArray()
                                      << QStringLiteral("Ran 1.5 s of simulated time");
        QTest::newRow("text never sent") << blink << QStringList{QStringLiteral("--until-text"), QStringLiteral("hello"), QStringLiteral("--seconds"), QStringLiteral("0.5")}
                                         << 1 << QByteArray() << QStringLiteral("\"hello\" did not come within 0.5 s of simulated time");
        // tiny10 is a project for a chip simavr cannot simulate; runSim also checks that this
        // refusal happens before any build.
        QTest::newRow("chip simavr lacks") << tiny10 << QStringList{QStringLiteral("--seconds"), QStringLiteral("1")} << 1 << QByteArray()
                                           << QStringLiteral("The simulator (simavr) has no attiny10. It simulates: ");
        QTest::newRow("seconds not a number") << hello << QStringList{QStringLiteral("--seconds"), QStringLiteral("soon")} << 1 << QByteArray()
                                              << QStringLiteral("--seconds takes a number of seconds above 0, not \"soon\"");
        QTest::newRow("trace without pins") << hello << QStringList{QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--vcd"), QStringLiteral("x.vcd")}
                                            << 1 << QByteArray() << QStringLiteral("--vcd needs the pins to trace");
        QTest::newRow("a pin the chip lacks") << hello << QStringList{QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--vcd"), QStringLiteral("x.vcd"),
                                                                      QStringLiteral("--pins"), QStringLiteral("PB5,PF2")}
                                              << 1 << QByteArray() << QStringLiteral("PF2 is not a pin of the atmega328p");
    }
    void runSim()
    {
        QFETCH(QString, project);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, stdoutHas);
        QFETCH(QString, stderrHas);
        // The data tag becomes the folder name with spaces replaced: "text seen" is copied to
        // projects/text_seen.
        const QString folder = copyProject(project, QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        const Run r = cli(QStringList{QStringLiteral("run"), QStringLiteral("--sim")} + args + QStringList{folder});
        // On failure the message shows the actual exit code followed by the CLI's stderr.
        QVERIFY2(r.exitCode == exitCode, qPrintable(QStringLiteral("exit %1\n%2").arg(r.exitCode).arg(r.err)));
        QVERIFY2(r.out.contains(stdoutHas), r.out.constData());
        QVERIFY2(r.err.contains(stderrHas), qPrintable(r.err));
        // Only the chip's UART is on stdout: the build's text goes to stderr.
        QVERIFY2(!r.out.contains("avr-gcc") && !r.out.contains("FLASH"), r.out.constData());
        // Only the "chip simavr lacks" row starts this way. The supported-chip list must name
        // atmega328p, and no Release folder may exist, which shows the run stopped before
        // building.
        if (stderrHas.startsWith(QStringLiteral("The simulator"))) {
            QVERIFY(r.err.contains(QStringLiteral("atmega328p")));
            QVERIFY2(!QFileInfo::exists(folder + QStringLiteral("/Release")), "refused before building");
        }
    }

    // No --seconds here, so the run ends only when the text arrives. The time reported on stderr
    // is parsed and must be below one simulated second.
    void textWithinOneSimulatedSecond()
    {
        const QString folder = copyProject(SimFixtures::source(QStringLiteral("hello")), QStringLiteral("second"));
        const Run r = cli({QStringLiteral("run"), QStringLiteral("--sim"), QStringLiteral("--until-text"), QStringLiteral("hello"), folder});
        QCOMPARE(r.exitCode, 0);
        // Takes the number from a line such as "came after 0.0… s of simulated time" in stderr.
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("came after ([0-9.]+) s of simulated time")).match(r.err);
        QVERIFY2(m.hasMatch(), qPrintable(r.err));
        QVERIFY(m.captured(1).toDouble() < 1.0);
        QCOMPARE(r.out, QByteArray("hello\n"));
    }

    // Simulates 1.1 s of blink while tracing PB5 to a VCD file inside the copied project.
    void traceOfBlink()
    {
        const QString folder = copyProject(QStringLiteral(EXAMPLES "/blink"), QStringLiteral("trace"));
        const QString vcd = folder + QStringLiteral("/blink.vcd");
        const Run r = cli({QStringLiteral("run"), QStringLiteral("--sim"), QStringLiteral("--seconds"), QStringLiteral("1.1"), QStringLiteral("--vcd"), vcd,
                           QStringLiteral("--pins"), QStringLiteral("PB5"), folder});
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        const QByteArray text = TestEnv::readFile(vcd);
        QVERIFY(text.contains("PB5"));
        // In a VCD file, timestamps start with '#', so at least one change must have been
        // recorded.
        QVERIFY(text.contains("#"));
    }

    // --gdb prints the avr-gdb commands (the private socket, and the TCP port with whom it is
    // open to) and waits; Ctrl+C (SIGINT) ends the run cleanly.
    void gdbCommandAndInterrupt()
    {
        // Port 0 asks for a TCP port chosen by the system. The regex below accepts any port
        // number.
        const QString folder = copyProject(SimFixtures::source(QStringLiteral("hello")), QStringLiteral("gdb"));
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), {QStringLiteral("run"), QStringLiteral("--sim"), QStringLiteral("--gdb"), QStringLiteral("0"), folder});
        QString err;
        // readAllStandardError drains the pipe, so each retry appends to err; without that, text
        // read on an earlier retry would be lost.
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(p.readAllStandardError())).contains(QStringLiteral("Attach with:")), 120000);
        QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(p.readAllStandardError())).contains(QStringLiteral("Simulating")), 10000);
        // Both ways to attach are printed, each naming the ELF at Release/gdb.elf of the copied
        // project.
        QVERIFY2(err.contains(QRegularExpression(QStringLiteral("avr-gdb -q -ex 'target remote 127.0.0.1:[0-9]+' \\S+/Release/gdb\\.elf"))),
                 qPrintable(err));
        QVERIFY2(err.contains(QRegularExpression(QStringLiteral("avr-gdb -q -ex 'target remote /\\S+/gdb\\.sock' \\S+/Release/gdb\\.elf"))),
                 qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("any local user can reach it")), qPrintable(err));
        ::kill(pid_t(p.processId()), SIGINT);
        // After SIGINT the CLI must exit within 10 s with code 0.
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().isEmpty()); // halted all along
    }
};

TV_TEST_MAIN(TestSimCli, QCoreApplication)
#include "tst_sim_cli.moc"
