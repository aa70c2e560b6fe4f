// The hardware arbiter: one job at a time inside a program, and a port held by another program
// (a second copy of this test, started as a separate process) refused for as long as it lives.
#include "HardwareArbiter.h"
#include "Paths.h"
#include "PortHandOver.h"
#include "PortLoan.h"
#include "PortYield.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

using Job = HardwareArbiter::Job;

class TestArbiter : public QObject
{
    Q_OBJECT
    QString m_locks;

    // Another program holding `port`: a copy of this binary that takes the lock and waits.
    QProcess *holder(const QString &port)
    {
        auto *p = new QProcess(this);
        p->start(QCoreApplication::applicationFilePath(), {"--hold", m_locks, port});
        if (!p->waitForReadyRead(10000) || !p->readAllStandardOutput().startsWith("held")) {
            delete p;
            return nullptr;
        }
        return p;
    }

private Q_SLOTS:
    void init() { m_locks = TestEnv::freshDir("locks"); }

    void oneJobAtATime()
    {
        HardwareArbiter a;
        a.setLockFolder(m_locks);
        QSignalSpy busy(&a, &HardwareArbiter::busyChanged);
        QSignalSpy freed(&a, &HardwareArbiter::freed);
        const HardwareArbiter::Grant upload = a.acquire(Job::Upload, "/dev/ttyUSB0");
        QVERIFY(upload);
        QVERIFY(a.busy());
        QCOMPARE(busy.count(), 1);
        // Any second job waits for its turn, on another port or none.
        for (const auto &[kind, port] : {std::pair{Job::ChipCheck, QString("/dev/ttyUSB0")}, {Job::Reset, QString("usb:ZRB-USBASP")},
                                         {Job::TerminalHandOver, QString()}}) {
            const HardwareArbiter::Grant g = a.acquire(kind, port);
            QVERIFY(!g);
            QCOMPARE(g.refusal, QStringLiteral("Busy: the upload on /dev/ttyUSB0 is still running - the %1 was not started")
                                    .arg(HardwareArbiter::jobName(kind)));
        }
        a.release(upload.token + 1); // not the running job's token: nothing happens
        QVERIFY(a.busy());
        a.release(upload.token);
        QVERIFY(!a.busy());
        QCOMPARE(freed.count(), 1);
        a.release(upload.token); // twice: nothing more
        QCOMPARE(freed.count(), 1);
        const HardwareArbiter::Grant check = a.acquire(Job::ChipCheck, "/dev/ttyUSB0");
        QVERIFY(check);
        QVERIFY(check.token != upload.token);
        a.release(check.token);
    }

    void portHeldByAnotherProgram()
    {
        QProcess *other = holder("/dev/ttyUSB0");
        QVERIFY(other);
        HardwareArbiter a;
        a.setLockFolder(m_locks);
        const HardwareArbiter::Grant refused = a.acquire(Job::Upload, "/dev/ttyUSB0");
        QVERIFY(!refused);
        QCOMPARE(refused.refusal, QStringLiteral("Busy: /dev/ttyUSB0 is in use by another Torvane program (process %1) - the upload "
                                                 "was not started")
                                      .arg(other->processId()));
        QVERIFY(!a.busy());
        // Another port is free.
        const HardwareArbiter::Grant other2 = a.acquire(Job::Upload, "/dev/ttyUSB1");
        QVERIFY(other2);
        a.release(other2.token);
        // However long the other program holds the port, it stays its own.
        QFile lock(a.lockFileOf("/dev/ttyUSB0"));
        QVERIFY(lock.open(QIODevice::ReadWrite));
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        lock.close();
        QVERIFY(!a.acquire(Job::Upload, "/dev/ttyUSB0"));
        // Nor does what its file says decide: a live holder whose number was overwritten (with
        // one no process has) still holds the port.
        TestEnv::writeFile(a.lockFileOf("/dev/ttyUSB0"), "999999\nelsewhere\ntorvane\n");
        QVERIFY(!a.acquire(Job::Upload, "/dev/ttyUSB0"));
        // A program that died leaves a lock that is taken over.
        other->kill();
        other->waitForFinished(5000);
        const HardwareArbiter::Grant after = a.acquire(Job::Upload, "/dev/ttyUSB0");
        QVERIFY2(after, qPrintable(after.refusal));
        a.release(after.token);
        QVERIFY(!QFile::exists(a.lockFileOf("/dev/ttyUSB0")));
    }

