// A chosen port found again under another name by its adapter's identity, and the words a user
// gets when a port cannot be opened.
#include "PortIdentity.h"
#include "SysFixture.h"
#include "TestEnv.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
// A fresh fixture with USB adapters: name -> (tty, serial); a by-path link for each.
QString machine(const QList<std::tuple<QString, QString, QString>> &adapters)
{
    // Each call starts from its own new directory, so the adapters of one test never show up in
    // the next.
    const QString root = TestEnv::freshDir(QStringLiteral("sysroot"));
    SysFixture fx(root);
    // The by-path links give an adapter without a serial its identity, as the second adapter shows
    // in identityRoundTrip.
    QDir().mkpath(root + QStringLiteral("/dev/serial/by-path"));
    int n = 1;
    for (const auto &[usb, tty, serial] : adapters) {
        QHash<QString, QString> files{{QStringLiteral("idVendor"), QStringLiteral("0403")},
                                      {QStringLiteral("idProduct"), QStringLiteral("6001")}};
        // An empty serial leaves the file out, so that adapter is known only by its place on the
        // bus.
        if (!serial.isEmpty())
            files.insert(QStringLiteral("serial"), serial);
        fx.addUsbTty(fx.addUsb(usb, files), tty);
        // Creates the node under dev so the port name exists inside the fixture.
        TestEnv::writeFile(root + QStringLiteral("/dev/") + tty, "");
        // The link's bus position is the adapter's place in the list counting from 1, so the
        // second adapter gets usb-0:2.
        QFile::link(QStringLiteral("../../") + tty,
                    root + QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(n++));
    }
    return root;
}
} // namespace

class TestPortIdentity : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void identityRoundTrip()
    {
        const QString root = machine({{"1-1", "ttyUSB0", "A50285BI"}, {"1-2", "ttyUSB1", ""}});
        const PortIdentity::Identity a = PortIdentity::of(QStringLiteral("/dev/ttyUSB0"), root);
        // With a serial the identity is vendor, product and serial as text, and reading that text
        // back gives the same identity.
        QCOMPARE(PortIdentity::toText(a), QStringLiteral("usb:0403:6001:A50285BI"));
        QCOMPARE(PortIdentity::fromText(PortIdentity::toText(a)), a);
        const PortIdentity::Identity b = PortIdentity::of(QStringLiteral("/dev/ttyUSB1"), root);
        // Without a serial the identity is the name of the by-path link that points at the node.
        QCOMPARE(PortIdentity::toText(b), QStringLiteral("path:pci-0000:00:14.0-usb-0:2:1.0-port0"));
        // A port with no USB adapter behind it, or a name that climbs out of dev, has no identity.
        QVERIFY(PortIdentity::of(QStringLiteral("/dev/ttyS0"), root).isEmpty());
        QVERIFY(PortIdentity::of(QStringLiteral("/dev/../../etc/passwd"), root).isEmpty());
    }

    // The adapter chosen as ttyUSB0 comes back as ttyUSB1 (its old node still held, or replugged).
    void resolve_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("identity");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("noted");
        QTest::newRow("same name, same adapter") << "/dev/ttyUSB1" << "usb:0403:6001:A50285BI" << "/dev/ttyUSB1" << false;
        QTest::newRow("name gone, adapter under another name") << "/dev/ttyUSB0" << "usb:0403:6001:A50285BI" << "/dev/ttyUSB1" << true;
        QTest::newRow("name now another adapter") << "/dev/ttyUSB2" << "usb:0403:6001:A50285BI" << "/dev/ttyUSB1" << true;
        // The serial-less adapter is found through its by-path link, which points at ttyUSB2,
        // whatever name was stored.
        QTest::newRow("no serial: the place on the bus") << "/dev/ttyUSB7" << "path:pci-0000:00:14.0-usb-0:2:1.0-port0" << "/dev/ttyUSB2" << true;
        // No present adapter matches, so the stored name stands and nothing is noted.
        QTest::newRow("adapter absent: the stored name") << "/dev/ttyUSB0" << "usb:0403:6001:OTHER" << "/dev/ttyUSB0" << false;
        QTest::newRow("nothing stored") << "/dev/ttyUSB0" << "" << "/dev/ttyUSB0" << false;
    }
    void resolve()
    {
        QFETCH(QString, stored);
        QFETCH(QString, identity);
        QFETCH(QString, port);
        QFETCH(bool, noted);
        // Serial A50285BI is ttyUSB1 at position 1, the serial-less adapter is ttyUSB2 at position
        // 2, and ZZZ is ttyUSB5.
        const QString root = machine({{"1-1", "ttyUSB1", "A50285BI"}, {"1-2", "ttyUSB2", ""}, {"1-3", "ttyUSB5", "ZZZ"}});
        // The third adapter sits where "ttyUSB2"-named stores would look first.
        const PortIdentity::Resolved r = PortIdentity::resolve(stored, identity, root);
        QCOMPARE(r.port, port);
        // In these rows a note comes exactly when the port differs from the stored name, and it
        // must name the port now used.
        QCOMPARE(!r.note.isEmpty(), noted);
        if (noted)
            QVERIFY(r.note.contains(port));
    }

    void openProblemsSayWhatToDo()
    {
        // A node that does not exist is reported as likely unplugged.
        QVERIFY(PortIdentity::openProblem(QStringLiteral("/dev/ttyUSB9-missing"), false).contains(QStringLiteral("unplugged")));
        // A pseudo-terminal gives a real tty that this process can hold open.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0);
        grantpt(master);
        unlockpt(master);
        const QString slave = QString::fromLocal8Bit(ptsname(master));
        const int held = ::open(slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(held >= 0);
        // While this process holds the slave open, the message must name the holder by its process
        // id.
        const QString busy = PortIdentity::openProblem(slave, false);
        QVERIFY2(busy.contains(QStringLiteral("in use by")) && busy.contains(QString::number(getpid())), qPrintable(busy));
        // With the second argument true the message mentions the dialout group.
        QVERIFY(PortIdentity::openProblem(slave, true).contains(QStringLiteral("dialout")));
        ::close(held);
        ::close(master);
    }
};

TV_TEST_MAIN(TestPortIdentity, QCoreApplication)
#include "tst_portidentity.moc"
