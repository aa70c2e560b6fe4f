// The "Simulator" programmer in the real window: the example blink project built with F7 and run
// with F9 on simavr, its PB5 read from the pins panel, the UART's text, Stop, Reset, the trace,
// the debugger hook, and closing the project.
#include "HardwareArbiter.h"
#include "IniFile.h"
#include "MonitorPane.h"
#include "PinsPane.h"
#include "ScriptedPrompts.h"
#include "SimulatorTarget.h"
#include "TargetChoice.h"
#include "TestEnv.h"
#include "ToolsStore.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

class TestSimWindow : public QObject
{
    Q_OBJECT

    ScriptedPrompts *prompts = nullptr;

    static QString console(TForm1 *w) { return w->Console->mConsole->toPlainText(); }
    static QString monitor(TForm1 *w) { return w->Monitor->mMonitor->toPlainText(); }

    // A copy of a project folder (main.c and its project file) under the test home.
    static QString copyProject(const QString &from, const QString &name)
    {
        const QString d = WindowFixture::project(name, QByteArray(), false);
        for (const QString &f : QDir(from).entryList({"*.c", "tvproj.txt"}, QDir::Files))
            QFile::copy(from + QLatin1Char('/') + f, d + QLatin1Char('/') + f);
        return d;
    }

    // The window on the project, "Simulator" chosen in the programmer box with the keyboard (its
    // last row), and the project built with F7.
    static std::unique_ptr<TForm1> builtWithSimulator(const QString &folder)
    {
        auto w = WindowFixture::start();
        if (!w)
            return nullptr;
        w->OpenMainProject(folder);
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get()))
            return nullptr;
        QComboBox *box = w->Target->Choice->cbProgrammer;
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);
        if (w->Project->programmer() != QLatin1String("Simulator"))
            return nullptr;
        w->Prefs->mnuWarnAsError->setChecked(false);
        QTest::keyClick(w.get(), Qt::Key_F7);
        WindowFixture::buildEnded(w.get());
        if (w->Build->failed())
            qWarning("%s", qPrintable(console(w.get())));
        return w->Build->failed() ? nullptr : std::move(w);
    }

    // The pin's changes and the simulated time of the last, once the panel shows at least `n`.
    static bool waitForChanges(PinsPane *pane, const QString &pin, quint32 n, int wallMs = 15000)
    {
        return QTest::qWaitFor([&] { return pane->pin(pin).changes >= n; }, wallMs);
    }

