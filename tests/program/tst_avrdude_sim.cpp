// The avrdude runner with the real avrdude: uploads to a simulated ATmega328P through Arduino's
// stock serial bootloader, the real mismatch and not-found errors, and stand-ins for an avrdude
// that hangs, dies or fails without saying why.
#include "AvrDudeCommands.h"
#include "AvrDudeSession.h"
#include "SimTarget.h"
#include "TTvAvrDude.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

namespace {
// Folder of the packaged avrdude tools, taken from the build-time PACKAGING_TOOLS path. The
// trailing slash lets tests append a program name such as "avrdude_tv" directly.
const QString ToolDir = QStringLiteral(PACKAGING_TOOLS "/avrdude/");

// One OnActionEnd report. In these tests status 1 means the action succeeded and -1 means it
// failed, and desc carries the text the user would read.
struct Ended {
    int act = 0;
    int status = 0;
    QString desc;
};

// Runs the runner to its end and collects what it reported.
struct Run {
    // Every OnActionEnd in the order it came. Each test expects exactly one entry per run.
    QList<Ended> ends;
    QList<int> percents;
    QString console;
    // True only if the runner's finished signal came within runToEnd's two-minute wait.
    bool finished = false;
};

// Connects collectors to the runner, starts it, optionally acts while it runs (stopping it, for
// example), then waits up to 120 s for finished. The lambdas capture r by reference, so they are
// tied to the local ctx: when runToEnd returns, ctx is destroyed, the connections go with it, and
// no later signal can write into a dead Run.
Run runToEnd(TTvAvrDude &dude, const std::function<void()> &whileRunning = {})
{
    Run r;
    QObject ctx;
    QObject::connect(&dude, &TTvAvrDude::OnActionEnd, &ctx, [&](int a, int s, const QString &d) { r.ends.append({a, s, d}); });
    QObject::connect(&dude, &TTvAvrDude::OnProgress, &ctx, [&](int, int p) { r.percents << p; });
    QObject::connect(&dude, &TTvAvrDude::OnConsole, &ctx, [&](const QString &t) { r.console += t; });
    // The spy exists before AVRDUDE_START, so a finished signal emitted during the start itself is
    // still counted.
    QSignalSpy done(&dude, &TTvAvrDude::finished);
    dude.AVRDUDE_START();
    if (whileRunning)
        whileRunning();
    // The count is checked first because QSignalSpy::wait only returns true for an emission that
    // comes after the call. A run that already ended would otherwise be waited on for the full two
    // minutes.
    r.finished = done.count() > 0 || done.wait(120000);
    return r;
}

// Makes a shell script the runner can start in place of avrdude. It prepends the shebang line and
// adds the owner's execute bit, without which the start fails.
void writeScript(const QString &path, const QByteArray &body)
{
    TestEnv::writeFile(path, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}
} // namespace

class TestAvrDudeSim : public QObject
{
    Q_OBJECT
    QString m_hex;
    // Raw flash image of the test program. Flash read back from the simulator is compared against
    // it byte for byte, while m_hex is the Intel HEX path handed to avrdude.
    QByteArray m_bin;

