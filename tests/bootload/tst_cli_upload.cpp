// torvane-cli's bootloader commands against TvBoot in the simulated chip, and against a target
// that never answers: the exit status tells the real outcome.
#include "AppBuild.h"
#include "HexImage.h"
#include "PtyPeer.h"
#include "SimTarget.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {
// Outcome of one run of the command-line tool; exitCode keeps -1 unless the process ended
// normally.
struct Run {
    int exitCode = -1;
    QByteArray out, err;
};

// Starts the tool named by TORVANE_CLI and waits at most ms milliseconds (60 s by default); both
// output streams are read only after the wait, so a finished run returns everything it wrote.
Run cli(const QStringList &args, int ms = 60000)
{
    QProcess p;
    p.start(QStringLiteral(TORVANE_CLI), args);
    p.waitForFinished(ms);
    // A crash is reported as -1, so it can never pass for the 0 or 1 the tests compare against.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(), p.readAllStandardError()};
}

// The application for an ATmega328P below TvBoot, as a HEX file; empty when it did not build.
QString cliApp()
{
    const QString hex = TestEnv::home() + QStringLiteral("/cliapp.hex");
    // buildApp reports failure as a non-empty error text, which is printed so that the test's
    // failure can be traced.
    const QByteArray err = buildApp(QStringLiteral("atmega328p"), 0x7800, TestEnv::home() + QStringLiteral("/cliapp.elf"), hex);
    if (!err.isEmpty()) {
        qWarning("%s", err.constData());
        return QString();
    }
    return hex;
}
} // namespace

class TestCliUpload : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void uploadLandsInFlash()
    {
        const QString hex = cliApp();
        QVERIFY(!hex.isEmpty());
        QFile f(hex);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The image is decoded here as well, so that the flash can be compared byte for byte with
        // what the HEX file holds.
        const QByteArray program = HexImage::decode(f.readAll()).bytes;
        QVERIFY(!program.isEmpty());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        const Run r = cli({"upload", "--port", sim.port(), "--baud", "115200", "--hex", hex});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QVERIFY(r.out.contains("Upload done"));
        // Progress goes to standard error, while the result line goes to standard output.
        QVERIFY(r.err.contains("100 %"));
        // The progress line is ended before the proof of what was written.
        QVERIFY2(r.err.contains("\nVerified: the flash holds the image"), r.err.constData());
        // Only the first program.size() bytes of the flash are compared, because the bootloader
        // and the erased flash lie beyond the image.
        QCOMPARE(sim.stopAndReadFlash().left(program.size()), program);
    }

    void checkTellsTheChipAsJson()
    {
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        // The --json option comes before the subcommand.
        const Run r = cli({"--json", "check", "--port", sim.port(), "--baud", "115200"});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        // Output that is not JSON parses to an empty object, so "ok" reads false and the next
        // compare fails.
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("ok").toBool(), true);
        QCOMPARE(o.value("chip").toString(), QStringLiteral("ATmega328P"));
        QCOMPARE(o.value("pageSize").toInt(), 128);
    }

    // Nothing was written: the command fails and says why.
    void failuresExitNonZero_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("what");
        QTest::addColumn<QByteArray>("said");
        // "what" chooses the case: "silent" leaves the port on a pty that never answers, "badhex"
        // passes bad.hex, and "noport" leaves out --port.
        QTest::newRow("silent target") << "upload" << "silent" << QByteArray("no response from BLS");
        QTest::newRow("check of a silent target") << "check" << "silent" << QByteArray("no response from BLS");
        QTest::newRow("image that does not load") << "upload" << "badhex" << QByteArray("bad.hex");
        QTest::newRow("no port given") << "upload" << "noport" << QByteArray("--port is missing");
    }
    void failuresExitNonZero()
    {
        QFETCH(QString, command);
        QFETCH(QString, what);
        QFETCH(QByteArray, said);
        PtyPeer peer;
        const QString bad = TestEnv::home() + QStringLiteral("/bad.hex");
        TestEnv::writeFile(bad, ":0400000000000000FD\r\n:00000001FF\r\n");
        // The good image is built for every row, so in the noport row only the missing port can
        // cause the failure.
        const QString good = cliApp();
        QVERIFY(!good.isEmpty());
        QStringList args{command};
        if (what != QLatin1String("noport"))
            args << "--port" << peer.slaveName();
        if (command == QLatin1String("upload"))
            args << "--hex" << (what == QLatin1String("badhex") ? bad : good);
        const Run r = cli(args);
        QCOMPARE(r.exitCode, 1);
        // Said once: not as it happened and again as the last word.
        QVERIFY2(r.err.toLower().count(said.toLower()) == 1, r.err.constData());
        QVERIFY(!r.out.contains("Upload done"));
        // Only a silent target may receive bytes, because the tool probes it before giving up; the
        // other failures must stop before anything is written to the port.
        if (what != QLatin1String("silent"))
            QVERIFY2(peer.received().isEmpty(), "nothing may reach the target");
    }
};

TV_TEST_MAIN(TestCliUpload, QCoreApplication)
#include "tst_cli_upload.moc"
