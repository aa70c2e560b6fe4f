// The monitor session on real pseudo-terminals (socat pairs): text in both encodings, sent lines,
// a flood into the log, and the port lent to jobs of this program and of another one, with
// holders and jobs that misbehave.
#include "HardwareArbiter.h"
#include "MonitorSession.h"
#include "MonitorWorker.h"
#include "PortYield.h"
#include "SocatPair.h"
#include "TerminalLauncher.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSerialPort>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using Job = HardwareArbiter::Job;
using State = Monitor::State;

namespace {
// Loops because write() may take fewer bytes than asked, as a pseudo-terminal with a full buffer
// does; a return of 0 or -1 ends the loop with false, with no retry on interruption.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads for the whole ms window rather than stopping at the first bytes, so a caller sees
// everything sent in that time; poll's 20 ms timeout keeps an idle descriptor from spinning, and
// the full window is always spent, even when nothing arrives.
QByteArray readFor(int fd, int ms)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
    }
    return got;
}

// The CPU time this process has used, in milliseconds.
double cpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds folded into milliseconds: 2 s and 500 000 000 ns give 2500.0.
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

// A pseudo-terminal standing for a device: `path` (a link, as /dev/serial/by-id names are) leads
// to its far end; unplugging closes the near end, plugging in makes a new pair behind the same path.
struct Device {
    QString path;
    // -1 while unplugged, so unplug() may run twice, as the destructor does after an explicit
    // unplug.
    int master = -1;
    explicit Device(QString p) : path(std::move(p)) {}
    ~Device() { unplug(); }
    bool plugIn()
    {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return false;
        // Raw mode on the master so the bytes a test writes reach the monitor without echo or
        // CR/LF translation.
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master, TCSANOW, &t);
        ::close(slave);
        // The new link is made under a side name and renamed over path, so the old link is
        // replaced in one atomic step and path never goes missing; removing a leftover ".new"
        // first keeps link() from failing on it.
        const QString next = path + QStringLiteral(".new");
        QFile::remove(next);
        return QFile::link(QString::fromLocal8Bit(name), next) && ::rename(QFile::encodeName(next), QFile::encodeName(path)) == 0;
    }
    void unplug()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }
};

// Unblocks a writer stuck opening a FIFO (a reader comes and goes), so that a test failing on
// a FIFO does not hang the run.
struct FifoReader {
    QString fifo;
    ~FifoReader()
    {
        if (fifo.isEmpty())
            return;
        // Opening the FIFO for reading without blocking lets a writer stuck in its open() go on;
        // the descriptor is closed straight away, and nothing is done when no FIFO was set.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
};

// Joins the scrollback's lines with LF whatever line end the device sent, so tests can match text
// such as "before\nafter".
QString allText(const MonitorSession &s)
{
    QStringList lines;
    for (const MonitorScrollback::Line &l : s.scrollback().lines())
        lines << l.text;
    return lines.join(QLatin1Char('\n'));
}

// A holder of a port that answers a job's request badly, on a thread of its own so that the
// job's waiting in this thread cannot stall it.
class BadHolder : public QThread
{
public:
    BadHolder(QString path, QString how) : m_path(std::move(path)), m_how(std::move(how)) {}
    ~BadHolder() override
    {
        // quit() ends the event loop that run() started with exec(); only then can wait() join the
        // thread, which it could not do while exec() runs.
        quit();
        wait();
    }
    bool listening() const { return m_listening; }

protected:
    void run() override
    {
        // Created inside run() so the server and its sockets belong to this thread; removeServer
        // clears a stale socket file at the path before listening.
        QLocalServer server;
        QLocalServer::removeServer(m_path);
        m_listening = server.listen(m_path);
        QObject::connect(&server, &QLocalServer::newConnection, [&] {
            // Each new connection gets the one reply its mode names: "endless line" sends four
            // times MaxLine bytes with no newline, "refuses" a well-formed refusal.
            QLocalSocket *s = server.nextPendingConnection();
            if (m_how == QLatin1String("garbage"))
                s->write("HELLO THERE\n");
            else if (m_how == QLatin1String("endless line"))
                s->write(QByteArray(PortYield::MaxLine * 4, 'y'));
            else if (m_how == QLatin1String("refuses"))
                s->write(PortYield::refused(QStringLiteral("not now")));
            else if (m_how == QLatin1String("hangs up"))
                s->abort();
            // "silent" says nothing and keeps the connection.
        });
        exec();
    }

private:
    QString m_path, m_how;
    // Atomic because the test's thread polls listening() while run() sets it on this thread.
    std::atomic<bool> m_listening{false};
};
} // namespace