    // Starts the simulated chip with the stock bootloader. On failure the simulator's error is
    // logged, so a failing QVERIFY still shows why.
    bool startSim(SimTarget &sim)
    {
        if (!sim.startStock()) {
            qWarning("%s", qPrintable(sim.error()));
            return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // Without the bootloader image no test here can run, so the whole case is skipped.
        if (!QFile::exists(SimTarget::stockBootHex()))
            QSKIP("Arduino's stock bootloader is not installed (arduino-core-avr)");
        const QString dir = TestEnv::freshDir(QStringLiteral("app"));
        // A minimal program for the ATmega328P. Only its compiled bytes matter, as the payload to
        // upload and compare.
        TestEnv::writeFile(dir + "/app.c", "#include <avr/io.h>\nvolatile unsigned char n;\n"
                                           "int main(void) { DDRB = 0xFF; for (;;) { PORTB = ++n; } }\n");
        QCOMPARE(QProcess::execute("avr-gcc", {"-mmcu=atmega328p", "-Os", "-o", dir + "/app.elf", dir + "/app.c"}), 0);
        QCOMPARE(QProcess::execute("avr-objcopy", {"-O", "ihex", dir + "/app.elf", dir + "/app.hex"}), 0);
        // The binary form is what the flash is compared against; the HEX form is what avrdude
        // writes.
        QCOMPARE(QProcess::execute("avr-objcopy", {"-O", "binary", dir + "/app.elf", dir + "/app.bin"}), 0);
        m_hex = dir + "/app.hex";
        m_bin = TestEnv::readFile(dir + "/app.bin");
        // Guards against an empty or trivial image making the flash comparisons meaningless.
        QVERIFY(m_bin.size() > 16);
    }

    void uploadThroughRunner()
    {
        SimTarget sim;
        QVERIFY(startSim(sim));
        TTvAvrDude dude;
        dude.AvrDudePathName = ToolDir + "avrdude_tv";
        // -V turns off avrdude's own verification; the test instead compares the simulated flash
        // itself at the end. 57600 is the baud rate passed to the stock bootloader.
        dude.AvrDudeParams = QStringList{"-p", "atmega328p", "-c", "arduino", "-P", sim.port(), "-b", "57600", "-V", "-U", "flash:w:" + m_hex + ":i"};
        dude.Procesor = QStringLiteral("atmega328p");
        const Run r = runToEnd(dude);
        QVERIFY(r.finished);
        QCOMPARE(r.ends.size(), 1);
        // Status 1 is success. The console is appended to the failure message so a failed upload
        // shows avrdude's output.
        QVERIFY2(r.ends[0].status == 1, qPrintable(r.ends[0].desc + "\n" + r.console));
        QCOMPARE(r.ends[0].desc, QStringLiteral("upload"));
        QVERIFY(r.console.contains("Writing | "));
        QVERIFY(r.console.contains("device signature = 0x1e950f", Qt::CaseInsensitive));
        QVERIFY(!r.percents.isEmpty());
        QCOMPARE(r.percents.last(), 100);
        QVERIFY(!dude.busy());
        // Only the first m_bin.size() bytes are compared, since the rest of the flash was never
        // written by the upload.
        QCOMPARE(sim.stopAndReadFlash().left(m_bin.size()), m_bin);
    }

    void signatureMismatch()
    {
        SimTarget sim;
        QVERIFY(startSim(sim));
        TTvAvrDude dude;
        dude.AvrDudePathName = ToolDir + "avrdude_tv";
        // The part is given as atmega8 while the simulated chip is an ATmega328P. avrdude's
        // signature mismatch must reach the user as the runner's short "Target MCU ..., connected
        // is ..." line.
        dude.AvrDudeParams = QStringList{"-p", "atmega8", "-c", "arduino", "-P", sim.port(), "-b", "57600", "-V", "-U", "flash:w:" + m_hex + ":i"};
        dude.Procesor = QStringLiteral("atmega8");
        const Run r = runToEnd(dude);
        QVERIFY(r.finished);
        QCOMPARE(r.ends.size(), 1);
        QCOMPARE(r.ends[0].status, -1);
        QCOMPARE(r.ends[0].desc, QStringLiteral("Target MCU: ATMEGA8, connected is: ATMEGA328P"));
        // The runner keeps the same failure text in FErrorDesc as it reported in OnActionEnd.
        QCOMPARE(dude.FErrorDesc, r.ends[0].desc);
    }

    void usbaspMissing()
    {
        // Builds the real command line for the ZRB-USBASP programmer with the packaged tools. With
        // no USBasp attached, the real avrdude cannot find one.
        const AvrDudeCommands::Command c = AvrDudeCommands::upload("ZRB-USBASP", 1, "atmega328p", m_hex, ToolDir);
        QVERIFY(c.ok);
        TTvAvrDude dude;
        dude.AvrDudePathName = c.program;
        dude.AvrDudeParams = c.args;
        dude.Procesor = QStringLiteral("atmega328p");
        const Run r = runToEnd(dude);
        QCOMPARE(r.ends.size(), 1);
        QCOMPARE(r.ends[0].status, -1);
        QCOMPARE(r.ends[0].desc, QStringLiteral("Error: Could not find USBasp!"));
    }

    // An avrdude that does not start, dies, fails silently or is stopped never reads as an upload.
    void failuresAreFailures_data()
    {
        // An empty script means no file is written, so the runner is pointed at a path that does
        // not exist.
        QTest::addColumn<QByteArray>("script"); // empty: no program at all
        QTest::addColumn<bool>("stop");
        QTest::addColumn<QString>("desc");
        QTest::newRow("cannot be started") << QByteArray() << false << "Error: avrdude could not be started";
        // The shell kills itself with signal 9 after printing part of a write bar, so the runner
        // sees an abnormal end after some progress.
        QTest::newRow("killed mid-write") << QByteArray("printf 'Writing | #####'\nkill -9 $$\n") << false << "ended abnormally";
        QTest::newRow("exit status without an error line") << QByteArray("echo 'avrdude done.'\nexit 3\n") << false << "exit code 3";
        // exec replaces the shell with sleep, so the process the runner started is the one that
        // must be stopped, with no leftover child.
        QTest::newRow("stopped by the user mid-write") << QByteArray("printf 'Writing | ####'\nexec sleep 60\n") << true << "stopped before avrdude finished";
    }
    void failuresAreFailures()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, stop);
        QFETCH(QString, desc);
        const QString dir = TestEnv::freshDir(QStringLiteral("fake"));
        TTvAvrDude dude;
        dude.AvrDudePathName = dir + "/avrdude_tv";
        if (!script.isEmpty())
            writeScript(dude.AvrDudePathName, script);
        dude.AvrDudeParams = QStringList{"-p", "atmega328p"};
        QSignalSpy waitEnd(&dude, &TTvAvrDude::OnWaitThreadEnd);
        QSignalSpy closeNow(&dude, &TTvAvrDude::closeNow);
        QSignalSpy output(&dude, &TTvAvrDude::OnConsole);
        // For stop rows: wait until output shows the write has begun, check that a close request
        // is refused while the worker runs, then break the run.
        const Run r = runToEnd(dude, [&] {
            if (!stop)
                return;
            QVERIFY(output.count() > 0 || output.wait(10000)); // the write has begun
            QVERIFY(!dude.queryClose());                       // a close waits for the worker
            dude.avrdude_break();
        });
        QVERIFY(r.finished);
        QCOMPARE(r.ends.size(), 1);
        QCOMPARE(r.ends[0].status, -1);
        QVERIFY2(r.ends[0].desc.contains(desc), qPrintable(r.ends[0].desc));
        if (stop) {
            // A stopped run must report the worker's end exactly once. closeNow may arrive later
            // through the event loop, hence QTRY.
            QCOMPARE(waitEnd.count(), 1);
            QTRY_COMPARE(closeNow.count(), 1);
        }
        // Once the run has ended, a close request is granted in every row.
        QVERIFY(dude.queryClose());
    }

