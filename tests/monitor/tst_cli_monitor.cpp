// `torvane-cli monitor` as a user runs it: lines of the port on stdout, stdin's lines to the
// port, and the port lent to a `torvane-cli upload` of a second process while the monitor
// runs, with the program's output back on stdout right after the upload.
#include "AppBuild.h"
#include "HexImage.h"
#include "SimTarget.h"
#include "SocatPair.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {
// The counter program with its tag, built by the real avr-gcc below TvBoot; "" when it did not build.
QString counterHex(const QString &tag)
{
    const QString base = TestEnv::home() + QStringLiteral("/counter-") + tag;
    const QByteArray err = runTool(QStringLiteral("avr-gcc"), {QStringLiteral("-mmcu=atmega328p"), QStringLiteral("-Os"),
                                                              QStringLiteral("-DF_CPU=16000000UL"),
                                                              QStringLiteral("-DTAG=\"%1\"").arg(tag), QStringLiteral("-o"),
                                                              base + QStringLiteral(".elf"),
                                                              QStringLiteral(MONITOR_FIXTURES "/counter.c")});
    if (!err.isEmpty() || !runTool(QStringLiteral("avr-objcopy"), {QStringLiteral("-O"), QStringLiteral("ihex"), QStringLiteral("-R"),
                                                                   QStringLiteral(".eeprom"), base + QStringLiteral(".elf"),
                                                                   base + QStringLiteral(".hex")})
                              .isEmpty()) {
        qWarning("%s", err.constData());
        return QString();
    }
    return base + QStringLiteral(".hex");
}

// A running torvane-cli whose output is kept with the time each piece arrived.
struct Cli {
    QProcess proc;
    QElapsedTimer *clock = nullptr;
    QByteArray out, err;
    QList<QPair<qint64, QByteArray>> outTimes;
    qint64 finishedAt = -1;

    void start(QElapsedTimer *c, const QStringList &args)
    {
        clock = c;
        QObject::connect(&proc, &QProcess::readyReadStandardOutput, [this] {
            const QByteArray b = proc.readAllStandardOutput();
            out += b;
            outTimes << qMakePair(clock->elapsed(), b);
        });
        QObject::connect(&proc, &QProcess::readyReadStandardError, [this] { err += proc.readAllStandardError(); });
        QObject::connect(&proc, &QProcess::finished, [this] { finishedAt = clock->elapsed(); });
        proc.start(QStringLiteral(TORVANE_CLI), args);
    }
    ~Cli()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000))
                proc.kill();
            proc.waitForFinished(3000);
        }
    }
};
} // namespace