class TestMonitorSession : public QObject
{
    Q_OBJECT
    QString m_locks;
    // A new pair per test from init(), dropped in cleanup(), so no test sees another test's
    // pseudo-terminals.
    std::unique_ptr<SocatPair> m_pair;

    // open() returning true only means the request was accepted; the session reaches Open later,
    // so this waits up to 5 s for that state, at 1 000 000 baud.
    bool openOn(MonitorSession &s, const QString &port)
    {
        QString error;
        if (!s.open(port, 1000000, &error))
            return false;
        return QTest::qWaitFor([&] { return s.state() == State::Open; }, 5000);
    }

private Q_SLOTS:
    void init()
    {
        // A fresh lock folder per test, so a lock left by an earlier test cannot make the port
        // look held.
        m_locks = TestEnv::freshDir("locks");
        m_pair = std::make_unique<SocatPair>();
        QVERIFY2(m_pair->start(TestEnv::freshDir("ptys")), qPrintable(m_pair->error()));
        // writeEnd() plays the device: tests write to and read from it, while the session opens
        // b().
        QVERIFY(m_pair->writeEnd() >= 0);
    }
    void cleanup() { m_pair.reset(); }

    void receivedTextInItsEncoding_data()
    {
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<QString>("text");
        // The second write starts inside the "ż" and the "ł": the characters come out whole.
        QTest::newRow("UTF-8 cut inside characters") << QString() << QList<QByteArray>{"za\xc5", "\xbc\xc3\xb3\xc5", "\x82\xc4\x87\n"}
                                                     << QStringLiteral("zażółć");
        QTest::newRow("Windows-1250") << "Windows-1250" << QList<QByteArray>{"za\xbf\xf3\xb3\xe6\r\n"} << QStringLiteral("zażółć");
    }
    void receivedTextInItsEncoding()
    {
        QFETCH(QString, codePage);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(QString, text);
        MonitorSession s(m_locks);
        // An empty codePage keeps the session's default, which the UTF-8 row relies on.
        if (!codePage.isEmpty())
            s.setCodePage(CodePage::fromName(codePage));
        QVERIFY(openOn(s, m_pair->b()));
        for (const QByteArray &c : chunks) {
            QVERIFY(writeAll(m_pair->writeEnd(), c));
            QTest::qWait(40); // each write arrives on its own
        }
        // Decoding happens as bytes arrive, so the text is polled for rather than read once.
        QTRY_COMPARE(allText(s), text);
        // The final LF or CR LF closes the line, so nothing is left open.
        QVERIFY(!s.scrollback().lastLineOpen());
    }