    // A start with no parameters, and a start with an empty program path, must both leave the
    // runner idle and report no action end.
    void emptyStartDoesNothing()
    {
        TTvAvrDude dude;
        QSignalSpy ends(&dude, &TTvAvrDude::OnActionEnd);
        dude.AvrDudePathName = ToolDir + "avrdude_tv";
        dude.AVRDUDE_START();
        QVERIFY(!dude.busy());
        dude.AvrDudePathName.clear();
        dude.AVRDUDE_START(QString(), {"-p", "m8"});
        QVERIFY(!dude.busy());
        QCOMPARE(ends.count(), 0);
    }

    // The window's path: compose for USBasp, run through the runner, report the total time. A
    // stand-in tool folder turns the USBasp line into the stock bootloader's on the simulated chip.
    void sessionUpload()
    {
        SimTarget sim;
        QVERIFY(startSim(sim));
        const QString tools = TestEnv::freshDir(QStringLiteral("tools")) + "/";
        writeScript(tools + "avrdude_tv", QByteArray("[ \"$2\" = atmega328p ] && [ \"$4\" = USBASP ] || exit 9\n"
                                                     "for last; do :; done\n"
                                                     "exec /usr/bin/avrdude -p \"$2\" -c arduino -P ")
                                              + sim.port().toLocal8Bit() + " -b 57600 -V -U \"$last\"\n");
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        QString console;
        QList<int> percents;
        connect(&session, &AvrDudeSession::consoleAdd, this, [&](const QString &t) { console += t; });
        connect(&session, &AvrDudeSession::progress, this, [&](int p) { percents << p; });
        QSignalSpy ended(&session, &AvrDudeSession::uploadEnded);
        // Returns true once the upload has started; the result comes later through uploadEnded.
        QVERIFY(session.upload({"ZRB-USBASP", 1, "atmega328p", tools}, m_hex));
        QVERIFY(ended.wait(120000));
        QVERIFY2(ended[0][0].toBool(), qPrintable(console));
        // The console must begin with the command line exactly as the session shows it, quoted
        // paths and spacing included, followed by a blank line.
        QVERIFY(console.startsWith("[\"\"" + tools + "avrdude_tv\"  -p atmega328p -c USBASP    -V -U flash:w:\"" + m_hex + "\":i \"]\r\n\r\n"));
        // A successful session ends its console with the total time in milliseconds; digits may
        // contain commas.
        QVERIFY2(QRegularExpression(R"(\*\*\*\* \[Total upload time: [0-9,]+ ms \] \*\*\*\*$)").match(console).hasMatch(), qPrintable(console.right(80)));
        QCOMPARE(percents.last(), 100);
        QCOMPARE(sim.stopAndReadFlash().left(m_bin.size()), m_bin);
    }