class TestCliMonitor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void uploadFromASecondProcessWhileMonitoring()
    {
        const QString v1 = counterHex(QStringLiteral("v1")), v2 = counterHex(QStringLiteral("v2"));
        QVERIFY(!v1.isEmpty() && !v2.isEmpty());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p"), v1}, false), qPrintable(sim.error()));
        QElapsedTimer clock;
        clock.start();
        Cli monitor;
        monitor.start(&clock, {"monitor", "--port", sim.port(), "--baud", "115200"});
        // TvBoot waits 3 s before it starts the program.
        QTRY_VERIFY_WITH_TIMEOUT(monitor.out.contains("v1 3 n:3 a:3 b:6\r\n"), 15000);

        Cli upload;
        upload.start(&clock, {"upload", "--port", sim.port(), "--baud", "115200", "--hex", v2});
        QTRY_VERIFY_WITH_TIMEOUT(upload.finishedAt >= 0, 60000);
        QVERIFY2(upload.proc.exitCode() == 0, upload.err.constData());
        QVERIFY(upload.out.contains("Upload done"));
        QTRY_VERIFY_WITH_TIMEOUT(monitor.out.contains("v2 "), 3000);

        const QByteArray status = monitor.err;
        const qsizetype paused = status.indexOf("paused for upload (upload of process");
        QVERIFY2(paused >= 0, status.constData());
        QVERIFY2(status.indexOf("reopened " + sim.port().toUtf8() + " after the upload", paused) > paused, status.constData());
        qint64 firstV2 = -1;
        for (const auto &[at, bytes] : monitor.outTimes) {
            if (bytes.contains("v2 ")) {
                firstV2 = at;
                break;
            }
        }
        qInfo("the program's first line came %lld ms after the upload's end", firstV2 - upload.finishedAt);
        // The monitor's own figure, from the job's end to the port open again, holds the 300 ms
        // promise; the line's way through three processes only has to be prompt, as a loaded
        // machine may hold any of them back for a while.
        const QRegularExpressionMatch reopened =
            QRegularExpression(QStringLiteral("reopened .* after the upload \\((\\d+) ms\\)")).match(QString::fromUtf8(status));
        QVERIFY2(reopened.hasMatch(), status.constData());
        QVERIFY2(reopened.captured(1).toInt() <= 300, status.constData());
        QVERIFY2(firstV2 - upload.finishedAt <= 2000,
                 qPrintable(QStringLiteral("the program's first line came %1 ms after the upload's end").arg(firstV2 - upload.finishedAt)));
        // The program's lines go on, whole.
        QTRY_VERIFY(QRegularExpression("v2 \\d+ n:\\d+ a:\\d b:\\d+\r\nv2 \\d+ n:").match(QString::fromLatin1(monitor.out)).hasMatch());
        QCOMPARE(monitor.proc.state(), QProcess::Running);

        QFile f(v2);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray program = HexImage::decode(f.readAll()).bytes;
        monitor.proc.terminate();
        QVERIFY(monitor.proc.waitForFinished(5000));
        QCOMPARE(monitor.proc.exitCode(), 0);
        QCOMPARE(sim.stopAndReadFlash().left(program.size()), program);
    }

    // What a program prints the moment it starts is what its user watches for: after every one
    // of many uploads from a second process, the monitor shows the new program's first line
    // ("ready") and each line carries the time it came, not that of bytes from before the upload.
    void firstLineAfterEveryUpload()
    {
        const QStringList tags{QStringLiteral("v2"), QStringLiteral("v3")};
        QHash<QString, QString> hex;
        for (const QString &tag : tags) {
            hex[tag] = counterHex(tag);
            QVERIFY(!hex[tag].isEmpty());
        }
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p"), hex[tags[0]]}, false), qPrintable(sim.error()));
        QElapsedTimer clock;
        clock.start();
        Cli monitor;
        monitor.start(&clock, {"monitor", "--port", sim.port(), "--baud", "115200", "--timestamps"});
        QTRY_VERIFY_WITH_TIMEOUT(monitor.out.contains("v2 3 n:"), 15000);

        QHash<QString, int> uploads{{tags[0], 1}};
        constexpr int Rounds = 12;
        for (int round = 1; round <= Rounds; ++round) {
            const QString tag = tags[round % 2];
            const QByteArray before = monitor.out;
            Cli upload;
            upload.start(&clock, {"upload", "--port", sim.port(), "--baud", "115200", "--hex", hex[tag]});
            QTRY_VERIFY_WITH_TIMEOUT(upload.finishedAt >= 0, 60000);
            QVERIFY2(upload.proc.exitCode() == 0, qPrintable(QStringLiteral("round %1: %2\nmonitor: %3")
                                                                 .arg(round)
                                                                 .arg(QString::fromUtf8(upload.err), QString::fromUtf8(monitor.err))));
            ++uploads[tag];
            // A later line of the new program shows that its start has had time to come through.
            const QByteArray later = tag.toLatin1() + " 3 n:";
            QTRY_VERIFY_WITH_TIMEOUT(monitor.out.count(later) == uploads[tag], 10000);
            const QByteArray ready = tag.toLatin1() + " ready\r\n";
            QVERIFY2(monitor.out.count(ready) == uploads[tag],
                     qPrintable(QStringLiteral("round %1: the first line of %2 was lost:\n%3")
                                    .arg(round)
                                    .arg(tag, QString::fromLatin1(monitor.out.mid(before.size()).left(600)))));
        }
        // Every line starts with its own time stamp, and none runs on from before an upload: a line
        // the old program was printing when the port was lent ends there, cut short. (The first
        // program's start follows TvBoot's prompts at power-on: the lines after it count.)
        const QList<QByteArray> lines = monitor.out.mid(monitor.out.indexOf("v2 0 n:")).split('\n').mid(1);
        const QRegularExpression stamped(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] v([23][^v]*)?$"));
        for (const QByteArray &line : lines) {
            const QRegularExpressionMatch m = stamped.match(QString::fromLatin1(line));
            QVERIFY2(line.isEmpty() || m.hasMatch(), line.constData());
        }
    }

    // Typed lines go out with the chosen line end; received lines carry their time when asked.
    void stdinToThePortAndTimestamps_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QString>("shown");
        QTest::newRow("default LF") << QStringList{} << QByteArray("hello\nworld\n") << "^from target\r\n$";
        QTest::newRow("CR LF") << QStringList{"--eol", "crlf"} << QByteArray("hello\r\nworld\r\n") << "^from target\r\n$";
        QTest::newRow("none, time stamps") << QStringList{"--eol", "none", "--timestamps"} << QByteArray("helloworld")
                                           << "^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] from target\r\n$";
    }
    void stdinToThePortAndTimestamps()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, sent);
        QFETCH(QString, shown);
        SocatPair pair;
        QVERIFY2(pair.start(TestEnv::freshDir("ptys")), qPrintable(pair.error()));
        const int target = pair.writeEnd();
        QVERIFY(target >= 0);
        QElapsedTimer clock;
        clock.start();
        Cli monitor;
        monitor.start(&clock, QStringList{"monitor", "--port", pair.b(), "--baud", "1000000"} + options);
        QTRY_VERIFY(monitor.err.contains("opened"));
        monitor.proc.write("hello\nworld\n");
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < sent.size() && t.elapsed() < 5000) {
            QCoreApplication::processEvents();
            pollfd p{target, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[256];
                const ssize_t n = ::read(target, buf, sizeof buf);
                if (n > 0)
                    got.append(buf, n);
            }
        }
        QCOMPARE(got, sent);
        QCOMPARE(::write(target, "from target\r\n", 13), ssize_t(13));
        QTRY_VERIFY2(QRegularExpression(shown).match(QString::fromLatin1(monitor.out)).hasMatch(), monitor.out.constData());
    }

    // The port's device goes away (socat, holding the far end, ends): the monitor says so and
    // ends with 1, or with --reconnect waits and shows the device's bytes once it is back.
    void aLostPortEndsOrIsWaitedFor_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("ends") << false;
        QTest::newRow("--reconnect") << true;
    }
    void aLostPortEndsOrIsWaitedFor()
    {
        QFETCH(bool, reconnect);
        const QString folder = TestEnv::freshDir("ptys");
        auto pair = std::make_unique<SocatPair>();
        QVERIFY2(pair->start(folder), qPrintable(pair->error()));
        QVERIFY(pair->writeEnd() >= 0);
        QElapsedTimer clock;
        clock.start();
        Cli monitor;
        QStringList args{"monitor", "--port", pair->b(), "--baud", "1000000", "--timestamps"};
        if (reconnect)
            args << "--reconnect";
        monitor.start(&clock, args);
        QTRY_VERIFY(monitor.err.contains("opened"));
        // A line left open when the device goes: what comes after it is a line of its own.
        QCOMPARE(::write(pair->writeEnd(), "first\r\nhalf a li", 16), ssize_t(16));
        QTRY_VERIFY(monitor.out.contains("half a li"));
        const QString port = pair->b();
        pair.reset();
        QTRY_VERIFY_WITH_TIMEOUT(monitor.err.contains("lost " + port.toUtf8() + ": "), 5000);
        if (!reconnect) {
            QTRY_VERIFY_WITH_TIMEOUT(monitor.finishedAt >= 0, 5000);
            QCOMPARE(monitor.proc.exitStatus(), QProcess::NormalExit);
            QCOMPARE(monitor.proc.exitCode(), 1);
            return;
        }
        pair = std::make_unique<SocatPair>();
        QVERIFY2(pair->start(folder), qPrintable(pair->error()));
        QVERIFY(pair->writeEnd() >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(monitor.err.contains("reopened " + port.toUtf8() + ": the device is back"), 5000);
        QCOMPARE(::write(pair->writeEnd(), "second\r\n", 8), ssize_t(8));
        QTRY_VERIFY2(QRegularExpression(QStringLiteral("half a li\n\\[[0-9:.]+\\] second\r\n$")).match(QString::fromLatin1(monitor.out)).hasMatch(),
                     monitor.out.constData());
        QCOMPARE(monitor.proc.state(), QProcess::Running);
    }

    void badOptionsAreRefused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("said");
        QTest::newRow("no port") << QStringList{"monitor"} << QByteArray("--port is missing");
        QTest::newRow("line end") << QStringList{"monitor", "--port", "/dev/null", "--eol", "lfcr"} << QByteArray("--eol is none, cr, lf or crlf");
        QTest::newRow("speed") << QStringList{"monitor", "--port", "/dev/null", "--baud", "fast"} << QByteArray("--baud is a number");
        QTest::newRow("missing port") << QStringList{"monitor", "--port", "/no/such/tty"} << QByteArray("cannot open /no/such/tty");
    }
    void badOptionsAreRefused()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, said);
        QProcess p;
        p.start(QStringLiteral(TORVANE_CLI), args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        QVERIFY2(err.contains(said), err.constData());
    }
};

TV_TEST_MAIN(TestCliMonitor, QCoreApplication)
#include "tst_cli_monitor.moc"
