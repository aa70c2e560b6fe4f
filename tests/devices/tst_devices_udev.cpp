// The detector on its real libudev path: umockdev fakes the devices in /sys and /dev and sends
// their reports to the libudev monitor in this process, as a desk's kernel and udev would.
// glib first: its headers use "signals" as a name, which Qt makes a keyword.
#include <umockdev.h>

#include "ComInfoRules.h"
#include "DetectorTexts.h"
#include "TTvUsbDetector.h"
#include "TestEnv.h"
#include "UdevDeviceSource.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QtTest>

class TestDevicesUdev : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void ft232rArrivesAndLeaves();
    void usbaspNames_data();
    void usbaspNames();
    void hubWithTenPortsLeaves();

private:
    // Adds a USB device (its "add" report goes out at once) and returns its sysfs path.
    QString addUsb(const char *name, const char *parent, const char *vid, const char *pid, const char *serial);
    QString addTty(const char *name, const QString &parent);
    void remove(const QString &sysPath);
    // Runs the event loop until the recorded reports reach that many.
    bool waitFor(int count);

    UMockdevTestbed *m_bed = nullptr;
    UdevDeviceSource *m_source = nullptr;
    TTvUsbDetector *m_det = nullptr;
    QStringList m_reports;
};

void TestDevicesUdev::init()
{
    m_bed = umockdev_testbed_new();
    QVERIFY2(umockdev_in_mock_environment(), "run under umockdev-wrapper");
    m_source = new UdevDeviceSource;
    QVERIFY2(m_source->isListening(), qPrintable(m_source->errorText()));
    // "/" on purpose: the preload library shows the testbed there, as sysfs is seen on a desk.
    m_det = new TTvUsbDetector(m_source, QStringLiteral("/"));
    m_reports.clear();
    connect(m_det, &TTvUsbDetector::OnUsbDetect, this, [this](const QString &n, const QString &v, const QString &p, int io) {
        m_reports << QStringLiteral("usb %1 %2 %3 %4").arg(n, v, p).arg(io);
    });
    connect(m_det, &TTvUsbDetector::OnComDetect, this, [this](const QString &port, int io) {
        m_reports << QStringLiteral("com %1 %2").arg(port).arg(io);
    });
    connect(m_det, &TTvUsbDetector::OnNewComInfo, this, [this](const QVector<TTvComInfo> &info, int) {
        const TTvComInfo &e = info.first();
        m_reports << QStringLiteral("info %1 %2 %3 %4 %5").arg(e.sPort, e.VID, e.PID, e.Chip, e.Serial);
    });
    connect(m_det, &TTvUsbDetector::OnErrorText, this, [this](const QString &t) { m_reports << "error " + t; });
}

void TestDevicesUdev::cleanup()
{
    delete m_det;
    delete m_source;
    g_clear_object(&m_bed);
}

QString TestDevicesUdev::addUsb(const char *name, const char *parent, const char *vid, const char *pid, const char *serial)
{
    gchar *path = umockdev_testbed_add_device(m_bed, "usb", name, parent, "idVendor", vid, "idProduct", pid, "serial", serial,
                                              "manufacturer", "FTDI", "product", "FT232R USB UART", nullptr,
                                              "DEVTYPE", "usb_device", nullptr);
    const QString out = QString::fromUtf8(path);
    g_free(path);
    return out;
}

QString TestDevicesUdev::addTty(const char *name, const QString &parent)
{
    gchar *path = umockdev_testbed_add_device(m_bed, "tty", name, parent.toUtf8().constData(), nullptr,
                                              "DEVNAME", name, nullptr);
    const QString out = QString::fromUtf8(path);
    g_free(path);
    return out;
}

void TestDevicesUdev::remove(const QString &sysPath)
{
    umockdev_testbed_uevent(m_bed, sysPath.toUtf8().constData(), "remove");
    umockdev_testbed_remove_device(m_bed, sysPath.toUtf8().constData());
}

bool TestDevicesUdev::waitFor(int count)
{
    QElapsedTimer t;
    t.start();
    while (m_reports.size() < count && t.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_det->waitForDetails();
    }
    return m_reports.size() >= count;
}