    void sendsWithTheLineEnd_data()
    {
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<int>("eol");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("none") << QString() << int(Monitor::LineEnd::None) << QByteArray("AT\xc5\xbc");
        QTest::newRow("CR") << QString() << int(Monitor::LineEnd::CR) << QByteArray("AT\xc5\xbc\r");
        QTest::newRow("LF") << QString() << int(Monitor::LineEnd::LF) << QByteArray("AT\xc5\xbc\n");
        QTest::newRow("CR LF in Windows-1250") << "Windows-1250" << int(Monitor::LineEnd::CRLF) << QByteArray("AT\xbf\r\n");
    }
    void sendsWithTheLineEnd()
    {
        QFETCH(QString, codePage);
        QFETCH(int, eol);
        QFETCH(QByteArray, bytes);
        MonitorSession s(m_locks);
        if (!codePage.isEmpty())
            s.setCodePage(CodePage::fromName(codePage));
        QVERIFY(openOn(s, m_pair->b()));
        QString error;
        // Each row sends the same "ATż"; only the code page and the appended line end change the
        // expected bytes.
        QVERIFY(s.send(QStringLiteral("ATż"), Monitor::LineEnd(eol), &error));
        // readFor collects for 300 ms, so bytes arriving in several reads are compared as one.
        QCOMPARE(readFor(m_pair->writeEnd(), 300), bytes);
    }

    void textTheCodePageCannotWriteIsNotSent()
    {
        MonitorSession s(m_locks);
        s.setCodePage(CodePage::Name::Windows1250);
        QVERIFY(openOn(s, m_pair->b()));
        QString error;
        // π and ≈ have no Windows-1250 form, so send() refuses the whole text, naming the code
        // page in the error, and not even the "3" reaches the port.
        QVERIFY(!s.send(QStringLiteral("π ≈ 3"), Monitor::LineEnd::LF, &error));
        QVERIFY2(error.contains("Windows-1250"), qPrintable(error));
        QCOMPARE(readFor(m_pair->writeEnd(), 200), QByteArray());
    }

    // A target that never stops: every byte reaches the log and the session, in order.
    void floodKeepsTheLogWhole()
    {
        MonitorSession s(m_locks);
        // 3 MiB of random bytes makes far more than 500 lines, so the bound is exercised while the
        // log must still hold every byte.
        s.setScrollbackLines(500);
        const QString log = TestEnv::home() + QStringLiteral("/flood.log");
        // logChanged fires when the log starts and when it stops; its third argument is the error
        // text, empty on a clean close.
        QSignalSpy logging(&s, &MonitorSession::logChanged);
        s.startLog(log);
        QVERIFY(openOn(s, m_pair->b()));
        QByteArray got;
        connect(&s, &MonitorSession::received, this, [&](const QByteArray &b) { got += b; });
        const QByteArray data = TestEnv::randomBytes(3 * 1024 * 1024, 23);
        // The writer runs on its own thread because writeAll() blocks once the pseudo-terminal
        // buffer is full, while this thread must keep its event loop turning inside QTRY for the
        // session to read.
        std::thread writer([&] { writeAll(m_pair->writeEnd(), data); });
        QTRY_VERIFY_WITH_TIMEOUT(got.size() >= data.size(), 60000);
        writer.join();
        s.stopLog();
        QTRY_COMPARE(logging.count(), 2);
        QCOMPARE(logging.at(1).at(2).toString(), QString()); // closed without an error
        QCOMPARE(got.size(), data.size());
        QVERIFY(got == data);
        const QByteArray logged = TestEnv::readFile(log);
        QCOMPARE(logged.size(), data.size());
        QVERIFY(logged == data);
        QVERIFY(int(s.scrollback().lines().size()) <= 500);
    }