    // What another user or a downloaded project may leave under a lock's name: a job is refused
    // with the reason or takes the lock nobody holds, at once, and nothing is written through a
    // link. Tried in a separate program, so a try that hangs fails the row instead of the test.
    void plantedLockNames_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("refusal"); // %1: the lock file; empty: the job is granted
        const QString cannot = QStringLiteral("Cannot lock /dev/ttyUSB0: %1 %2 - the upload was not started");
        QTest::newRow("FIFO") << "fifo" << cannot.arg("%1", "is a FIFO, not a lock file");
        QTest::newRow("link to a file") << "link" << cannot.arg("%1", "is a symbolic link, not a lock file");
        QTest::newRow("link to nowhere") << "dangling" << cannot.arg("%1", "is a symbolic link, not a lock file");
        QTest::newRow("folder") << "folder" << cannot.arg("%1", "is a folder, not a lock file");
        QTest::newRow("garbage, nobody holds it") << "garbage" << "";
        QTest::newRow("number of a process long gone") << "stale" << "";
        QTest::newRow("stale lock of another user") << "foreign" << "";
    }
    void plantedLockNames()
    {
        QFETCH(QString, plant);
        QFETCH(QString, refusal);
        const QString port = QStringLiteral("/dev/ttyUSB0");
        const QString lockFile = HardwareArbiter::lockFileIn(m_locks, port);
        const QString victim = TestEnv::home() + QStringLiteral("/victim.txt");
        const QString nowhere = TestEnv::home() + QStringLiteral("/nowhere");
        TestEnv::writeFile(victim, "precious\n");
        QFile::remove(nowhere);
        if (plant == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0644), 0);
        else if (plant == "link")
            QVERIFY(QFile::link(victim, lockFile));
        else if (plant == "dangling")
            QVERIFY(QFile::link(nowhere, lockFile));
        else if (plant == "folder")
            QVERIFY(QDir().mkpath(lockFile));
        else if (plant == "garbage")
            TestEnv::writeFile(lockFile, "\x01\x02 not a lock at all");
        else
            TestEnv::writeFile(lockFile, "999999\nelsewhere\ntorvane\n");
        if (plant == "foreign") {
            if (::geteuid() != 0)
                QSKIP("a file of another user can only be made as root");
            const passwd *nobody = ::getpwnam("nobody");
            QVERIFY(nobody);
            QCOMPARE(::chown(QFile::encodeName(lockFile).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            QCOMPARE(::chmod(QFile::encodeName(lockFile).constData(), 0644), 0);
        }
        QProcess tryIt;
        tryIt.start(QCoreApplication::applicationFilePath(), {"--try", m_locks, port});
        const bool ended = tryIt.waitForFinished(15000);
        if (!ended) {
            tryIt.kill();
            tryIt.waitForFinished(5000);
        }
        QVERIFY2(ended, "the job waited on the planted name");
        const QString said = QString::fromLocal8Bit(tryIt.readAllStandardOutput()).trimmed();
        QCOMPARE(said, refusal.isEmpty() ? QStringLiteral("held") : refusal.arg(lockFile));
        QCOMPARE(TestEnv::readFile(victim), QByteArray("precious\n"));
        QVERIFY(!QFileInfo::exists(nowhere));
    }

    // Without a runtime folder the locks go to a folder of this user's own below the temporary
    // folder, and never into one that someone else put under that name.
    void lockFolderWithoutRuntimeFolder_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("nothing there yet") << "";
        QTest::newRow("a link to another folder") << "link";
        QTest::newRow("a folder open to everyone") << "open";
        QTest::newRow("a folder of another user") << "foreign";
    }
    void lockFolderWithoutRuntimeFolder()
    {
        QFETCH(QString, plant);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const QByteArray tmp = qgetenv("TMPDIR");
        const QString shared = TestEnv::freshDir("shared-tmp");
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0); // as /tmp: anyone may add names
        const QString fixed = shared + QStringLiteral("/torvane-%1").arg(::geteuid());
        const QString decoy = TestEnv::freshDir("decoy");
        if (plant == "link") {
            QVERIFY(QFile::link(decoy, fixed));
        } else if (plant == "open") {
            QVERIFY(QDir().mkpath(fixed));
            QCOMPARE(::chmod(QFile::encodeName(fixed).constData(), 0777), 0);
        } else if (plant == "foreign") {
            if (::geteuid() != 0)
                QSKIP("a folder of another user can only be made as root");
            QVERIFY(QDir().mkpath(fixed));
            QCOMPARE(::chmod(QFile::encodeName(fixed).constData(), 0700), 0);
            QCOMPARE(::chown(QFile::encodeName(fixed).constData(), ::getpwnam("nobody")->pw_uid, 0), 0);
        }
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(shared));
        const QString folder = HardwareArbiter::defaultLockFolder();
        HardwareArbiter a;
        const HardwareArbiter::Grant g = a.acquire(Job::Upload, QStringLiteral("/dev/ttyUSB0"));
        const bool heldThere = QFileInfo::exists(a.lockFileOf(QStringLiteral("/dev/ttyUSB0")));
        a.release(g.token);
        qputenv("XDG_RUNTIME_DIR", runtime);
        qputenv("TMPDIR", tmp);
        QVERIFY2(g, qPrintable(g.refusal));
        QVERIFY(heldThere);
        QString why;
        QVERIFY2(Paths::isPrivateFolder(folder, &why), qPrintable(why));
        if (plant.isEmpty())
            QCOMPARE(folder, fixed);
        else
            QVERIFY2(folder != fixed && !folder.startsWith(shared), qPrintable(folder));
        QVERIFY(QDir(decoy).isEmpty());
    }

    // A port handed back still open is let go once its holder has it again (BACK), when the
    // holder hangs up, or after the limit when the holder never answers; the bytes the job read
    // went ahead of DONE. The holder is a plain socket peer on its own thread, not our monitor.
    void aHandedPortIsLetGo_data()
    {
        QTest::addColumn<QString>("holder");
        QTest::newRow("says BACK") << "back";
        QTest::newRow("hangs up") << "hangup";
        QTest::newRow("never answers") << "silent";
    }
    void aHandedPortIsLetGo()
    {
        QFETCH(QString, holder);
        const QString lock = HardwareArbiter::lockFileIn(m_locks, QStringLiteral("/dev/ttyHANDED"));
        const QByteArray path = QFile::encodeName(PortYield::socketPathFor(lock));
        const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.constData());
        QVERIFY(::bind(server, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(server, 1) == 0);
        QByteArray heard;
        std::thread peer([&] {
            const int c = ::accept(server, nullptr, nullptr);
            const auto readUntil = [&](const char *what) {
                char buf[256];
                while (!heard.contains(what)) {
                    const ssize_t n = ::read(c, buf, sizeof buf);
                    if (n <= 0)
                        return;
                    heard.append(buf, n);
                }
            };
            readUntil("YIELD ");
            [[maybe_unused]] ssize_t w = ::write(c, "TVY1 YIELDED\n", 13);
            readUntil("DONE\n");
            if (holder == "back")
                w = ::write(c, "TVY1 BACK\n", 10);
            if (holder != "silent") {
                ::close(c);
                return;
            }
            // Silent: holds the connection open until the job has let go on its own.
            char buf[16];
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        });
        PortLoan loan;
        QString why;
        const bool lent = loan.borrow(lock, QStringLiteral("upload"), &why);
        int device[2];
        QVERIFY(::pipe(device) == 0);
        if (lent)
            loan.giveBack(PortHandOver(device[1], QByteArray("hello 0\r\n"), 1234));
        const auto letGo = [&] {
            pollfd p{device[0], POLLIN, 0};
            char b;
            return ::poll(&p, 1, 0) > 0 && ::read(device[0], &b, 1) == 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(letGo(), 15000);
        peer.join();
        ::close(device[0]);
        ::close(server);
        QVERIFY2(lent, qPrintable(why));
        QVERIFY2(heard.contains("TVY1 DATA 1234 " + QByteArray("hello 0\r\n").toHex() + "\nTVY1 DONE\n"), heard.constData());
    }

    void lockFileNames_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("file");
        QTest::newRow("serial device") << "/dev/ttyUSB0" << "torvane-port-_dev_ttyUSB0.lock";
        QTest::newRow("USB programmer") << "usb:ZRB-USBASP" << "torvane-port-usb_ZRB_USBASP.lock";
        QTest::newRow("no path from a name") << "../../etc/x" << "torvane-port-______etc_x.lock";
    }
    void lockFileNames()
    {
        QFETCH(QString, port);
        QFETCH(QString, file);
        HardwareArbiter a;
        a.setLockFolder(m_locks);
        QCOMPARE(a.lockFileOf(port), m_locks + "/" + file);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 4 && qstrcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        HardwareArbiter a;
        a.setLockFolder(QString::fromLocal8Bit(argv[2]));
        const HardwareArbiter::Grant g = a.acquire(Job::Upload, QString::fromLocal8Bit(argv[3]));
        std::printf("%s\n", g ? "held" : qPrintable(g.refusal));
        std::fflush(stdout);
        std::string line;
        std::getline(std::cin, line); // until the test ends it
        return 0;
    }
    if (argc == 4 && qstrcmp(argv[1], "--try") == 0) {
        QCoreApplication app(argc, argv);
        HardwareArbiter a;
        a.setLockFolder(QString::fromLocal8Bit(argv[2]));
        const HardwareArbiter::Grant g = a.acquire(Job::Upload, QString::fromLocal8Bit(argv[3]));
        std::printf("%s\n", g ? "held" : qPrintable(g.refusal));
        a.release(g.token);
        return 0;
    }
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    TestArbiter tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_arbiter.moc"