    // A flash cell that does not keep what is written (a stand-in for a bad programmer or chip):
    // with verification the upload fails with avrdude's own words; without it, it cannot know.
    void sessionVerifiesTheFlash_data()
    {
        QTest::addColumn<bool>("verify");
        QTest::newRow("verify after upload") << true;
        QTest::newRow("classic command line with -V") << false;
    }
    void sessionVerifiesTheFlash()
    {
        QFETCH(bool, verify);
        // Picks the first image byte after byte 0 whose lowest bit is 1, and passes its address to
        // the simulator's stuck-bit option. For example, with image bytes 0x0c, 0x94, 0x35 at
        // addresses 0 to 2, byte 1 is even and byte 2 is odd, so stuck is 2.
        int stuck = 1;
        while (stuck < m_bin.size() && !(quint8(m_bin[stuck]) & 1))
            ++stuck;
        // The image must contain such a byte, or the bad cell would not affect the upload.
        QVERIFY(stuck < m_bin.size());
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::stockBootHex()}, false,
                           {"--ext-reset", "--stuck-bit", QStringLiteral("%1:1").arg(stuck)}),
                 qPrintable(sim.error()));
        const QString tools = TestEnv::freshDir(QStringLiteral("tools")) + "/";
        writeScript(tools + "avrdude_tv", QByteArray("v=; for a; do [ \"$a\" = -V ] && v=-V; last=$a; done\n"
                                                     "exec /usr/bin/avrdude -p \"$2\" -c arduino -P ")
                                              + sim.port().toLocal8Bit() + " -b 57600 $v -U \"$last\"\n");
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        QString console;
        connect(&session, &AvrDudeSession::consoleAdd, this, [&](const QString &t) { console += t; });
        QSignalSpy ended(&session, &AvrDudeSession::uploadEnded);
        AvrDudeSession::Target target{"ZRB-USBASP", 1, "atmega328p", tools};
        target.verify = verify;
        QVERIFY(session.upload(target, m_hex));
        QVERIFY(ended.wait(120000));
        // The session adds -V to the command line only when verification is off.
        QCOMPARE(console.contains(QLatin1String(" -V -U flash:w:")), !verify);
        if (verify) {
            QVERIFY2(!ended[0][0].toBool(), qPrintable(console));
            const QString desc = ended[0][1].toString();
            // With verification on, the failure description is avrdude's own mismatch line, with
            // the device byte, the input byte and the address in hex.
            QVERIFY2(QRegularExpression(QStringLiteral("^avrdude: verification mismatch, device 0x[0-9a-f]+ != input 0x[0-9a-f]+ "
                                                       "at addr 0x[0-9a-f]+$"))
                         .match(desc)
                         .hasMatch(),
                     qPrintable(desc + "\n" + console));
        } else {
            QVERIFY2(ended[0][0].toBool(), qPrintable(console));
        }
        const QByteArray flash = sim.stopAndReadFlash();
        // The cell cannot hold the written byte, so the flash differs from the image whether or
        // not the upload was reported good.
        QVERIFY(flash.left(m_bin.size()) != m_bin); // the chip is bad either way
    }

    void sessionRefusesMissingHex()
    {
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        QString console;
        connect(&session, &AvrDudeSession::consoleAdd, this, [&](const QString &t) { console += t; });
        QSignalSpy ended(&session, &AvrDudeSession::uploadEnded);
        // A missing HEX file is refused synchronously: upload returns false, uploadEnded(false)
        // has already been emitted once, and the runner is never started.
        QVERIFY(!session.upload({"ZRB-USBASP", 1, "atmega328p", ToolDir}, TestEnv::home() + "/none/Release/none.hex"));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended[0][0].toBool(), false);
        QVERIFY(console.contains("HEX file does not exist"));
        QVERIFY(!dude.busy());
    }

    // The chip check with stand-in probes: ISP first, TPI next, the table's first row wins.
    void chipCheck_data()
    {
        QTest::addColumn<QByteArray>("ispOutput");
        QTest::addColumn<QByteArray>("tpiOutput");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("lastPhrase");
        QTest::newRow("ATmega8 on ISP") << QByteArray("avrdude: device signature = 0x1e9307 (probably m8)\n") << QByteArray() << "ATmega8"
                                        << "Discovered microcontroller: atmega8" << "Magistrala ISP wykryto mikrokontroler : ATMEGA8";
        QTest::newRow("ATtiny10 on TPI") << QByteArray("avrdude error: cannot find USB device\n")
                                         << QByteArray("avrdude: Device signature = 0x1e9003\n") << "ATtiny10"
                                         << "Discovered microcontroller: attiny10" << "Magistrala TPI wykryto mikrokontroler : ATTINY10";
        // Both of this row's probes return a signature, yet no chip is to be reported.
        QTest::newRow("nothing connected") << QByteArray("avrdude: device signature = 0xffffff\n") << QByteArray("avrdude: device signature = 0x000000\n")
                                           << "" << "ERROR - microcontroller not detected (atmega328p)" << "Nie wykryto żadnego mikrokontrolera ";
        QTest::newRow("unknown signature") << QByteArray("avrdude: device signature = 0x1e0101\n") << QByteArray() << ""
                                           << "ERROR - microcontroller not detected (atmega328p)" << "Nie wykryto żadnego mikrokontrolera ";
    }
    void chipCheck()
    {
        QFETCH(QByteArray, ispOutput);
        QFETCH(QByteArray, tpiOutput);
        QFETCH(QString, chip);
        QFETCH(QString, console);
        QFETCH(QString, lastPhrase);
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        session.setProbeRunner([&](const AvrDudeCommands::Command &c) { return c.args.contains("atmega8") ? ispOutput : tpiOutput; });
        QString shown;
        QStringList phrases;
        connect(&session, &AvrDudeSession::consoleSet, this, [&](const QString &t) { shown = t; });
        connect(&session, &AvrDudeSession::speak, this, [&](const QString &p) { phrases << p; });
        QSignalSpy discovered(&session, &AvrDudeSession::chipDiscovered);
        QSignalSpy ended(&session, &AvrDudeSession::checkEnded);
        session.check({"ZRB-USBASP", 1, "atmega328p", ToolDir});
        QCOMPARE(ended.count(), 1); // a stand-in answers at once
        QCOMPARE(ended[0][0].toString(), chip);
        QCOMPARE(shown, console);
        QCOMPARE(phrases.last(), lastPhrase);
        // chipDiscovered is emitted only when a chip was identified, never for the not-detected
        // rows.
        QCOMPARE(discovered.count(), chip.isEmpty() ? 0 : 1);
    }

    // The real avrdude with no USBasp: no signature on either bus.
    void chipCheckWithRealAvrdude()
    {
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        QString shown;
        connect(&session, &AvrDudeSession::consoleSet, this, [&](const QString &t) { shown = t; });
        QSignalSpy ended(&session, &AvrDudeSession::checkEnded);
        session.check({"ZRB-USBASP", 1, "atmega328p", ToolDir});
        // The window goes on meanwhile: nothing is decided before avrdude has answered.
        QCOMPARE(ended.count(), 0);
        // While the real avrdude runs, the session reports that it is still probing.
        QVERIFY(session.probing());
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended[0][0].toString(), QString());
        QCOMPARE(shown, QStringLiteral("ERROR - microcontroller not detected (atmega328p)"));
    }

    // What a real run looks like to the runner: reads cut inside a character and a write bar
    // whose last marks come in one read with the next bar's banner. The console gets the path
    // whole, and a good write ends at 100 %.
    void readsCutAnywhere()
    {
        const QString dir = TestEnv::freshDir(QStringLiteral("cut"));
        TTvAvrDude dude;
        dude.AvrDudePathName = dir + "/avrdude_tv";
        // The first printf ends halfway through a two-byte UTF-8 character, and the next completes
        // it after a pause. The write bar stops two marks short of the 50 in the reading bar, so
        // 96 (48 of 50) is expected. Its last two marks then come in a single write together with
        // the reading bar and the closing line.
        writeScript(dude.AvrDudePathName, "printf 'avrdude: reading input file /home/\\305'\nsleep 0.3\n"
                                          "printf '\\202ukasz/x.hex for flash\\n\\nWriting | ################################################'\n"
                                          "sleep 0.3\n"
                                          "printf '## | 100%% 0.04s\\n\\nReading | ##################################################"
                                          " | 100%% 0.02s\\n\\navrdude done.  Thank you.\\n'\n");
        dude.AvrDudeParams = QStringList{"-p", "atmega328p"};
        const Run r = runToEnd(dude);
        QVERIFY(r.finished);
        QCOMPARE(r.ends.size(), 1);
        QCOMPARE(r.ends[0].status, 1);
        QVERIFY2(r.console.contains(QString::fromUtf8("/home/łukasz/x.hex for flash")), qPrintable(r.console));
        // No replacement character means the split bytes were joined before decoding, not decoded
        // one read at a time.
        QVERIFY(!r.console.contains(QChar::ReplacementCharacter));
        QVERIFY(r.percents.contains(96));
        QCOMPARE(r.percents.last(), 100);
    }

    // Reset opens the USBasp; with none attached that is a failure the user reads.
    void usbaspResetWithoutDevice()
    {
        TTvAvrDude dude;
        AvrDudeSession session(&dude);
        QString console;
        connect(&session, &AvrDudeSession::consoleAdd, this, [&](const QString &t) { console += t; });
        QSignalSpy ended(&session, &AvrDudeSession::resetEnded);
        // Resets through the packaged tools. With no USBasp attached, the console holds only
        // avrdude's not-found error.
        session.resetUsbasp(ToolDir);
        QVERIFY(ended.wait(60000));
        QCOMPARE(ended[0][0].toBool(), false);
        QCOMPARE(console, QStringLiteral("Error: Could not find USBasp!"));
    }
};

TV_TEST_MAIN(TestAvrDudeSim, QCoreApplication)
#include "tst_avrdude_sim.moc"
