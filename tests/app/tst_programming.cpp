// Programming from the window as a user does it: F9 with each programmer row, the chip check and
// the terminal hand-over, against the real avrdude and TvBoot in the simulated chip.
#include "AvrDudeSession.h"
#include "ChipTarget.h"
#include "ProgrammerTable.h"
#include "DeviceSource.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TForm1.h"
#include "TTvAvrDude.h"
#include "HardwareArbiter.h"
#include "ProgressPanel.h"
#include "TTvBootload.h"
#include "TTvFT232a.h"
#include "TerminalLauncher.h"
#include "TvVoice.h"
#include "TestEnv.h"
#include "ToolsStore.h"
#include "WindowFixture.h"
#include "SysFixture.h"
#if HAVE_SIM
#include "HexImage.h"
#include "SimTarget.h"
#endif

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>

#include <csignal>
#include <memory>
#include <pty.h>
#include <unistd.h>

namespace {
QByteArray run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitCode() == 0 && p.exitStatus() == QProcess::NormalExit ? QByteArray() : p.readAll() + " (failed)";
}

// A pseudo-terminal standing for a serial port nobody uploads to.
struct Pty {
    int master = -1, slave = -1;
    QString path;
    Pty()
    {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0)
            path = QString::fromLocal8Bit(name);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
};

bool alive(qint64 pid)
{
    return !Terminal::readProcCmdline(QStringLiteral("/proc/%1").arg(pid)).isEmpty();
}
} // namespace

class TestProgramming : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;
    QString appHex; // a program for the ATmega328P built by avr-gcc, below TvBoot
    QList<qint64> terminals;

    // A project whose Release folder holds `hex`, opened in a started window.
    std::unique_ptr<TForm1> openProject(const QString &name, const QByteArray &projectFile, const QString &hex)
    {
        const QString d = WindowFixture::project(name, projectFile);
        QDir().mkpath(d + QStringLiteral("/Release"));
        if (!hex.isEmpty())
            QFile::copy(hex, d + QStringLiteral("/Release/") + name + QStringLiteral(".hex"));
        auto w = WindowFixture::start();
        if (!w)
            return nullptr;
        w->OpenMainProject(d);
        return w;
    }

    QString console(TForm1 *w) const { return w->Console->mConsole->toPlainText(); }

    // avrdude played by a shell script in the tool folder; every run appends a line to the log.
    QString standInAvrdude(const QByteArray &body)
    {
        const QString tool = WindowFixture::dataDir() + QStringLiteral("avrdude/avrdude_tv");
        QDir().mkpath(WindowFixture::dataDir() + QStringLiteral("avrdude"));
        const QString log = WindowFixture::dataDir() + QStringLiteral("avrdude/runs.log");
        QFile::remove(log);
        TestEnv::writeFile(tool, "#!/bin/sh\necho run >> '" + log.toUtf8() + "'\n" + body);
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return log;
    }
    static int runsIn(const QString &log) { return TestEnv::readFile(log).count("run\n"); }

    // A stand-in body that starts a child of its own (as avrdude's launcher does) and waits;
    // the numbers of both are written to `pids` once they run.
    static QByteArray withChild(const QString &pids, const QByteArray &first = QByteArray())
    {
        const QByteArray f = pids.toUtf8();
        return first + "sleep 600 &\necho $$ $! > '" + f + ".part'\nmv '" + f + ".part' '" + f + "'\nwait\n";
    }
    static QList<qint64> pidsIn(const QString &pids)
    {
        QList<qint64> out;
        for (const QByteArray &p : TestEnv::readFile(pids).trimmed().split(' '))
            out << p.toLongLong();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE));
        const QString elf = TestEnv::home() + QStringLiteral("/app.elf");
        appHex = TestEnv::home() + QStringLiteral("/app.hex");
#if HAVE_SIM
        QByteArray err = run(QStringLiteral("avr-gcc"), {"-mmcu=atmega328p", "-Os", "-DF_CPU=16000000UL", "-DBOOT_START=0x7800",
                                                         "-o", elf, QStringLiteral(BOOT_FIXTURES "/app.c")});
#else
        TestEnv::writeFile(TestEnv::home() + QStringLiteral("/app.c"), "int main(void) { for (;;) ; }\n");
        QByteArray err = run(QStringLiteral("avr-gcc"),
                             {"-mmcu=atmega328p", "-Os", "-o", elf, TestEnv::home() + QStringLiteral("/app.c")});