    // A viewer slower than the flood gets deliveries one at a time, each of the newest bytes and
    // none larger than what it may hold back, and is told what it missed; the log stays whole.
    void aSlowViewerIsNotFlooded()
    {
        MonitorSession s(m_locks);
        s.setPacedByViewer(true);
        const QString log = TestEnv::home() + QStringLiteral("/paced.log");
        QSignalSpy logging(&s, &MonitorSession::logChanged);
        s.startLog(log);
        QVERIFY(openOn(s, m_pair->b()));
        QByteArray got;
        int deliveries = 0;
        qsizetype largest = 0;
        connect(&s, &MonitorSession::received, this, [&](const QByteArray &b) {
            got += b;
            ++deliveries;
            largest = qMax(largest, b.size());
            QThread::msleep(40); // a window busy drawing
        });
        QSignalSpy said(&s, &MonitorSession::statusLine);
        const QByteArray data = TestEnv::randomBytes(8 * 1024 * 1024, 29);
        std::thread writer([&] { writeAll(m_pair->writeEnd(), data); });
        // Waits for the data's last 1024 bytes rather than its full size: skipped bytes never
        // arrive, so a size check would not end.
        QTRY_VERIFY_WITH_TIMEOUT(got.endsWith(data.right(1024)), 60000);
        writer.join();
        s.stopLog();
        QTRY_COMPARE(logging.count(), 2);
        // Fewer bytes than were sent shows some were skipped; the count goes into the failure
        // message.
        QVERIFY2(got.size() < data.size(), qPrintable(QString::number(got.size())));
        QVERIFY2(largest <= MonitorWorker::DeliveryMax, qPrintable(QString::number(largest)));
        // The skip must also be announced, found by its wording among every status line emitted.
        bool told = false;
        for (const QList<QVariant> &line : said)
            told = told || line.at(0).toString().contains(QLatin1String("were skipped (the log has every byte)"));
        QVERIFY(told);
        QVERIFY(TestEnv::readFile(log) == data);
    }

    void aLogThatCannotBeWrittenIsSaid()
    {
        MonitorSession s(m_locks);
        QSignalSpy logging(&s, &MonitorSession::logChanged);
        s.startLog(TestEnv::home() + QStringLiteral("/no/such/folder/x.log"));
        QTRY_COMPARE(logging.count(), 1);
        // The log never starts: the first argument is false and the error, the third, begins
        // "cannot write".
        QCOMPARE(logging.at(0).at(0).toBool(), false);
        QVERIFY(logging.at(0).at(2).toString().startsWith("cannot write"));
    }