void TestDevicesUdev::ft232rArrivesAndLeaves()
{
    const QString usb = addUsb("1-1", nullptr, "0403", "6001", "A5XK3RJT");
    const QString tty = addTty("ttyUSB0", usb);
    QVERIFY(waitFor(3));
    QCOMPARE(m_reports, (QStringList{"usb A5XK3RJT VID_0403 PID_6001 1", "com /dev/ttyUSB0 1",
                                     "info /dev/ttyUSB0 VID_0403 PID_6001 FT232R A5XK3RJT"}));
    QCOMPARE(m_det->Ft232Rcount(), 1);
    QCOMPARE(m_det->Ft232RList.first().sPort, QString("/dev/ttyUSB0"));

    // The port list the boxes get, with the arrived port marked.
    const QStringList ports = m_det->GetAvailableComPortNames(false);
    QVERIFY2(ports.contains("/dev/ttyUSB0"), qPrintable(ports.join(',')));
    QVERIFY(DetectorTexts::ComArrivalLines("/dev/ttyUSB0", ports).contains("/dev/ttyUSB0 - New!"));

    m_reports.clear();
    remove(tty);
    remove(usb);
    QVERIFY(waitFor(2));
    QCOMPARE(m_reports, (QStringList{"com /dev/ttyUSB0 0", "usb A5XK3RJT VID_0403 PID_6001 0"}));
    QCOMPARE(m_det->Ft232Rcount(), 0);
    QVERIFY(!m_det->GetAvailableComPortNames(false).contains("/dev/ttyUSB0"));

    // Plugged in again: one entry, not two.
    m_reports.clear();
    const QString usb2 = addUsb("1-1", nullptr, "0403", "6001", "A5XK3RJT");
    addTty("ttyUSB0", usb2);
    QVERIFY(waitFor(3));
    QCOMPARE(m_det->Ft232Rcount(), 1);
}

void TestDevicesUdev::usbaspNames_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("name");
    QTest::newRow("maker's board") << QString(ComInfoRules::kMakerWebAddress) << "ZRB-USBASP";
    QTest::newRow("other board") << "www.fischl.de" << "USBasp clone";
}

void TestDevicesUdev::usbaspNames()
{
    QFETCH(QString, serial);
    QFETCH(QString, name);
    const QString usb = addUsb("2-1", nullptr, "16c0", "05dc", serial.toUtf8().constData());
    QVERIFY(waitFor(1));
    QCOMPARE(m_reports.first(), QStringLiteral("usb %1 VID_16C0 PID_05DC 1").arg(name));

    // The same answer from a search of the present devices.
    QSignalSpy found(m_det, &TTvUsbDetector::OnUsbDetect);
    m_det->CheckUSBasp();
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.first().at(0).toString(), name);
    const int before = int(m_reports.size());
    remove(usb);
    QVERIFY(waitFor(before + 1));
    QCOMPARE(m_reports.last(), QStringLiteral("usb %1 VID_16C0 PID_05DC 0").arg(name));
}

void TestDevicesUdev::hubWithTenPortsLeaves()
{
    // The fake kernel's report queue is small: read reports as they come, as the window's loop does.
    const QString hub = addUsb("3-1", nullptr, "05e3", "0610", "");
    QVERIFY(waitFor(1));
    QStringList kids;
    for (int i = 1; i <= 10; ++i) {
        const QByteArray name = QStringLiteral("3-1.%1").arg(i).toUtf8();
        const QByteArray serial = QStringLiteral("HUBSER%1").arg(i).toUtf8();
        kids << addUsb(name.constData(), hub.toUtf8().constData(), "0403", "6001", serial.constData());
        kids << addTty(QStringLiteral("ttyUSB%1").arg(i).toUtf8().constData(), kids.last());
        QVERIFY(waitFor(1 + i * 3));
    }
    QCOMPARE(m_det->Ft232Rcount(), 10);
    m_reports.clear();
    // Children leave first, then the hub; nothing can be read from the devices any more.
    for (int i = kids.size() - 1; i >= 0; --i) {
        remove(kids.at(i));
        QVERIFY(waitFor(int(kids.size()) - i));
    }
    remove(hub);
    QVERIFY(waitFor(21));
    QCOMPARE(m_reports.filter(QRegularExpression(" 0$")).size(), 21);
    QCOMPARE(m_reports.filter("error").size(), 0);
    QCOMPARE(m_det->Ft232Rcount(), 0);
    QVERIFY(m_det->lastArrivalNames().isEmpty());
}

TV_TEST_MAIN(TestDevicesUdev, QCoreApplication)
#include "tst_devices_udev.moc"
