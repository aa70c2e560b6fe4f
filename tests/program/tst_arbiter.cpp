// The hardware arbiter: one job at a time inside a program, and a port held by another program
// (a second copy of this test, started as a separate process) refused for as long as it lives.
#include "HardwareArbiter.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <string>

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
        // A program that died leaves a lock that is taken over.
        other->kill();
        other->waitForFinished(5000);
        const HardwareArbiter::Grant after = a.acquire(Job::Upload, "/dev/ttyUSB0");
        QVERIFY2(after, qPrintable(after.refusal));
        a.release(after.token);
        QVERIFY(!QFile::exists(a.lockFileOf("/dev/ttyUSB0")));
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
    TestEnv::isolate();
    QCoreApplication app(argc, argv);
    TestArbiter tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_arbiter.moc"