#endif
        QVERIFY2(err.isEmpty(), err.constData());
        err = run(QStringLiteral("avr-objcopy"), {"-O", "ihex", "-R", ".eeprom", elf, appHex});
        QVERIFY2(err.isEmpty(), err.constData());
    }
    void init()
    {
        prompts = new ScriptedPrompts;
        QDir().mkpath(WindowFixture::dataDir());
    }
    void cleanup()
    {
        delete prompts;
        prompts = nullptr;
        for (qint64 pid : std::as_const(terminals))
            ::kill(pid_t(pid), SIGKILL);
        terminals.clear();
    }

    // The console shows the command as composed, whatever avrdude then makes of the missing
    // programmer; the run ends with the time line and never counts as written.
    void uploadShowsTheComposedCommand_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<int>("speedRow");
        QTest::addColumn<QString>("programmerPart");
        QTest::addColumn<bool>("verify");
        QTest::newRow("USBasp turbo") << "ZRB-USBASP" << 0 << "USBASP   -B 0.5 " << true;
        QTest::newRow("USBasp normal: three spaces") << "ZRB-USBASP" << 1 << "USBASP   " << true;
        QTest::newRow("USBasp slow") << "ZRB-USBASP" << 2 << "USBASP   -B 8 " << true;
        QTest::newRow("USBasp slowmotion") << "ZRB-USBASP" << 3 << "USBASP   -B 93 " << true;
        QTest::newRow("FT232R normal") << "ZRB-FT232R" << 0 << "ZRB-FT232R -P ft0  " << true;
        QTest::newRow("FT232R slow") << "ZRB-FT232R" << 1 << "ZRB-FT232R -P ft0  -B 2400 " << true;
        // "Verify after upload" off: the classic command line, which skips the reading back.
        QTest::newRow("USBasp normal, unverified") << "ZRB-USBASP" << 1 << "USBASP   " << false;
    }
    void uploadShowsTheComposedCommand()
    {
        QFETCH(QString, programmer);
        QFETCH(int, speedRow);
        QFETCH(QString, programmerPart);
        QFETCH(bool, verify);
        auto w = openProject(QStringLiteral("blink"), "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=" + programmer.toLatin1() + "\r\n",
                             appHex);
        QVERIFY(w);
        QCOMPARE(w->Target->Choice->cbProgrammer->currentText(), programmer);
        w->Target->Choice->cbTarget->setCurrentIndex(speedRow);
        QVERIFY(w->actUpload->isEnabled());
        QVERIFY(w->Prefs->mnuVerifyUpload->isChecked()); // on unless the user turns it off
        if (!verify)
            w->Prefs->mnuVerifyUpload->trigger();
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(ended.wait(60000) || ended.count() == 1);
        const QString expected = QStringLiteral("[\"\"") + WindowFixture::dataDir() + QStringLiteral("avrdude/avrdude_tv\"  -p atmega328p -c ")
                                 + programmerPart + (verify ? QStringLiteral(" ") : QStringLiteral(" -V ")) + QStringLiteral("-U flash:w:\"")
                                 + w->HexFilePath() + QStringLiteral("\":i \"]");
        const QString text = console(w.get());
        QVERIFY2(text.startsWith(expected), qPrintable(text.left(400)));
        QVERIFY2(text.contains(QLatin1String("**** [Total upload time: ")), qPrintable(text));
        QCOMPARE(ended.first().at(0).toBool(), false); // nothing to write to: a failure
        QVERIFY(QApplication::overrideCursor() == nullptr);
        QTRY_VERIFY(!w->TvAvrDude1->busy());
    }

    // A close while avrdude runs offers to stop it: Yes stops it and closes, No closes by itself
    // when avrdude has ended (the window waits, dimmed), Escape keeps the window and the job.
    void closeDuringAnUpload_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("Yes stops avrdude and closes") << int(Prompt::Yes) << true << true;
        QTest::newRow("No closes when avrdude has ended") << int(Prompt::No) << true << false;
        QTest::newRow("Escape keeps working") << int(Prompt::Cancel) << false << false;
    }
    void closeDuringAnUpload()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QFETCH(bool, stopped);
        auto w = openProject(QStringLiteral("slow"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        // Long enough that only a stop ends it within the wait below.
        const QString pids = WindowFixture::dataDir() + QStringLiteral("avrdude/pids");
        QFile::remove(pids);
        standInAvrdude(stopped ? withChild(pids) : "sleep 2\necho 'avrdude error: cannot find USB device' >&2\nexit 1\n");
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(w->TvAvrDude1->busy());
        if (stopped)
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pids), 15000);
        prompts->messageAnswers << answer;
        QVERIFY(!w->close());
        QCOMPARE(prompts->messages.first().caption, QStringLiteral("Question"));
        QVERIFY(prompts->messages.first().text.startsWith(QStringLiteral("avrdude is still running.")));
        if (!closes) {
            QVERIFY(w->isVisible() && w->isEnabled());
            QVERIFY(ended.wait(15000));
            QTest::qWait(200);
            QVERIFY(w->isVisible()); // nothing closes it later
            return;
        }
        // Waiting to close, the window still works: Stop and Escape reach the job.
        QVERIFY(w->isEnabled());
        QVERIFY(prompts->messageTexts().contains(QStringLiteral("Wait for TvAvrDude Thread end")));
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 15000);
        // Closing ended avrdude's launcher and what it started.
        if (stopped) {
            for (qint64 pid : pidsIn(pids))
                QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
        }
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.first().at(0).toBool(), false);
        QVERIFY(console(w.get()).contains(QLatin1String("**** [Total upload time: ")));
        if (stopped)
            QVERIFY2(console(w.get()).contains(QLatin1String("stopped before avrdude")), qPrintable(console(w.get())));
    }

    // A hung avrdude (its port gone, it spins and prints nothing) is ended by Stop on the tool
    // bar or Escape, or by itself after the silence limit: the upload fails, the window works.
    void hungAvrdudeIsEnded_data()
    {
        QTest::addColumn<QString>("how"); // "escape", "button" or "silence"
        QTest::addColumn<QString>("says");
        QTest::newRow("Escape") << "escape" << "stopped before avrdude finished";
        QTest::newRow("Stop on the tool bar") << "button" << "stopped before avrdude finished";
        QTest::newRow("no output for the limit") << "silence" << "avrdude stopped responding";
    }
    void hungAvrdudeIsEnded()
    {
        QFETCH(QString, how);
        QFETCH(QString, says);
        auto w = openProject(QStringLiteral("hung"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        const QString pids = WindowFixture::dataDir() + QStringLiteral("avrdude/pids");
        QFile::remove(pids);
        standInAvrdude(withChild(pids, "echo 'avrdude: opening the programmer'\n"));
        if (how == "silence")
            w->AvrDude->setSilenceLimit(1500);
        QVERIFY(!w->actStop->isEnabled());
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QTRY_VERIFY(w->TvAvrDude1->busy() && w->actStop->isEnabled());
        QVERIFY(!ended.wait(300)); // it hangs
        if (how == "escape") {
            QTest::keyClick(w.get(), Qt::Key_Escape);
        } else if (how == "button") {
            auto *bar = w->findChild<QToolBar *>(QStringLiteral("tbProgramming"));
            QTest::mouseClick(bar->widgetForAction(w->actStop), Qt::LeftButton);
        }
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().at(0).toBool(), false);
        QVERIFY2(ended.first().at(1).toString().contains(says), qPrintable(ended.first().at(1).toString()));
        QVERIFY2(console(w.get()).contains(says), qPrintable(console(w.get())));
        QTRY_VERIFY(!w->TvAvrDude1->busy() && !w->actStop->isEnabled() && w->actUpload->isEnabled());
        QVERIFY(QApplication::overrideCursor() == nullptr);
        // The launcher's child went with it: nothing is left holding the programmer.
        QVERIFY(QFileInfo::exists(pids));
        for (qint64 pid : pidsIn(pids))
            QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
    }

    // Closing always has a way out. After "No" (close when avrdude has ended) with a programmer
    // that never ends, the window still works: Escape stops the job and the window closes; a
    // second close asks again, where Yes stops it and closes, and Cancel calls the close off.
    void waitingCloseHasAWayOut_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("closes");
        QTest::newRow("Escape stops it, the window closes") << "escape" << true;
        QTest::newRow("second close, Yes") << "yes" << true;
        QTest::newRow("second close, Cancel keeps the window") << "cancel" << false;
    }
    void waitingCloseHasAWayOut()
    {
        QFETCH(QString, then);
        QFETCH(bool, closes);
        auto w = openProject(QStringLiteral("forever"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        const QString pids = WindowFixture::dataDir() + QStringLiteral("avrdude/pids");
        QFile::remove(pids);
        standInAvrdude(withChild(pids));
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pids), 15000);
        prompts->messageAnswers << int(Prompt::No);
        QVERIFY(!w->close());
        QVERIFY(w->isVisible() && w->isEnabled() && w->actStop->isEnabled());
        const int asked = prompts->messages.size();
        if (then == "escape") {
            QTest::keyClick(w.get(), Qt::Key_Escape);
        } else {
            prompts->messageAnswers << int(then == "yes" ? Prompt::Yes : Prompt::Cancel);
            QVERIFY(!w->close());
            QVERIFY(prompts->messages.size() > asked);
            QVERIFY(prompts->messages.at(asked).text.startsWith(QStringLiteral("avrdude is still running.")));
        }
        if (closes) {
            QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 15000);
            QCOMPARE(ended.count(), 1);
            for (qint64 pid : pidsIn(pids))
                QTRY_VERIFY_WITH_TIMEOUT(!alive(pid), 10000);
            return;
        }
        QVERIFY(w->isVisible() && w->TvAvrDude1->busy());
        QCOMPARE(w->windowOpacity(), 1.0);
        // The close was called off: ending the job afterwards leaves the window open.
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(ended.wait(15000));
        QTRY_VERIFY(!w->TvAvrDude1->busy());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(w->isVisible());
    }

    // Every job starts the bar at 0, and a failed upload says it failed instead of showing how
    // far it got. The status bar says what its number counts.
    void progressBarTellsTheJob()
    {
        auto w = openProject(QStringLiteral("bar2"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        QCOMPARE(w->StatusPanel[3]->text(), QStringLiteral("%1 programmers").arg(w->Target->Choice->cbProgrammer->count()));
        const QByteArray fullBar = "printf 'Writing | ##################################################'\nprintf ' | 100%% 0.1s\\n'\n";
        standInAvrdude(fullBar + "printf '\\navrdude done.  Thank you.\\n'\n");
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(ended.wait(15000));
        QVERIFY2(ended.last().at(0).toBool(), qPrintable(console(w.get())));
        QCOMPARE(w->BuildProgress->value(), 100);
        // A chip check after it: the bar starts again, it does not go on saying 100 %.
        QTRY_VERIFY(!w->Hardware->busy());
        w->AvrDude->setProbeRunner([](const AvrDudeCommands::Command &) { return QByteArray("avrdude error: no chip\n"); });
        w->actCheckMcu->trigger();
        QCOMPARE(w->BuildProgress->value(), 0);
        QVERIFY2(!w->BuildProgress->text().contains(QLatin1String("100")), qPrintable(w->BuildProgress->text()));
        // The whole bar written, then the read-back fails: the bar says the upload failed.
        standInAvrdude(fullBar + "echo 'avrdude error: verification mismatch'\nexit 1\n");
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(ended.wait(15000));
        QCOMPARE(ended.last().at(0).toBool(), false);
        QCOMPARE(w->BuildProgress->value(), 0);
        QCOMPARE(w->BuildProgress->text(), QStringLiteral("upload failed"));
    }

    // One hardware job at a time: during an upload the chip check, Reset and a second upload are
    // refused with a console line and their buttons show it; afterwards they work again.
    void oneHardwareJobAtATime()
    {
        auto w = openProject(QStringLiteral("busy"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        const QString log = standInAvrdude("sleep 3\necho 'avrdude error: cannot find USB device' >&2\nexit 1\n");
        int probes = 0;
        w->AvrDude->setProbeRunner([&](const AvrDudeCommands::Command &) {
            ++probes;
            return QByteArray("avrdude error: cannot find USB device\n");
        });
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(w->Hardware->busy());
        QVERIFY(!w->actCheckMcu->isEnabled() && !w->actReset->isEnabled() && !w->actUpload->isEnabled());
        QVERIFY(w->actStop->isEnabled());
        // Asked another way than by the disabled buttons: Build & Upload's second half, a script.
        w->Target->CheckMcuExecute();
        w->Target->ResetExecute();
        w->Target->AvrUploadExecute();
        QCOMPARE(probes, 0);
        const QString text = console(w.get());
        for (const char *job : {"chip check", "reset", "upload"})
            QVERIFY2(text.contains(QStringLiteral("Busy: the upload on usb:ZRB-USBASP is still running - the %1 was not started")
                                       .arg(QLatin1String(job))),
                     qPrintable(text));
        QVERIFY(ended.wait(15000));
        QCOMPARE(ended.count(), 1);
        QCOMPARE(runsIn(log), 1);
        QTRY_VERIFY(!w->Hardware->busy());
        QVERIFY(w->actCheckMcu->isEnabled() && w->actReset->isEnabled() && w->actUpload->isEnabled());
        w->Target->CheckMcuExecute();
        QCOMPARE(probes, 2); // ISP, then TPI

        // During a slow probe the window keeps handling input: F9 and F10 find their buttons
        // off, and a second check, an upload or a reset asked for otherwise are refused; no
        // second avrdude starts beside the probe.
        int running = 0, most = 0;
        QString during; // the console while the probe runs (its result line replaces it)
        w->AvrDude->setProbeRunner([&](const AvrDudeCommands::Command &) {
            most = qMax(most, ++running);
            if (running == 1 && probes++ == 2) {
                QTest::keyClick(w.get(), Qt::Key_F9);
                QTest::keyClick(w.get(), Qt::Key_F10);
                w->Target->AvrUploadExecute();
                w->Target->CheckMcuExecute();
                w->Target->ResetExecute();
                during = console(w.get());
            }
            --running;
            return QByteArray("avrdude error: cannot find USB device\n");
        });
        w->Console->mConsole->clear();
        w->Target->CheckMcuExecute();
        QCOMPARE(most, 1);
        QCOMPARE(runsIn(log), 1); // no upload started
        for (const char *job : {"upload", "chip check", "reset"})
            QVERIFY2(during.contains(QStringLiteral("the chip check on usb:ZRB-USBASP is still running - the %1 was not started")
                                         .arg(QLatin1String(job))),
                     qPrintable(during));
    }

    // Another Torvane program (the command line) is refused the programmer the window holds,
    // and runs nothing.
    void otherProgramIsRefusedThePort()
    {
        auto w = openProject(QStringLiteral("shared"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", appHex);
        QVERIFY(w);
        const QString log = standInAvrdude("sleep 4\necho 'avrdude error: cannot find USB device' >&2\nexit 1\n");
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(w->Hardware->busy());
        QVERIFY(QFileInfo::exists(w->Hardware->lockFileOf(QStringLiteral("usb:ZRB-USBASP"))));
        QProcess cli;
        cli.setWorkingDirectory(w->ProjectDir());
        cli.start(QStringLiteral(TORVANE_CLI), {"upload", "--programmer", "ZRB-USBASP"});
        QVERIFY(cli.waitForFinished(30000));
        const QByteArray said = cli.readAllStandardError() + cli.readAllStandardOutput();
        QCOMPARE(cli.exitCode(), 1);
        QVERIFY2(said.contains("usb:ZRB-USBASP is in use by another Torvane program (process " + QByteArray::number(qApp->applicationPid())),
                 said.constData());
        QVERIFY(ended.wait(15000));
        QCOMPARE(runsIn(log), 1);
        // Once the window is done, the command line gets the programmer.
        QTRY_VERIFY(!w->Hardware->busy());
        cli.start(QStringLiteral(TORVANE_CLI), {"upload", "--programmer", "ZRB-USBASP"});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(runsIn(log), 2);
    }

    // After a build has set the bar to its own count of steps, an upload still shows its
    // percentage: 50 marks are 100 %, not the build's fraction of them.
    void uploadAfterABuildEndsAtAHundred()
    {
        auto w = openProject(QStringLiteral("bar"), "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=ZRB-USBASP\r\n", QString());
        QVERIFY(w);
        w->Prefs->mnuWarnAsError->setChecked(false);
        QTest::keyClick(w.get(), Qt::Key_F7);
        QVERIFY(WindowFixture::buildEnded(w.get()));
        QVERIFY2(!w->Build->failed(), qPrintable(console(w.get())));
        standInAvrdude("printf 'Writing | '\nsleep 0.2\nprintf '##################################################'\n"
                       "printf ' | 100%% 0.52s\\n\\navrdude done.  Thank you.\\n'\n");
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::uploadEnded);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(ended.wait(15000));
        QVERIFY2(ended.first().at(0).toBool(), qPrintable(console(w.get())));
        QCOMPARE(w->BuildProgress->maximum(), 100);
        QCOMPARE(w->BuildProgress->value(), 100);
        QCOMPARE(w->BuildProgress->text(), QStringLiteral("Upload to µC:  100%"));
    }

    // The chip check of the FT232R row checks with " -b 500000 " and no port; with nothing
    // attached it names the chip selected before.
    void ft232rCheckProbesAtItsOwnRate()
    {
        auto w = openProject(QStringLiteral("probe"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-FT232R\r\n", QString());
        QVERIFY(w);
        w->Target->Choice->cbTarget->setCurrentIndex(1);
        QStringList lines;
        w->AvrDude->setProbeRunner([&](const AvrDudeCommands::Command &c) {
            lines << c.display;
            return QByteArray("avrdude_tv: ftdi_usb_open() failed\n");
        });
        w->actCheckMcu->trigger();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(QLatin1String(" -p atmega8 -c ZRB-FT232R  -b 500000  -B375 ")), qPrintable(lines[0]));
        QVERIFY(!lines[0].contains(QLatin1String("ft0")));
        QCOMPARE(console(w.get()), QStringLiteral("ERROR - microcontroller not detected (atmega328p)"));
        QCOMPARE(w->McuName(), QStringLiteral("atmega328p"));
    }

    // The chip check returns to the window at once: while avrdude probes, the window's own loop
    // runs (no nested one), the hardware is held and the buttons say so; the result comes when
    // avrdude has answered. Stop ends a slow probe, and the check says it was stopped.
    void chipCheckNeverHoldsTheWindow()
    {
        auto w = openProject(QStringLiteral("async"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", QString());
        QVERIFY(w);
        const QString gate = WindowFixture::dataDir() + QStringLiteral("avrdude/gate");
        QFile::remove(gate);
        // The probe answers only once the test lets it: nothing is decided on a time.
        standInAvrdude("while [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\n"
                       "echo 'avrdude: device signature = 0x1e9307 (probably m8)'\n");
        QSignalSpy discovered(w->AvrDude, &AvrDudeSession::chipDiscovered);
        QSignalSpy ended(w->AvrDude, &AvrDudeSession::checkEnded);
        w->actCheckMcu->trigger();
        QVERIFY(w->Hardware->busy());
        QCOMPARE(ended.count(), 0);
        QVERIFY(!w->actCheckMcu->isEnabled() && !w->actUpload->isEnabled() && w->actStop->isEnabled());
        QVERIFY2(console(w.get()).contains(QLatin1String("Checking microcontroller ISP...")), qPrintable(console(w.get())));
        TestEnv::writeFile(gate, "go");
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended[0][0].toString(), QStringLiteral("ATmega8"));
        QCOMPARE(discovered.count(), 1);
        QTRY_VERIFY(!w->Hardware->busy());
        QVERIFY(w->actCheckMcu->isEnabled());
        QVERIFY(!QApplication::overrideCursor());

        // Stopped while the first probe waits: no second probe, the hardware is free again.
        QFile::remove(gate);
        const QString log = standInAvrdude("while [ ! -e '" + gate.toUtf8() + "' ]; do sleep 0.05; done\n");
        w->actCheckMcu->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(runsIn(log), 1, 15000);
        w->actStop->trigger();
        QVERIFY(ended.wait(30000));
        QCOMPARE(ended.last().at(0).toString(), QString());
        QVERIFY2(console(w.get()).contains(QLatin1String("Chip check stopped")), qPrintable(console(w.get())));
        QCOMPARE(runsIn(log), 1);
        QTRY_VERIFY(!w->Hardware->busy());
        QVERIFY(!QApplication::overrideCursor());
    }

    // Every programmer row the bar offers has the implementation that drives it, and the choice
    // goes to it: the simulator's check, a bootloader's upload, avrdude's upload.
    void everyRowHasItsTarget()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        for (const ProgrammerTable::Row &row : ProgrammerTable::rows()) {
            ChipTarget *t = w->Target->Targets->forRow(row.name);
            QVERIFY2(t, qPrintable(row.name));
            QVERIFY2(w->Target->Choice->cbProgrammer->findText(row.name) >= 0, qPrintable(row.name));
            // Only the simulated chip lives on while it holds the hardware.
            QCOMPARE(bool(t->capabilities() & ChipTarget::LiveChip), row.kind == ProgrammerTable::Kind::Simulator);
        }
        QVERIFY(!w->Target->Targets->forRow(QStringLiteral("programmer")));
        QVERIFY(!w->Target->Targets->forRow(QStringLiteral("zrb-ft232r")));
    }

    // F10 with the USBasp opens the programmer once through avrdude itself (no command
    // interpreter); its failure is said in the console.
    void resetWithUsbaspRunsAvrdude()
    {
        auto w = openProject(QStringLiteral("reset"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-USBASP\r\n", QString());
        QVERIFY(w);
        QList<AvrDudeCommands::Command> runs;
        w->AvrDude->setProbeRunner([&](const AvrDudeCommands::Command &c) {
            runs << c;
            return QByteArray("avrdude error: cannot find USB device with vid=0x16c0 pid=0x5dc vendor='www.fischl.de' "
                              "product='USBasp'\n");
        });
        QTest::keyClick(w.get(), Qt::Key_F10);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs[0].program, WindowFixture::dataDir() + QStringLiteral("avrdude/avrdude"));
        QCOMPARE(runs[0].args, (QStringList{"-p", "m8", "-c", "usbasp"}));
        QVERIFY2(console(w.get()).contains(QLatin1String("USBasp")), qPrintable(console(w.get())));
    }

    // Serial ports coming and going are told in the console.
    void portArrivalAndRemovalInTheConsole()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        TvDeviceEvent e;
        e.action = TvDeviceEvent::Action::Add;
        e.subsystem = QStringLiteral("tty");
        e.sysName = QStringLiteral("ttyUSB7");
        e.devNode = QStringLiteral("/dev/ttyUSB7");
        e.sysPath = QStringLiteral("/sys/devices/pci0000:00/usb1/1-1/ttyUSB7");
        w->DeviceSource->inject(e);
        QString text = console(w.get());
        QVERIFY2(text.contains(QLatin1String("New Serial Port connected to PC: /dev/ttyUSB7\nAvailable COM Ports\n-------------------")),
                 qPrintable(text));
        e.action = TvDeviceEvent::Action::Remove;
        w->DeviceSource->inject(e);
        text = console(w.get());
        QVERIFY2(text.endsWith(QLatin1String("Serial Port /dev/ttyUSB7 removed from PC!")), qPrintable(text));
    }

    // A voice that cannot speak (no sound device, a voice that is not installed) unticks
    // "Use Voice" for this run only, with one console line; the stored choice stays.
    void failingVoiceIsOffWithALine_data()
    {
        QTest::addColumn<bool>("soundDevice");
        QTest::addColumn<QString>("voice");
        QTest::addColumn<QString>("says");
        QTest::newRow("no sound device") << false << "pl" << "no sound device";
        QTest::newRow("voice not installed") << true << "no-such-voice" << "voice \"no-such-voice\"";
    }
    void failingVoiceIsOffWithALine()
    {
        QFETCH(bool, soundDevice);
        QFETCH(QString, voice);
        QFETCH(QString, says);
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->Prefs->mnuVoice->trigger();
        if (!w->Prefs->mnuVoice->isChecked())
            w->Prefs->mnuVoice->trigger();
        QVERIFY(w->settings()->boolValue(Setting::Voice));
        const QString root = TestEnv::freshDir("sysroot");
        if (soundDevice)
            TestEnv::writeFile(root + "/dev/snd/pcmC0D0p", "");
        w->Target->Voice1->systemRoot = root;
        w->Target->Voice1->voiceName = voice;
        QSignalSpy failed(w->Target->Voice1, &TvVoice::voiceFailed);
        w->Target->Say(QStringLiteral("Test"));
        w->Target->Say(QStringLiteral("Test again"));
        QVERIFY(failed.wait(10000));
        QTest::qWait(200);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!w->Prefs->mnuVoice->isChecked());
        QVERIFY(w->settings()->boolValue(Setting::Voice));
        const QString text = console(w.get());
        QCOMPARE(text.count(QStringLiteral("\"Use Voice\" is off for this run: ")), 1);
        QVERIFY2(text.contains(says), qPrintable(text));
    }

    // F10 on the FT232R pulses the pin that Torvane's avrdude configuration makes the reset pin
    // of ZRB-FT232R (RI), and says whether a pulse went out.
    void ft232rResetNamesOnePin()
    {
        QProcess avrdude;
        avrdude.setProcessChannelMode(QProcess::MergedChannels);
        avrdude.start(QStringLiteral("avrdude"), {"-C", "+" AVRDUDE_CONF, "-c", "ZRB-FT232R/S", "-p", "m8"});
        QVERIFY(avrdude.waitForFinished(30000));
        const QString definition = QString::fromLocal8Bit(avrdude.readAll());
        const QRegularExpressionMatch pin = QRegularExpression(QStringLiteral("\\breset\\s*=\\s*(\\d+)")).match(definition);
        QVERIFY2(pin.hasMatch(), qPrintable(definition));
        QCOMPARE(1 << pin.captured(1).toInt(), int(TTvFT232a::RiResetLine));

        auto w = openProject(QStringLiteral("ftreset"), "[project]\r\nmcu=atmega328p\r\nprogrammer=ZRB-FT232R\r\n", QString());
        QVERIFY(w);
        QTest::keyClick(w.get(), Qt::Key_F10);
        QCOMPARE(console(w.get()).count(QStringLiteral("RESET: ")), 1);
        QVERIFY2(console(w.get()).contains(QStringLiteral("RESET: no pulse was sent - no FT232R programmer could be opened")),
                 qPrintable(console(w.get())));
        QVERIFY(!w->Hardware->busy());
    }

    // A HEX file that gives no image stops the bootloader upload before anything is sent: the
    // image an earlier upload left in the client is not written instead.
    void bootloaderUploadWithoutImageSendsNothing_data()
    {
        QTest::addColumn<QByteArray>("hexText"); // empty: the file is gone
        QTest::newRow("HEX file removed after the build") << QByteArray();
        QTest::newRow("damaged HEX file") << QByteArray(":0000000AFF\r\n:broken\r\n");
    }
    void bootloaderUploadWithoutImageSendsNothing()
    {
        QFETCH(QByteArray, hexText);
        Pty port;
        QVERIFY(!port.path.isEmpty());
        auto w = openProject(QStringLiteral("gone"), "[project]\r\nmcu=atmega328p\r\nprogrammer=TvBoot RS232\r\n", appHex);
        QVERIFY(w);
        w->settings()->setValue(Setting::Comport, port.path);
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        QVERIFY(w->TvBootload1->ReadHexFromFile(appHex)); // what an earlier upload left behind
        if (hexText.isEmpty())
            QVERIFY(QFile::remove(w->HexFilePath()));
        else
            TestEnv::writeFile(w->HexFilePath(), hexText);
        QVERIFY(w->actUpload->isEnabled());
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(!w->TvBootload1->busy());
        const QString text = console(w.get());
        QVERIFY2(text.contains(QLatin1String("# ")) && text.contains(w->HexFilePath()), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("uploading HEX")), qPrintable(text));
    }

    // A bootloader that never answers (a port with nothing behind it): Escape ends the upload at
    // once instead of after the client's rounds of asking, and F9 works again.
    void escapeStopsABootloaderUpload()
    {
        Pty silent;
        QVERIFY(!silent.path.isEmpty());
        auto w = openProject(QStringLiteral("silent"), "[project]\r\nmcu=atmega328p\r\nprogrammer=TvBoot RS232\r\n", appHex);
        QVERIFY(w);
        w->settings()->setValue(Setting::Comport, silent.path);
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(w->TvBootload1->busy());
        QTRY_VERIFY(w->actStop->isEnabled() && !w->actUpload->isEnabled());
        QTest::qWait(300); // the client is waiting for the bootloader's prompt
        QElapsedTimer stopped;
        stopped.start();
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!w->TvBootload1->busy(), 1000);
        QVERIFY2(stopped.elapsed() < 1000, qPrintable(QString::number(stopped.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(console(w.get()).contains(QLatin1String("# Stopped by the user")), 1000);
        QVERIFY(!w->Hardware->busy());
        QVERIFY(w->actUpload->isEnabled() && !w->actStop->isEnabled());
        QVERIFY2(!console(w.get()).contains(QLatin1String("**** [Data upload time: ")), qPrintable(console(w.get())));
    }

    // The adapter chosen as ttyUSB0 comes back as ttyUSB1: the window follows it with a note and
    // keeps the new name; a port that does not open says why in words a user can act on.
    void bootPortFollowsItsAdapter()
    {
        const QString root = TestEnv::freshDir(QStringLiteral("desk"));
        SysFixture fx(root);
        QDir().mkpath(root + QStringLiteral("/dev"));
        fx.addUsbTty(fx.addUsb(QStringLiteral("1-1"), {{QStringLiteral("idVendor"), QStringLiteral("0403")},
                                                       {QStringLiteral("idProduct"), QStringLiteral("6001")},
                                                       {QStringLiteral("serial"), QStringLiteral("A50285BI")}}),
                     QStringLiteral("ttyUSB0"));
        TestEnv::writeFile(root + QStringLiteral("/dev/ttyUSB0"), "");
        auto w = openProject(QStringLiteral("moved"), "[project]\r\nmcu=atmega328p\r\nprogrammer=TvBoot RS232\r\n", appHex);
        QVERIFY(w);
        w->Target->Choice->DeviceRoot = root;
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        w->Target->Choice->cbTarget->setEditText(QStringLiteral("/dev/ttyUSB0"));
        Q_EMIT w->Target->Choice->cbTarget->textActivated(QStringLiteral("/dev/ttyUSB0")); // the user's choice
        QCOMPARE(w->settings()->stringValue(Setting::ComportIdentity), QStringLiteral("usb:0403:6001:A50285BI"));

        // Replugged: the same adapter is ttyUSB1 now.
        QDir(root + QStringLiteral("/sys")).removeRecursively();
        QFile::remove(root + QStringLiteral("/dev/ttyUSB0"));
        SysFixture again(root);
        again.addUsbTty(again.addUsb(QStringLiteral("1-2"), {{QStringLiteral("idVendor"), QStringLiteral("0403")},
                                                             {QStringLiteral("idProduct"), QStringLiteral("6001")},
                                                             {QStringLiteral("serial"), QStringLiteral("A50285BI")}}),
                        QStringLiteral("ttyUSB1"));
        TestEnv::writeFile(root + QStringLiteral("/dev/ttyUSB1"), "");
        w->Console->mConsole->clear();
        QTest::keyClick(w.get(), Qt::Key_F10);
        QCOMPARE(w->Target->Choice->cbTarget->currentText(), QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(w->settings()->stringValue(Setting::Comport), QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(w->TvBootload1->ComPort, QStringLiteral("/dev/ttyUSB1"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->TvBootload1->busy(), 20000);
        const QString text = console(w.get());
        QVERIFY2(text.contains(QLatin1String("# /dev/ttyUSB0 is gone; the same adapter (0403:6001 A50285BI) is now /dev/ttyUSB1")),
                 qPrintable(text));
        // This machine has no such adapter: the open fails and the console says what to do.
        QVERIFY2(text.contains(QLatin1String("# Port /dev/ttyUSB1 error # ")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("# /dev/ttyUSB1 does not exist: the adapter is unplugged")), qPrintable(text));
        QVERIFY(prompts->messages.isEmpty());
    }

    // The upload button tells which build F9 would write; without a HEX file it keeps its hint.
    void uploadButtonTellsTheBuildTime()
    {
        auto w = openProject(QStringLiteral("dated"), "[project]\r\nmcu=atmega328p\r\n", appHex);
        QVERIFY(w);
        auto *bar = w->findChild<QToolBar *>(QStringLiteral("tbProgramming"));
        QVERIFY(bar);
        QWidget *button = bar->widgetForAction(w->actUpload);
        QVERIFY(button);
        const QString before = w->actUpload->toolTip();
        QFile::remove(w->HexFilePath());
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(button, &enter);
        QCOMPARE(w->actUpload->toolTip(), before);

        QVERIFY(QFile::copy(appHex, w->HexFilePath()));
        QFile hex(w->HexFilePath());
        QVERIFY(hex.open(QIODevice::ReadWrite));
        const QDateTime built(QDate(2026, 3, 7), QTime(14, 5, 9));
        QVERIFY(hex.setFileTime(built, QFileDevice::FileModificationTime));
        hex.close();
        QApplication::sendEvent(button, &enter);
        const QLocale here = QLocale::system();
        QCOMPARE(w->actUpload->toolTip(), QStringLiteral(" dated.hex build on: \r\n ") + here.toString(built.date(), QLocale::ShortFormat)
                                              + QStringLiteral("   ") + here.toString(built.time(), QLocale::ShortFormat));
        QCOMPARE(button->toolTip(), w->actUpload->toolTip());
    }

    // The terminal's speed is one choice, made in the button's menu or in Settings.
    void terminalSpeedFromTheSettingsMenu()
    {
        auto w = WindowFixture::start();
        QVERIFY(w);
        QVERIFY(w->mnuTerminalSpeed->menuAction()->isEnabled());
        QAction *fast = nullptr;
        for (QAction *a : w->mnuTerminalSpeed->actions())
            fast = a->text() == QLatin1String("115 200") ? a : fast;
        QVERIFY(fast);
        fast->trigger();
        QCOMPARE(w->settings()->stringValue(Setting::MasterPuttySpeed), QStringLiteral("115200"));
        QVERIFY(w->Target->PuttyMenu->actions().contains(fast) && fast->isChecked());
        QCOMPARE(w->Target->PuttyMenu->defaultAction(), fast);
        int ticked = 0;
        for (QAction *a : w->Target->PuttyMenu->actions())
            ticked += a->isChecked() ? 1 : 0;
        QCOMPARE(ticked, 1);
    }

#if HAVE_SIM
    // F9 with "TvBoot RS232": the terminal on the upload's port goes away for the transfer and
    // comes back after it, a terminal on another port stays, and the program is in the flash.
    void bootloaderUploadFromTheWindow()
    {
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        Pty other;
        auto w = openProject(QStringLiteral("boot"), "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=TvBoot RS232\r\n",
                             appHex);
        QVERIFY(w);
        w->settings()->setValue(Setting::Comport, sim.port());
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        QCOMPARE(w->Target->Choice->cbTarget->currentText(), sim.port());

        QFile::remove(WindowFixture::dataDir() + QStringLiteral("putty"));
        QVERIFY(QFile::copy(QStringLiteral(TERMINAL_STANDIN), WindowFixture::dataDir() + QStringLiteral("putty")));
        QFile::setPermissions(WindowFixture::dataDir() + QStringLiteral("putty"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        auto startOn = [&](const QString &p) -> qint64 {
            w->Target->Terminal1->TerminalPort = p;
            w->Target->TerminalExecute();
            qint64 pid = 0;
            for (int i = 0; i < 100 && !pid; ++i) {
                QTest::qWait(20);
                if (const auto f = Terminal::findOnPort(p))
                    pid = f->pid;
            }
            terminals << pid;
            return pid;
        };
        QAction *speed = nullptr;
        for (QAction *a : w->Target->PuttyMenu->actions())
            speed = a->text() == QLatin1String("57 600") ? a : speed;
        QVERIFY(speed);
        speed->trigger();
        QCOMPARE(w->settings()->stringValue(Setting::MasterPuttySpeed), QStringLiteral("57600"));
        const qint64 onUpload = startOn(sim.port());
        const qint64 onOther = startOn(other.path);
        QVERIFY(onUpload && onOther);

        QSignalSpy restarted(w->Target->Terminal1, &TerminalLauncher::terminalRestarted);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(!alive(onUpload));
        QVERIFY(alive(onOther));
        QTRY_VERIFY_WITH_TIMEOUT(console(w.get()).contains(QLatin1String("**** [Data upload time: ")), 60000);
        const QString text = console(w.get());
        QVERIFY2(text.contains(QLatin1String("TvBoot 3x - uploading HEX: ...")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("\\*\\*\\*\\* \\[total upload time: [0-9,]+ ms \\] \\*\\*\\*\\*"))),
                 qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("# ")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("\nVerified: the flash holds the image (")), qPrintable(text));
        QVERIFY(restarted.wait(5000));
        terminals << restarted.first().at(0).toLongLong();
        const auto back = Terminal::findOnPort(sim.port());
        QVERIFY(back);
        QCOMPARE(back->args, (QStringList{"-serial", sim.port(), "-sercfg", "57600,8,n,1,N"}));
        QVERIFY(alive(onOther));

        QFile f(appHex);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray program = HexImage::decode(f.readAll()).bytes;
        w.reset();
        QCOMPARE(sim.stopAndReadFlash().left(program.size()), program);
    }

    // The chip check through the bootloader selects the chip and clock it reports.
    void bootloaderCheckSelectsTheReportedChip()
    {
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        auto w = openProject(QStringLiteral("which"), "[project]\r\nmcu=atmega8\r\nf_cpu=8000000\r\nprogrammer=TvBoot RS232\r\n", QString());
        QVERIFY(w);
        w->settings()->setValue(Setting::Comport, sim.port());
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        QCOMPARE(w->McuName(), QStringLiteral("atmega8"));
        w->actCheckMcu->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(console(w.get()).contains(QLatin1String("F_CPU: ")), 20000);
        QCOMPARE(console(w.get()), QStringLiteral("Wykryto mikrokontroler: ATmega328P\nF_CPU: 16000000 Hz"));
        QCOMPARE(w->Target->Choice->cbMcu->currentText(), QStringLiteral("ATmega328P"));
        QCOMPARE(w->McuName(), QStringLiteral("atmega328p"));
        QCOMPARE(w->FCpu(), QStringLiteral("16000000"));
        QTRY_VERIFY(!w->TvBootload1->busy());
    }

    // A bootloader that reports another chip than the project's is stopped before it erases.
    void bootloaderOfAnotherChipIsStopped()
    {
        SimTarget sim;
        QVERIFY2(sim.start("atmega328p", {SimTarget::bootHex("atmega328p")}, false), qPrintable(sim.error()));
        auto w = openProject(QStringLiteral("wrong"), "[project]\r\nmcu=atmega8\r\nprogrammer=TvBoot RS232\r\n", appHex);
        QVERIFY(w);
        w->settings()->setValue(Setting::Comport, sim.port());
        w->settings()->setValue(Setting::Baudrate, QStringLiteral("115200"));
        w->Target->Choice->ProgrammerChange();
        QTest::keyClick(w.get(), Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!w->TvBootload1->busy(), 20000);
        QVERIFY2(console(w.get()).contains(QLatin1String("uploading - stopped !")), qPrintable(console(w.get())));
        const int shown = prompts->messageTexts().indexOf(QStringLiteral("Bad target microcontroller: ATmega328P"));
        QVERIFY2(shown >= 0, qPrintable(prompts->messageTexts().join(QLatin1Char('|'))));
        QCOMPARE(prompts->messages.at(shown).caption, QStringLiteral(" BŁĄD !"));
        QVERIFY(!console(w.get()).contains(QLatin1String("total upload time")));
        w.reset();
        QCOMPARE(sim.stopAndReadFlash().left(0x7800), QByteArray(0x7800, char(0xFF))); // nothing written
    }
#endif
};

TV_TEST_MAIN(TestProgramming, QApplication)
#include "tst_programming.moc"
