// The serial terminal: its command line, and the real PuTTY (on a virtual X display) closed
// before a bootloader upload over its port and started again afterwards with the same arguments.
#include "TerminalLauncher.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <unistd.h>

namespace {
// A pseudo-terminal pair standing for a serial port; the master side stays open for the test.
struct Pty {
    // master stays -1 and path stays empty when the pair cannot be made; the test checks path
    // before using it.
    int master = -1;
    QString path;
    Pty()
    {
        // O_NOCTTY keeps the pty from becoming the test's controlling terminal. grantpt and
        // unlockpt must both succeed before ptsname gives the slave path that a terminal opens.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            path = QString::fromLocal8Bit(ptsname(master));
    }
    ~Pty()
    {
        // A descriptor is closed only if one was opened.
        if (master >= 0)
            ::close(master);
    }
};

// A process counts as alive while its /proc cmdline reads non-empty.
bool alive(qint64 pid) { return !Terminal::readProcCmdline(QStringLiteral("/proc/%1").arg(pid)).isEmpty(); }
} // namespace

class TestTerminal : public QObject
{
    Q_OBJECT
    QProcess m_xvfb;
    // Pids of every terminal the test saw start, so cleanup can end them even when a check fails
    // partway through.
    QList<qint64> m_started;

    // Polls up to 100 times at 50 ms, about five seconds in all, for a terminal found on the port.
    // It returns that terminal's pid, or 0 if none appears.
    qint64 waitForTerminal(const QString &port)
    {
        for (int i = 0; i < 100; ++i) {
            if (const auto f = Terminal::findOnPort(port))
                return f->pid;
            QTest::qWait(50);
        }
        return 0;
    }

private slots:
    void command_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("text");
        // The caption "115 200" loses its space and becomes 115200 in the -sercfg value.
        QTest::newRow("port at 115 200") << "/dev/ttyUSB0" << "115 200" << QStringList{"-serial", "/dev/ttyUSB0", "-sercfg", "115200,8,n,1,N"}
                                         << " -serial /dev/ttyUSB0 -sercfg 115200,8,n,1,N";
        // The & that marks the menu accelerator is removed as well.
        QTest::newRow("menu accelerator removed") << "/dev/ttyS0" << "&1 000 000" << QStringList{"-serial", "/dev/ttyS0", "-sercfg", "1000000,8,n,1,N"}
                                                  << " -serial /dev/ttyS0 -sercfg 1000000,8,n,1,N";
        // An empty caption falls back to 9600.
        QTest::newRow("no speed ticked gives 9600") << "/dev/ttyUSB1" << "" << QStringList{"-serial", "/dev/ttyUSB1", "-sercfg", "9600,8,n,1,N"}
                                                    << " -serial /dev/ttyUSB1 -sercfg 9600,8,n,1,N";
        // A port given as the word "putty" yields no arguments and an empty text.
        QTest::newRow("no port chosen: no parameters") << "putty" << "57 600" << QStringList() << "";
    }
    void command()
    {
        QFETCH(QString, port);
        QFETCH(QString, caption);
        QFETCH(QStringList, args);
        QFETCH(QString, text);
        // As every row shows, the text is the argument list with a space before each word.
        const Terminal::Launch l = Terminal::command(QStringLiteral("/data/putty"), port, caption);
        QCOMPARE(l.program, QStringLiteral("/data/putty"));
        QCOMPARE(l.args, args);
        QCOMPARE(l.text, text);
    }

    // Only a terminal opened on exactly that port counts.
    void namesPort_data()
    {
        QTest::addColumn<QStringList>("argv");
        QTest::addColumn<bool>("match");
        // A match needs a putty program and -serial followed by exactly this port.
        QTest::newRow("putty on the port") << QStringList{"/usr/bin/putty", "-serial", "/dev/ttyUSB0", "-sercfg", "9600,8,n,1,N"} << true;
        // /dev/ttyUSB01 only begins with the port name, so it must not match.
        QTest::newRow("putty on another port") << QStringList{"/usr/bin/putty", "-serial", "/dev/ttyUSB01"} << false;
        // A shell, plink, a bare -serial and -load with the port all fail to match, so only
        // putty's -serial argument counts.
        QTest::newRow("another program naming the port") << QStringList{"/bin/sh", "-c", "x", "-serial", "/dev/ttyUSB0"} << false;
        QTest::newRow("plink on the port") << QStringList{"plink", "-serial", "/dev/ttyUSB0"} << false;
        QTest::newRow("-serial without a port") << QStringList{"putty", "-serial"} << false;
        QTest::newRow("putty on a session") << QStringList{"putty", "-load", "/dev/ttyUSB0"} << false;
    }
    void namesPort()
    {
        QFETCH(QStringList, argv);
        QFETCH(bool, match);
        QCOMPARE(Terminal::namesPort(argv, QStringLiteral("/dev/ttyUSB0")), match);
    }

    void closeAndRestart()
    {
        // The test is skipped unless both Xvfb and /usr/bin/putty are present.
        if (QStandardPaths::findExecutable("Xvfb").isEmpty() || !QFileInfo::exists("/usr/bin/putty"))
            QSKIP("needs Xvfb and putty");
        // With -displayfd 1, Xvfb writes the display number it chose to standard output, so no
        // fixed number has to be free.
        m_xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp"});
        QVERIFY(m_xvfb.waitForReadyRead(10000));
        // The number read back gets a leading colon and becomes DISPLAY for every child started
        // after it.
        const QByteArray display = ":" + m_xvfb.readAllStandardOutput().trimmed();
        qputenv("DISPLAY", display);

        // Two ports are used: one whose terminal gets closed, and one whose terminal must survive.
        Pty upload, other;
        QVERIFY(!upload.path.isEmpty() && !other.path.isEmpty());
        TerminalLauncher term;
        // After closing, the recorded program is expected to be /usr/bin/putty, the process found
        // on the port, rather than this launch path.
        term.puttyPath = QStringLiteral(PACKAGING_TOOLS "/putty");
        term.TerminalPort = upload.path;
        QVERIFY(term.startTerminal(QStringLiteral("57 600")));
        term.TerminalPort = other.path;
        // TerminalPort changes between the two starts, so each terminal opens on its own pty.
        QVERIFY(term.startTerminal(QStringLiteral("9 600")));
        const qint64 onUpload = waitForTerminal(upload.path);
        const qint64 onOther = waitForTerminal(other.path);
        QVERIFY(onUpload && onOther);
        m_started << onUpload << onOther;
        // A program that is not the terminal but names the port on its command line.
        QProcess bystander;
        // The words after the script become the shell's positional arguments, so its command line
        // names the port after -serial while the program is not putty.
        bystander.start("/bin/sh", {"-c", "sleep 60; :", "-serial", upload.path});
        QVERIFY(bystander.waitForStarted());

        QSignalSpy closed(&term, &TerminalLauncher::terminalClosed);
        // Closing must end only the terminal on the upload port, emit terminalClosed once, and
        // record that terminal's program and arguments for the restart.
        term.CloseRunningTerminal(upload.path);
        QCOMPARE(closed.count(), 1);
        QVERIFY(!alive(onUpload));
        QVERIFY(alive(onOther));
        QCOMPARE(bystander.state(), QProcess::Running);
        QVERIFY(term.TerminalRestartPending);
        QCOMPARE(term.TerminalExePath, QStringLiteral("/usr/bin/putty"));
        QCOMPARE(term.TerminalArgs, (QStringList{"-serial", upload.path, "-sercfg", "57600,8,n,1,N"}));

        QSignalSpy restarted(&term, &TerminalLauncher::terminalRestarted);
        // actionEnded starts the recorded terminal again and clears the pending flag.
        term.actionEnded();
        QVERIFY(restarted.wait(5000));
        const qint64 again = waitForTerminal(upload.path);
        QVERIFY(again);
        m_started << again;
        const auto found = Terminal::findOnPort(upload.path);
        // The restarted terminal must run with exactly the recorded arguments.
        QCOMPARE(found->args, term.TerminalArgs);
        QVERIFY(!term.TerminalRestartPending);

        // A later upload over a port without a terminal closes nothing and restarts nothing.
        Pty quiet;
        // quiet has no terminal, so nothing is closed, no restart becomes pending, and the close
        // count stays at 1.
        term.CloseRunningTerminal(quiet.path);
        QVERIFY(!term.TerminalRestartPending);
        QCOMPARE(closed.count(), 1);
        term.actionEnded();
        // No terminalRestarted signal within 1.5 s shows that this actionEnded starts nothing.
        QVERIFY(!restarted.wait(1500));
        QVERIFY(alive(again) && alive(onOther));
        bystander.kill();
        bystander.waitForFinished();
    }

    void cleanupTestCase()
    {
        // Sends SIGTERM to each recorded terminal that is still alive, then stops Xvfb, waiting at
        // most 5 s for it.
        for (qint64 pid : m_started) {
            if (alive(pid))
                ::kill(pid_t(pid), SIGTERM);
        }
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished(5000);
        }
    }
};

TV_TEST_MAIN(TestTerminal, QCoreApplication)
#include "tst_terminal.moc"
