// The simulator's debugger port: the real avr-gdb on a real program, the private socket and its
// folder, TCP only when asked and then on loopback, and a peer that speaks the protocol badly.
#include "GdbStub.h"
#include "SimFixtures.h"
#include "SimSession.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A packet as gdb frames it; written here from the protocol's description, not from the product.
QByteArray frame(const QByteArray &payload)
{
    quint8 sum = 0;
    for (const char c : payload)
        sum = quint8(sum + quint8(c));
    return '$' + payload + '#' + QByteArray::number(sum, 16).rightJustified(2, '0');
}

// A debugger of our own on the Unix socket: sends what the test says and reads what comes back.
class Peer
{
public:
    explicit Peer(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(a.sun_path, p.constData(), size_t(qMin<qsizetype>(p.size(), sizeof a.sun_path - 1)));
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Peer() { close(); }
    bool ok() const { return m_fd >= 0; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    void send(const QByteArray &bytes) { QCOMPARE(::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    // Reads until `size` bytes came (or 30 s passed); returns them and keeps the rest.
    QByteArray take(qsizetype size)
    {
        QElapsedTimer t;
        t.start();
        while (m_in.size() < size && t.elapsed() < 30000) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 200) > 0) {
                char b[8192];
                const ssize_t n = ::recv(m_fd, b, sizeof b, 0);
                if (n <= 0)
                    break;
                m_in.append(b, n);
            }
        }
        const QByteArray out = m_in.left(size);
        m_in.remove(0, out.size());
        return out;
    }
    // The next reply packet whole, whatever its length.
    QByteArray packet()
    {
        QByteArray got;
        while (!got.contains('#') || got.indexOf('#') + 2 >= got.size()) {
            const QByteArray b = take(1);
            if (b.isEmpty())
                return got;
            got += b;
        }
        return got;
    }

private:
    int m_fd = -1;
    QByteArray m_in;
};

// The numbers of the sockets this process holds.
QSet<QByteArray> ownSocketInodes()
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &n : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char buf[256] = {};
        const ssize_t len = ::readlink(QFile::encodeName(fds.filePath(n)).constData(), buf, sizeof buf - 1);
        const QByteArray l(buf, int(qMax<ssize_t>(0, len)));
        if (l.startsWith("socket:["))
            inodes.insert(l.mid(8, l.size() - 9));
    }
    return inodes;
}

// The local addresses ("0100007F:1F90") this process listens on over TCP, from /proc/net/tcp and tcp6.
QStringList ownTcpListeners()
{
    const QSet<QByteArray> mine = ownSocketInodes();
    QStringList out;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        for (const QByteArray &line : TestEnv::readFile(QString::fromLatin1(file)).split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 9 && f[3] == "0A" && mine.contains(f[9]))
                out << QString::fromLatin1(f[1]);
        }
    }
    return out;
}

long contextSwitches()
{
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    return r.ru_nvcsw + r.ru_nivcsw;
}

quint32 symbolAddress(const QString &elf, const QByteArray &name)
{
    QProcess nm;
    nm.start(QStringLiteral("avr-nm"), {elf});
    if (!nm.waitForFinished(30000))
        return 0;
    for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() == 3 && f[2] == name)
            return f[0].toUInt(nullptr, 16);
    }
    return 0;
}

} // namespace

class TestGdbStub : public QObject
{
    Q_OBJECT
    QString m_elf;

    SimSession::Options options(const QString &file)
    {
        SimSession::Options o;
        QString error;
        if (!o.program.loadFile(file, &error))
            qWarning("%s", qPrintable(error));
        o.program.mcu = QStringLiteral("atmega328p");
        return o;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_elf = SimFixtures::compile(SimFixtures::source(QStringLiteral("debugme/main.c")), TestEnv::freshDir(QStringLiteral("debugme")),
                                     QStringLiteral("atmega328p"), QStringLiteral("16000000"), {QStringLiteral("-Og"), QStringLiteral("-g")});
        QVERIFY(!m_elf.isEmpty());
    }