private Q_SLOTS:
    void initTestCase()
    {
        ToolsStore::setStoreFile(QStringLiteral(TOOLS_STORE));
        prompts = new ScriptedPrompts;
    }

    void cleanupTestCase() { delete prompts; }

    // Blink toggles PB5 every 250 ms: 4 changes a second of simulated time, as the panel's own
    // record of the changes tells, whatever pace this machine keeps.
    void blinkTogglesPb5AtItsRate()
    {
        auto w = builtWithSimulator(copyProject(QStringLiteral(EXAMPLES "/blink"), QStringLiteral("blink")));
        QVERIFY(w);
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY2(w->Simulator->isRunning(), qPrintable(console(w.get())));
        QCOMPARE(w->BottomTabs->currentWidget(), w->Pins->pinsBox());
        PinsPane *pane = w->Pins;
        QVERIFY2(waitForChanges(pane, "PB5", 2), qPrintable(console(w.get())));
        const PinsPane::Pin first = pane->pin("PB5");
        QVERIFY(waitForChanges(pane, "PB5", first.changes + 8));
        const PinsPane::Pin later = pane->pin("PB5");
        const double rate = (later.changes - first.changes) / (later.changedAt - first.changedAt);
        QVERIFY2(qAbs(rate - 4.0) <= 0.2, qPrintable(QString::number(rate)));
        QVERIFY(later.output);
        // The ports of the ATmega328P, each pin a named lamp.
        for (const char *name : {"PB0", "PC5", "PD7"})
            QVERIFY2(pane->pin(name).known && pane->pinsBox()->findChild<QWidget *>(name), name);
        QVERIFY(!pane->pin("PA0").known);

        // Check MCU names the simulated chip and leaves it running.
        w->actCheckMcu->trigger();
        QVERIFY2(console(w.get()).contains(QRegularExpression("Simulated chip: atmega328p at [0-9]+ Hz, running")), qPrintable(console(w.get())));
        QVERIFY(w->Simulator->isRunning());

        // F10: the program starts again, the chip keeps running, and the pins panel's simulated
        // time starts again with it.
        const double beforeReset = pane->seconds();
        QVERIFY(beforeReset > 0.5);
        QTest::keyClick(w.get(), Qt::Key_F10);
        QVERIFY(console(w.get()).contains("RESET: the simulated chip starts its program again"));
        QVERIFY(w->Simulator->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(pane->seconds() < beforeReset - 0.25, 10000);

        // Escape is Stop.
        QVERIFY(w->actStop->isEnabled());
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(!w->Simulator->isRunning());
        QVERIFY(!w->Hardware->busy());
        QVERIFY(console(w.get()).contains(QRegularExpression("Simulator stopped after [0-9.]+ s of simulated time")));
        const quint32 stoppedAt = pane->pin("PB5").changes;
        QTest::qWait(600);
        QCOMPARE(pane->pin("PB5").changes, stoppedAt);

        // Running again and closing the project stops the chip.
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(w->Simulator->isRunning());
        QVERIFY(w->CloseMainProject());
        QVERIFY(!w->Simulator->isRunning());
        QVERIFY(!w->Hardware->busy());
    }

    // What the chip sends on UART0 shows in the monitor, and text typed there reaches it (the program echoes it with
    // the case of its letters swapped). Closing the window stops the chip.
    void uartTextShows()
    {
        auto w = builtWithSimulator(copyProject(QStringLiteral(SIM_FIXTURES "/hello"), QStringLiteral("hello")));
        QVERIFY(w);
        QSignalSpy bytes(w->Simulator, &SimulatorTarget::uartBytes);
        auto received = [&bytes] {
            QByteArray all;
            for (const QList<QVariant> &b : bytes)
                all += b.at(0).toByteArray();
            return all;
        };
        QTest::keyClick(w.get(), Qt::Key_F9);
        // Bytes sent before the program turns its receiver on are lost, as on a real chip.
        QVERIFY2(QTest::qWaitFor([&] { return received() == "hello\n"; }, 10000), received().constData());
        QVERIFY2(QTest::qWaitFor([&] { return monitor(w.get()).contains(QLatin1String("hello\n")); }, 5000), qPrintable(monitor(w.get())));
        QCOMPARE(w->BottomTabs->currentWidget(), w->Monitor->monitorBox());
        QVERIFY(!console(w.get()).contains(QLatin1String("\nhello\n")));
        // Typed into the monitor's send line, without a line end.
        QTest::keyClick(w->Monitor->cbLineEnd, Qt::Key_Home);
        QTest::keyClicks(w->Monitor->edSend, QStringLiteral("Echo"));
        QTest::keyClick(w->Monitor->edSend, Qt::Key_Return);
        QVERIFY2(QTest::qWaitFor([&] { return received() == "hello\neCHO"; }, 10000), received().constData());
        QVERIFY2(QTest::qWaitFor([&] { return monitor(w.get()).endsWith(QLatin1String("hello\neCHO")); }, 5000), qPrintable(monitor(w.get())));
        QVERIFY(w->close());
        QVERIFY(!w->Simulator->isRunning());
        QVERIFY(!w->Hardware->busy());
    }

    // A chip simavr does not carry is refused with a line naming the ones it does.
    void chipWithoutSimulationIsRefused()
    {
        const QString d = WindowFixture::project(QStringLiteral("tiny"), "[project]\r\nmcu=attiny10\r\nf_cpu=1000000\r\nprogrammer=Simulator\r\n");
        QDir().mkpath(d + "/Release");
        TestEnv::writeFile(d + "/Release/tiny.hex", ":00000001FF\r\n");
        auto w = WindowFixture::start();
        QVERIFY(w);
        w->OpenMainProject(d);
        // The stored row reads back.
        QCOMPARE(w->Target->Choice->cbProgrammer->currentText(), QStringLiteral("Simulator"));
        QCOMPARE(w->Project->programmer(), QStringLiteral("Simulator"));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(!w->Simulator->isRunning());
        const QString text = console(w.get());
        QVERIFY2(text.contains("attiny10") && text.contains("atmega328p"), qPrintable(text));
        QVERIFY(!w->Hardware->busy());
        // Check MCU says the same.
        w->Console->clear();
        w->actCheckMcu->trigger();
        QVERIFY2(console(w.get()).contains("attiny10") && console(w.get()).contains("atmega328p"), qPrintable(console(w.get())));
    }

    // Chosen pins go to a VCD file while the chip runs.
    void traceWritesVcd()
    {
        auto w = builtWithSimulator(copyProject(QStringLiteral(EXAMPLES "/blink"), QStringLiteral("trace")));
        QVERIFY(w);
        const QString vcd = TestEnv::home() + "/trace.vcd";
        PinsPane *pane = w->Pins;
        pane->edTracePins->setText("pb5, PD1");
        pane->edTraceFile->setText(vcd);
        pane->cbTrace->setChecked(true);
        QCOMPARE(w->Simulator->tracePins(), (QStringList{"PB5", "PD1"}));
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY(waitForChanges(pane, "PB5", 3));
        QTest::keyClick(w.get(), Qt::Key_Escape);
        const QByteArray text = TestEnv::readFile(vcd);
        QVERIFY2(text.contains("$var") && text.contains("PB5") && text.contains("$enddefinitions"), text.left(400).constData());

        // A pin written wrongly says so and traces nothing.
        pane->edTracePins->setText("PB9x");
        Q_EMIT pane->edTracePins->editingFinished();
        QVERIFY(w->Simulator->tracePins().isEmpty());
    }

    // "Debug in simulator": the chip waits halted for avr-gdb on a socket only this user can
    // open; the real avr-gdb attaches with the command the console gives, or the terminal gets
    // that command as its arguments. A TCP port comes only from the settings, on 127.0.0.1, said
    // in the console.
    void debugInSimulator()
    {
        auto w = builtWithSimulator(copyProject(QStringLiteral(EXAMPLES "/blink"), QStringLiteral("debug")));
        QVERIFY(w);
        const QString argsFile = TestEnv::home() + "/terminal-args";
        const QString terminal = TestEnv::home() + "/terminal";
        TestEnv::writeFile(terminal, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.toUtf8() + ".part' && mv '" + argsFile.toUtf8() + ".part' '" + argsFile.toUtf8() + "'\n");
        QFile::setPermissions(terminal, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        w->Simulator->terminalProgram = [terminal] { return terminal; };
        QAction *debug = w->findChild<QAction *>("actDebugSim");
        QVERIFY(debug);
        debug->trigger();
        QVERIFY(w->Simulator->isRunning());
        QCOMPARE(w->Simulator->gdbPort(), quint16(0));
        const QString socket = w->Simulator->gdbSocket();
        QVERIFY(QFileInfo(socket).exists());
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(argsFile); }, 5000));
        const QList<QByteArray> args = TestEnv::readFile(argsFile).split('\n');
        QCOMPARE(args.mid(0, 5), (QList<QByteArray>{"-e", "avr-gdb", "-q", "-ex", "target remote " + QFile::encodeName(socket)}));
        QVERIFY(args.at(5).endsWith("/Release/debug.elf"));
        QVERIFY(!console(w.get()).contains(QStringLiteral("any local user")));

        // No terminal: the command is in the console, and it attaches.
        w->Simulator->terminalProgram = [] { return QString(); };
        debug->trigger();
        const QString socket2 = w->Simulator->gdbSocket();
        QVERIFY(socket2 != socket && !QFileInfo::exists(socket));
        const QString line = QStringLiteral("avr-gdb -q -ex 'target remote %1' ").arg(socket2);
        QVERIFY2(console(w.get()).contains(line), qPrintable(console(w.get())));
        // The console comes forward with it, not the pins of a chip that waits halted.
        QCOMPARE(w->BottomTabs->currentWidget(), w->Console->consoleBox());
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start("avr-gdb", {"-batch", "-nx", "-ex", QStringLiteral("target remote ") + socket2, "-ex", "info registers pc",
                              w->Project->productPath("elf")});
        QVERIFY(QTest::qWaitFor([&] { return gdb.state() == QProcess::NotRunning; }, 30000));
        const QByteArray out = gdb.readAll();
        QVERIFY2(out.contains("pc") && out.contains("0x0"), out.constData());
        // gdb went away: the debugged run ends with it.
        QTRY_VERIFY_WITH_TIMEOUT(!w->Simulator->isRunning(), 30000);
        QVERIFY2(console(w.get()).contains(QStringLiteral("Simulator: the debugger detached after")), qPrintable(console(w.get())));

        // The user's TCP port: on loopback, and the console says who can reach it.
        quint16 free = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            free = probe.serverPort();
        }
        QVERIFY(IniWriteInt(w->settingsFile(), QStringLiteral("Simulator"), QStringLiteral("GdbTcpPort"), free));
        debug->trigger();
        QCOMPARE(w->Simulator->gdbPort(), free);
        QVERIFY2(console(w.get()).contains(QStringLiteral("The debugger's port 127.0.0.1:%1 is open as well: any local user can reach it").arg(free)),
                 qPrintable(console(w.get())));
        QTcpSocket other;
        other.connectToHost(QHostAddress::LocalHost, free);
        QVERIFY(other.waitForConnected(10000));
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(!w->Simulator->isRunning());
    }
};

TV_TEST_MAIN(TestSimWindow, QApplication)
#include "tst_simwindow.moc"