    // "Log..." and "Save" write only into a regular file (new or not): never through a planted
    // link, never into a FIFO or a device, and never blocking the port's thread.
    void filesTheMonitorWritesAreRegularFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("link to a file") << "link" << "it is a symbolic link";
        QTest::newRow("dangling link") << "dangling" << "it is a symbolic link";
        QTest::newRow("FIFO, nobody reading") << "fifo" << "it is not a regular file";
        QTest::newRow("FIFO with a reader") << "read fifo" << "it is not a regular file";
        QTest::newRow("device") << "device" << "it is not a regular file";
        QTest::newRow("folder") << "folder" << "Is a directory";
        QTest::newRow("regular file") << "file" << "";
        QTest::newRow("new file") << "new" << "";
    }
    void filesTheMonitorWritesAreRegularFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        const QString dir = TestEnv::freshDir("shared");
        // The victim's content must survive every row; the planted link points at it.
        const QString victim = dir + QStringLiteral("/victim");
        TestEnv::writeFile(victim, "precious\n");
        QString path = dir + QStringLiteral("/monitor.log");
        // Declared before the session so it is destroyed after it, also on an early return from a
        // failed check.
        FifoReader unblock;
        int reader = -1;
        if (kind == "link") {
            QVERIFY(QFile::link(victim, path));
        } else if (kind == "dangling") {
            // The link's target must not come into being by writing through the link, as checked
            // at the end.
            QVERIFY(QFile::link(dir + QStringLiteral("/made-through-link"), path));
        } else if (kind == "fifo" || kind == "read fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            unblock.fifo = path;
            // A nonblocking reader lets a write-side open succeed, so the refusal cannot come from
            // a blocked open alone.
            if (kind == "read fifo")
                reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        } else if (kind == "device") {
            path = QStringLiteral("/dev/null");
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "file") {
            // A file with content: a good log must begin empty, so an existing file is truncated
            // rather than appended to.
            TestEnv::writeFile(path, QByteArray(4096, 'x'));
        }
        {
            MonitorSession s(m_locks);
            QSignalSpy logging(&s, &MonitorSession::logChanged);
            QSignalSpy saved(&s, &MonitorSession::saved);
            s.startLog(path);
            QTRY_COMPARE_WITH_TIMEOUT(logging.count(), 1, 10000);
            const QString logError = logging.at(0).at(2).toString();
            if (why.isEmpty()) {
                QVERIFY2(logging.at(0).at(0).toBool(), qPrintable(logError));
                QCOMPARE(TestEnv::readFile(path), QByteArray()); // from its start
                s.stopLog();
                QTRY_COMPARE(logging.count(), 2);
            } else {
                QCOMPARE(logging.at(0).at(0).toBool(), false);
                // The error text is exact: "cannot write <path>: " followed by the row's reason,
                // the folder's being the system's wording.
                QCOMPARE(logError, QStringLiteral("cannot write %1: %2").arg(path, why));
            }
            // Saving goes through the same checks: a refused path gives "cannot save <path>: "
            // with the same reason, and a good one ends up holding just the saved text.
            s.saveText(path, "saved text\n", 1);
            QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 1, 10000);
            const QString saveError = saved.at(0).at(2).toString();
            if (why.isEmpty()) {
                QVERIFY2(saveError.isEmpty(), qPrintable(saveError));
                QCOMPARE(TestEnv::readFile(path), QByteArray("saved text\n"));
            } else {
                QCOMPARE(saveError, QStringLiteral("cannot save %1: %2").arg(path, why));
            }
        }
        if (reader >= 0)
            ::close(reader);
        // Whatever the row, the victim is unchanged, nothing appears where the dangling link
        // points, and a FIFO stays a FIFO.
        QCOMPARE(TestEnv::readFile(victim), QByteArray("precious\n"));
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/made-through-link")));
        if (kind == "fifo" || kind == "read fifo")
            QVERIFY(QFileInfo(path).isFile() == false);
    }

    // A device that goes away (its far end closed: the terminal hangs up) is said at once and
    // costs no CPU afterwards; the command line's monitor closes, the window's waits for the same
    // path to come back and reopens it.
    void aVanishedPortIsNoticed_data()
    {
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("closes") << false;
        QTest::newRow("reconnects") << true;
    }
    void aVanishedPortIsNoticed()
    {
        QFETCH(bool, reconnect);
        Device dev(TestEnv::freshDir("devs") + QStringLiteral("/ttyACM-board"));
        QVERIFY(dev.plugIn());
        MonitorSession s(m_locks);
        s.setReconnect(reconnect);
        QStringList said;
        connect(&s, &MonitorSession::statusLine, this, [&](const QString &l) { said << l; });
        QVERIFY(openOn(s, dev.path));
        QVERIFY(writeAll(dev.master, "before\r\n"));
        QTRY_VERIFY(allText(s).contains("before"));

        dev.unplug();
        // The loss is reported as a status line "lost <path>: " within 5 s; the state then depends
        // on reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(!said.isEmpty() && said.last().startsWith(QStringLiteral("lost %1: ").arg(dev.path)), 5000);
        QCOMPARE(s.state(), reconnect ? State::Waiting : State::Closed);
        // Nothing spins while the device is away: the process's own CPU time over a second.
        const double cpu0 = cpuMs();
        QElapsedTimer wall;
        wall.start();
        QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 1000, 10000);
        // CPU share is process CPU time over wall time: 80 ms over 1000 ms is 0.08, under the 0.10
        // limit; the process clock counts every thread, so a spinning worker would show.
        const double share = (cpuMs() - cpu0) / double(wall.elapsed());
        QVERIFY2(share < 0.10, qPrintable(QStringLiteral("%1 % of a core while the port is gone").arg(share * 100, 0, 'f', 1)));
        if (!reconnect)
            return;

        // A new pair behind the same link path, which the waiting session is expected to find and
        // reopen.
        QVERIFY(dev.plugIn());
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == State::Open, 5000);
        QCOMPARE(said.last(), QStringLiteral("reopened %1: the device is back").arg(dev.path));
        QVERIFY(writeAll(dev.master, "after\r\n"));
        // Lines from before the loss stay in the scrollback, so "after" follows "before".
        QTRY_VERIFY(allText(s).endsWith("before\nafter"));
        // Closed by the user while waiting, it stays closed.
        dev.unplug();
        QTRY_COMPARE(s.state(), State::Waiting);
        s.close();
        QTRY_COMPARE(s.state(), State::Closed);
        QVERIFY(dev.plugIn());
        // Replugged after close(): 600 ms later the session still has not reopened.
        wall.restart();
        QTRY_VERIFY_WITH_TIMEOUT(wall.elapsed() >= 600, 10000);
        QCOMPARE(s.state(), State::Closed);
    }

    // A job of this program: the monitor lets go, the job opens the port itself, and the monitor
    // is back well within 300 ms of the job's end, showing what comes next.
    void lendsThePortToAJobOfThisProgram()
    {
        MonitorSession s(m_locks);
        QSignalSpy lines(&s, &MonitorSession::statusLine);
        QVERIFY(openOn(s, m_pair->b()));
        HardwareArbiter arbiter;
        arbiter.setLockFolder(m_locks);
        // The grant is true on success; otherwise refusal holds the reason.
        const HardwareArbiter::Grant g = arbiter.acquire(Job::Upload, m_pair->b());
        QVERIFY2(g, qPrintable(g.refusal));
        // The monitor gives the port up for the job and reports a status line starting "paused for
        // upload".
        QTRY_COMPARE(s.state(), State::Paused);
        QVERIFY2(lines.last().at(0).toString().startsWith("paused for upload"), qPrintable(lines.last().at(0).toString()));
        {
            // The job opens the port itself and receives what the device sends, which works only
            // if the monitor truly let go; the block closes it before release.
            QSerialPort job;
            job.setPortName(m_pair->b());
            QVERIFY2(job.open(QIODevice::ReadWrite), qPrintable(job.errorString()));
            QVERIFY(writeAll(m_pair->writeEnd(), "to the job\n"));
            QByteArray jobGot;
            QTRY_VERIFY((jobGot += job.readAll()).contains("to the job"));
        }
        QString error;
        // send() accepts the text, but the worker refuses it while paused and reports through
        // sendRefused later via the event loop, so a spy set up after send() still sees it.
        QVERIFY(s.send("while paused", Monitor::LineEnd::LF, &error)); // refused by the worker
        QSignalSpy refused(&s, &MonitorSession::sendRefused);
        QTRY_COMPARE(refused.count(), 1);
        QElapsedTimer sinceEnd;
        // The timer starts right after release, so the 300 ms bound covers only the monitor's
        // return.
        arbiter.release(g.token);
        sinceEnd.start();
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == State::Open, 300);
        QVERIFY2(sinceEnd.elapsed() <= 300, qPrintable(QString::number(sinceEnd.elapsed())));
        QVERIFY(lines.last().at(0).toString().startsWith("reopened " + m_pair->b() + " after the upload"));
        QVERIFY(writeAll(m_pair->writeEnd(), "after\n"));
        QTRY_VERIFY(allText(s).endsWith("after"));
        // Bytes the device sent while the job held the port went to the job, not into the
        // scrollback.
        QVERIFY(!allText(s).contains("to the job"));
    }

    // The terminal hand-over: the monitor lends the port for as long as the terminal runs.
    void lendsThePortToTheTerminal()
    {
        MonitorSession s(m_locks);
        QVERIFY(openOn(s, m_pair->b()));
        const QString fake = TestEnv::home() + QStringLiteral("/fake-terminal");
        // The launched program is a script that sleeps one second, so the port is lent for about
        // that long.
        TestEnv::writeFile(fake, "#!/bin/sh\nsleep 1\n");
        QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        TerminalLauncher term;
        term.lockFolder = m_locks;
        term.puttyPath = fake;
        term.TerminalPort = m_pair->b();
        QVERIFY(term.startTerminal(QStringLiteral("115 200")));
        QTRY_COMPARE(s.state(), State::Paused);
        // Still paused half a second in, while the script runs; Open returns once it has ended,
        // within the next 3 s.
        QTest::qWait(500);
        QCOMPARE(s.state(), State::Paused);
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == State::Open, 3000);
    }

    // A job of another program that dies holding the port: the monitor takes it back.
    void takesThePortBackFromAJobThatDied()
    {
        MonitorSession s(m_locks);
        QVERIFY(openOn(s, m_pair->b()));
        QProcess job;
        // This same test binary in --job mode is the other program; it prints "held" once it has
        // the port.
        job.start(QCoreApplication::applicationFilePath(), {"--job", m_locks, m_pair->b()});
        QVERIFY(job.waitForReadyRead(10000));
        QCOMPARE(job.readAllStandardOutput(), QByteArray("held\n"));
        QTRY_COMPARE(s.state(), State::Paused);
        // Killed, it releases nothing itself; the monitor must take the port back within 2 s.
        job.kill();
        job.waitForFinished(3000);
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == State::Open, 2000);
    }

    void waitsForAJobThatRuns()
    {
        HardwareArbiter arbiter;
        arbiter.setLockFolder(m_locks);
        // The job holds the port before the session opens: open() accepts, but the session waits
        // and reports "waiting for <port>".
        const HardwareArbiter::Grant g = arbiter.acquire(Job::ChipCheck, m_pair->b());
        QVERIFY(g);
        MonitorSession s(m_locks);
        QSignalSpy lines(&s, &MonitorSession::statusLine);
        QString error;
        QVERIFY(s.open(m_pair->b(), 115200, &error));
        QTRY_COMPARE(s.state(), State::Waiting);
        QVERIFY(lines.last().at(0).toString().startsWith("waiting for " + m_pair->b()));
        // Still waiting 200 ms later; after release it opens within 300 ms.
        QTest::qWait(200);
        QCOMPARE(s.state(), State::Waiting);
        arbiter.release(g.token);
        QTRY_VERIFY_WITH_TIMEOUT(s.state() == State::Open, 300);
    }

    // The holder is outside input for the job: whatever it does, the job ends its wait in time
    // and says why it did not start.
    void aHolderThatMisbehavesDoesNotHangTheJob_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("silent") << "silent" << "did not give it up within 2 s";
        QTest::newRow("garbage") << "garbage" << "not a Torvane reply";
        QTest::newRow("endless line") << "endless line" << "not a Torvane reply";
        QTest::newRow("refuses") << "refuses" << "refused to give it up (not now)";
        QTest::newRow("hangs up") << "hangs up" << "hung up";
    }
    void aHolderThatMisbehavesDoesNotHangTheJob()
    {
        QFETCH(QString, how);
        QFETCH(QString, said);
        HardwareArbiter arbiter;
        arbiter.setLockFolder(m_locks);
        const QString port = m_pair->b();
        // The lock file is held by this process with no waiting, so acquire() finds the port taken
        // and turns to the yield socket derived from that lock file, where BadHolder listens.
        QLockFile held(arbiter.lockFileOf(port));
        QVERIFY(held.tryLock(0));
        BadHolder holder(PortYield::socketPathFor(arbiter.lockFileOf(port)), how);
        holder.start();
        QTRY_VERIFY(holder.listening());
        QElapsedTimer t;
        t.start();
        const HardwareArbiter::Grant g = arbiter.acquire(Job::Upload, port);
        // acquire() returns within AnswerTimeoutMs plus 1.5 s of slack, even against the silent
        // holder.
        QVERIFY(t.elapsed() < PortYield::AnswerTimeoutMs + 1500);
        QVERIFY(!g);
        // The refusal names the row's reason and ends "the upload was not started".
        QVERIFY2(g.refusal.contains(said) && g.refusal.endsWith("the upload was not started"), qPrintable(g.refusal));
    }

    // A peer on the monitor's socket that does not speak the protocol takes nothing.
    void garbageOnTheSocketLeavesThePortOpen_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not a message") << QByteArray("GIVE ME THE PORT\n");
        QTest::newRow("done before yield") << PortYield::done();
        QTest::newRow("endless line") << QByteArray(PortYield::MaxLine * 2, 'z');
    }
    void garbageOnTheSocketLeavesThePortOpen()
    {
        QFETCH(QByteArray, bytes);
        MonitorSession s(m_locks);
        QVERIFY(openOn(s, m_pair->b()));
        QLocalSocket peer;
        // The socket path comes from the port's lock file in m_locks, the same one the arbiter
        // would use.
        peer.connectToServer(PortYield::socketPathFor(HardwareArbiter::lockFileIn(m_locks, m_pair->b())));
        QVERIFY(peer.waitForConnected(2000));
        peer.write(bytes);
        peer.flush();
        // The monitor drops the peer without a reply; the port stays Open and reading goes on.
        QTRY_COMPARE(peer.state(), QLocalSocket::UnconnectedState);
        QCOMPARE(peer.readAll(), QByteArray());
        QCOMPARE(s.state(), State::Open);
        QVERIFY(writeAll(m_pair->writeEnd(), "still here\n"));
        QTRY_VERIFY(allText(s).contains("still here"));
    }

    void badPortsAreRefused_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("said");
        QTest::newRow("no port") << "" << 9600 << "no port given";
        // Refused at once by open() itself, with an error starting with the row's text.
        QTest::newRow("speed zero") << "/dev/null" << 0 << "0 baud is not a speed";
    }
    void badPortsAreRefused()
    {
        QFETCH(QString, port);
        QFETCH(int, baud);
        QFETCH(QString, said);
        MonitorSession s(m_locks);
        QString error;
        QVERIFY(!s.open(port, baud, &error));
        QVERIFY2(error.startsWith(said), qPrintable(error));
    }

    void aMissingPortIsSaid()
    {
        MonitorSession s(m_locks);
        QSignalSpy lines(&s, &MonitorSession::statusLine);
        QString error;
        // A missing path is still accepted by open(); the failure comes later as a "cannot open"
        // status line and the state Closed.
        QVERIFY(s.open(TestEnv::home() + "/no-such-tty", 9600, &error));
        QTRY_COMPARE(lines.count(), 1);
        QVERIFY2(lines.at(0).at(0).toString().startsWith("cannot open"), qPrintable(lines.at(0).at(0).toString()));
        QCOMPARE(s.state(), State::Closed);
        // Its lock went with it: a job may take the port.
        HardwareArbiter a;
        a.setLockFolder(m_locks);
        QVERIFY(a.acquire(Job::Upload, TestEnv::home() + "/no-such-tty"));
    }
};

int main(int argc, char *argv[])
{
    // --job LOCKS PORT: another program's job that takes the port and holds it until killed.
    if (argc == 4 && std::string(argv[1]) == "--job") {
        QCoreApplication app(argc, argv);
        HardwareArbiter a;
        a.setLockFolder(QString::fromLocal8Bit(argv[2]));
        const HardwareArbiter::Grant g = a.acquire(Job::Upload, QString::fromLocal8Bit(argv[3]));
        // Prints "held" or the refusal for the parent test to read, then keeps the grant in its
        // event loop until killed; it exits with 1 on refusal.
        std::cout << (g ? "held" : qPrintable(g.refusal)) << std::endl;
        return g ? app.exec() : 1;
    }
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    TestMonitorSession tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_monitor_session.moc"