    // The real avr-gdb attaches through the command "Debug in simulator" gives, breaks in a
    // function, reads and writes a global and a register, steps, watches a write, and detaches;
    // then the chip's thread is gone.
    void avrGdbSession()
    {
        SimSession session;
        QSignalSpy ended(&session, &SimSession::ended);
        QString error;
        const QStringList command = session.debugInSimulator(options(m_elf), m_elf, &error);
        QVERIFY2(!command.isEmpty(), qPrintable(error));
        QCOMPARE(command.first(), QStringLiteral("avr-gdb"));
        QCOMPARE(command.at(3), QStringLiteral("target remote ") + session.gdbSocket());
        QCOMPARE(command.last(), QFileInfo(m_elf).absoluteFilePath());

        QStringList args{QStringLiteral("-batch"), QStringLiteral("-nx")};
        for (const char *line : {"break bump", "continue", "print total", "set var total = 4242", "set $r24 = 0x5a", "print/x $r24",
                                 "next", "next", "print total", "print counter", "delete 1", "watch counter", "continue", "info registers pc", "detach"})
            args << QStringLiteral("-ex") << QString::fromLatin1(line);
        args = command.mid(1, 3) + args + QStringList{command.last()};
        QProcess gdb;
        gdb.setProcessChannelMode(QProcess::MergedChannels);
        gdb.start(command.first(), args);
        QVERIFY(gdb.waitForFinished(120000));
        const QString out = QString::fromLocal8Bit(gdb.readAll());
        QVERIFY2(out.contains(QStringLiteral("Breakpoint 1, bump")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("$1 = 1000")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("$2 = 0x5a")), qPrintable(out));
        // Two lines later the chip has counted once and added to what the debugger wrote.
        QVERIFY2(out.contains(QStringLiteral("$3 = 4243")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("$4 = 1")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("Hardware watchpoint 2: counter")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("New value = 2")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("<bump")), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("detached")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("Remote communication error")), qPrintable(out));

        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
        QCOMPARE(ended.first().at(1).toString(), QStringLiteral("the debugger detached"));
        QVERIFY(!session.isRunning());
        session.stop();
        QVERIFY2(!QFileInfo::exists(QFileInfo(command.at(3).mid(14)).path()), "the private folder stays after the run");
    }

    // Without the user's TCP setting nothing listens on TCP; with it, only 127.0.0.1 does.
    void tcpOnlyWhenAsked_data()
    {
        QTest::addColumn<int>("port");
        QTest::newRow("private socket only") << -1;
        QTest::newRow("TCP asked for") << 0;
    }
    void tcpOnlyWhenAsked()
    {
        QFETCH(int, port);
        QCOMPARE(ownTcpListeners(), QStringList());
        SimSession session;
        SimSession::Options o = options(m_elf);
        o.gdbPort = port;
        QString error;
        QVERIFY2(!session.debugInSimulator(o, m_elf, &error).isEmpty(), qPrintable(error));
        QVERIFY(QFileInfo(session.gdbSocket()).exists());
        if (port < 0) {
            QCOMPARE(session.gdbPort(), quint16(0));
            QCOMPARE(ownTcpListeners(), QStringList());
        } else {
            QVERIFY(session.gdbPort() > 0);
            const QString hex = QString::number(session.gdbPort(), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            QCOMPARE(ownTcpListeners(), QStringList{QStringLiteral("0100007F:") + hex});
        }
        session.stop();
        QCOMPARE(ownTcpListeners(), QStringList());
    }

    // The socket's folder is this user's alone, whatever the umask; a runtime folder another user
    // owns is passed over, and such folders are refused by name.
    void privateFolder()
    {
        const mode_t old = ::umask(002);
        GdbStub stub;
        QString error;
        QVERIFY2(stub.listen({}, &error), qPrintable(error));
        ::umask(old);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(stub.folder()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 0777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
        QCOMPARE(QFileInfo(stub.socketPath()).path(), stub.folder());

        const QString base = TestEnv::freshDir(QStringLiteral("folders"));
        const QString open = base + QStringLiteral("/open");
        const QString own = base + QStringLiteral("/own");
        const QString link = base + QStringLiteral("/link");
        QVERIFY(QDir().mkpath(open) && QDir().mkpath(own));
        ::chmod(QFile::encodeName(open).constData(), 0755);
        ::chmod(QFile::encodeName(own).constData(), 0700);
        QVERIFY(QFile::link(own, link));
        struct Case {
            QString path;
            bool ok;
            QString why;
        };
        const QList<Case> cases{{own, true, {}}, {open, false, QStringLiteral("open to other users")}, {link, false, QStringLiteral("not a folder")}};
        for (const Case &c : cases) {
            QString why;
            QCOMPARE(GdbStub::isPrivateFolder(c.path, &why), c.ok);
            QVERIFY2(why.contains(c.why), qPrintable(c.path + QStringLiteral(": ") + why));
        }

        if (::geteuid() != 0)
            QSKIP("a folder of another owner needs root to make (chown to nobody)");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        const QString foreign = base + QStringLiteral("/foreign");
        QVERIFY(QDir().mkpath(foreign));
        ::chmod(QFile::encodeName(foreign).constData(), 0700);
        QCOMPARE(::chown(QFile::encodeName(foreign).constData(), nobody->pw_uid, nobody->pw_gid), 0);
        QString why;
        QVERIFY(!GdbStub::isPrivateFolder(foreign, &why));
        QVERIFY2(why.contains(QStringLiteral("belongs to another user")), qPrintable(why));
        // A runtime folder planted by another user is not where the socket goes.
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(foreign));
        GdbStub elsewhere;
        const bool listened = elsewhere.listen({}, &error);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY2(listened, qPrintable(error));
        QVERIFY2(!elsewhere.socketPath().startsWith(foreign), qPrintable(elsewhere.socketPath()));
    }

    // A peer that garbles, cuts, repeats and oversizes its packets gets '-' or an error reply and
    // the stub goes on answering; Ctrl-C stops a running chip; a halted chip costs no CPU; the
    // peer going away ends the run.
    void hostilePeer()
    {
        SimSession session;
        QSignalSpy ended(&session, &SimSession::ended);
        QString error;
        QVERIFY2(!session.debugInSimulator(options(m_elf), m_elf, &error).isEmpty(), qPrintable(error));
        Peer peer(session.gdbSocket());
        QVERIFY(peer.ok());
        const QByteArray stop = "+" + frame("S05");

        struct Step {
            const char *what;
            QByteArray send;
            QByteArray expect;
        };
        const QByteArray huge = '$' + QByteArray(20000, 'm') + "#00";
        const QList<Step> script{
            {"line noise before a packet", QByteArray("garbage\x01\xff", 9) + frame("?"), stop},
            {"bad checksum", "$?#00", "-"},
            {"checksum that is no number", "$?#zz", "-"},
            {"a packet cut by the next one", "$m0,2" + frame("?"), "-" + stop},
            {"oversize packet", huge, "-"},
            {"the same packet twice", frame("?") + frame("?"), stop + stop},
            {"gdb's Nak: the last reply again", "-", frame("S05")},
            {"flash from 0: the reset vector's jmp", frame("m0,2"), "+" + frame("0c94")},
            {"SRAM written with escapes, read back", frame("X800100,3:}\x03}]}\x04"), "+" + frame("OK")},
            {"", frame("m800100,3"), "+" + frame("237d24")},
            {"EEPROM is erased", frame("m810000,2"), "+" + frame("ffff")},
            {"beyond the SRAM", frame("m800900,1"), "+" + frame("E0E")},
            {"beyond every memory", frame("m900000,1"), "+" + frame("E0E")},
            {"length that does not match", frame("M800100,2:01"), "+" + frame("E01")},
            {"no number", frame("mzz,1"), "+" + frame("E01")},
            {"breakpoint beyond the flash", frame("Z0,ffffff,2"), "+" + frame("E0E")},
            {"read watchpoints are not offered", frame("Z3,800100,1"), "+" + frame("")},
            {"register 34 is the PC", frame("p22"), "+" + frame("00000000")},
            {"unknown packet", frame("qTorvaneNothing"), "+" + frame("")},
            {"register of no number", frame("p99"), "+" + frame("E01")},
        };
        for (const Step &s : script) {
            peer.send(s.send);
            QCOMPARE(peer.take(s.expect.size()), s.expect);
        }
        peer.send(frame("g"));
        const QByteArray regs = peer.packet();
        QCOMPARE(regs.size(), 1 + 1 + 39 * 2 + 3);

        // Halted: the chip's thread sleeps in the kernel, it does not poll.
        const long before = contextSwitches();
        QThread::sleep(1); // a window to count in, not a condition
        QVERIFY2(contextSwitches() - before < 100, qPrintable(QString::number(contextSwitches() - before)));

        // Running to a breakpoint at bump.
        const quint32 bump = symbolAddress(m_elf, "bump");
        QVERIFY(bump > 0);
        peer.send(frame("Z0," + QByteArray::number(bump, 16) + ",2"));
        QCOMPARE(peer.take(1 + 6), "+" + frame("OK"));
        peer.send(frame("c"));
        QCOMPARE(peer.take(1), QByteArray("+"));
        QCOMPARE(peer.packet(), frame("S05"));
        peer.send("+" + frame("p22"));
        QByteArray pc = QByteArray::fromHex(peer.take(1 + 12).mid(2, 8));
        QCOMPARE(quint32(quint8(pc[0]) | quint8(pc[1]) << 8), bump);
        // Continue goes past the breakpoint it stands on, then Ctrl-C stops the chip.
        peer.send(frame("z0," + QByteArray::number(bump, 16) + ",2"));
        QCOMPARE(peer.take(1 + 6), "+" + frame("OK"));
        peer.send(frame("c"));
        QCOMPARE(peer.take(1), QByteArray("+"));
        peer.send("\x03");
        QCOMPARE(peer.packet(), frame("S02"));

        peer.close();
        QTRY_VERIFY_WITH_TIMEOUT(!ended.isEmpty(), 30000);
        QCOMPARE(ended.first().at(1).toString(), QStringLiteral("the debugger detached"));
        QTRY_VERIFY_WITH_TIMEOUT(!session.isRunning(), 30000);
    }
};

TV_TEST_MAIN(TestGdbStub, QCoreApplication)
#include "tst_gdbstub.moc"
