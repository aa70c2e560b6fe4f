// The device subsystem without real hardware: the query rules, the detector fed with reports
// and a sysfs fixture, the FTDI component on a scripted chip, the USB helpers on a scripted device.
#include "ComInfoRules.h"
#include "DetectorTexts.h"
#include "ScriptedDevices.h"
#include "SplitStr.h"
#include "SysFixture.h"
#include "TTvFT232a.h"
#include "TTvLibUSB.h"
#include "TTvUsbDetector.h"
#include "TestEnv.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Query text as the port query writes it: backslashes doubled inside the values.
QString line(const char *name, const QString &value)
{
    QString v = value;
    // Each backslash becomes two. The value is then wrapped as a tab, the name, " = ", the value
    // in quotes and a semicolon.
    v.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return QStringLiteral("\t%1 = \"%2\";").arg(QLatin1String(name), v);
}

QStringList device(const QString &caption, const QString &deviceId, const QString &manufacturer)
{
    // Four query lines for one port. Description is the caption up to its first '(' with blanks
    // trimmed, so "X (/dev/ttyUSB0)" gives "X".
    return {line("Caption", caption), line("Description", caption.left(caption.indexOf('(')).trimmed()),
            line("DeviceID", deviceId), line("Manufacturer", manufacturer)};
}

TvDeviceEvent usbEvent(TvDeviceEvent::Action a, const QString &sysName, const QString &vid, const QString &pid,
                       const QString &serial)
{
    // Builds a usb_device event under the usb1 bus path. Only Add events carry idVendor, idProduct
    // and, when serial is not null, serial. PRODUCT is set for every event, so removals also carry
    // both IDs.
    TvDeviceEvent e;
    e.action = a;
    e.subsystem = QStringLiteral("usb");
    e.devType = QStringLiteral("usb_device");
    e.sysName = sysName;
    e.sysPath = QStringLiteral("/sys/devices/pci0000:00/usb1/") + sysName;
    if (a == TvDeviceEvent::Action::Add) {
        e.attrs.insert(QStringLiteral("idVendor"), vid);
        e.attrs.insert(QStringLiteral("idProduct"), pid);
        if (!serial.isNull())
            e.attrs.insert(QStringLiteral("serial"), serial);
    }
    e.props.insert(QStringLiteral("PRODUCT"), vid + QLatin1Char('/') + pid + QStringLiteral("/600"));
    return e;
}

TvDeviceEvent ttyEvent(TvDeviceEvent::Action a, const QString &usbSysName, const QString &tty)
{
    // A tty event whose sysPath lies directly below the USB device's path and whose devNode is
    // /dev/ followed by the tty name. It has no attributes.
    TvDeviceEvent e;
    e.action = a;
    e.subsystem = QStringLiteral("tty");
    e.sysName = tty;
    e.devNode = QStringLiteral("/dev/") + tty;
    e.sysPath = QStringLiteral("/sys/devices/pci0000:00/usb1/") + usbSysName + QStringLiteral("/") + tty;
    return e;
}

using Add = QHash<QString, QString>;
const auto kAdd = TvDeviceEvent::Action::Add;
const auto kRemove = TvDeviceEvent::Action::Remove;
} // namespace

// The slots are declared here and defined below in groups: rules, sysfs and the detector, the chip
// component, and the libusb helpers.
class TestDevices : public QObject {
    Q_OBJECT
private slots:
    void splitStr_data();
    void splitStr();
    void newComInfoRules_data();
    void newComInfoRules();
    void ftListKeepsOneEntryPerSerial();
    void usbasPath_data();
    void usbasPath();
    void portWithName_data();
    void portWithName();
    void portListFromSysfs();
    void portsExFromSysfs();
    void detectorFtdiArrivalAndRemoval();
    void detectorOddDevices_data();
    void detectorOddDevices();
    void detectorHubWithTenPorts();
    void detectorVolumeDetails();
    void windowTexts();
    void udevRuleIsFoundBesideTheProgram();

    void ftScan_data();
    void ftScan();
    void ftArrivalOfOtherPortRescans();
    void resetPulseWithoutChipDoesNothing();
    void resetPulseSequence_data();
    void resetPulseSequence();
    void ftUserArea();

    void usbBufferSize_data();
    void usbBufferSize();
    void usbConnectWithoutDevice();
    void usbRemovalAndArrival();
    void usbTransfersStayInBuffer();
    void vusbDeviceVersion_data();
    void vusbDeviceVersion();
    void vusbWithoutPermission();
};

// ---- rules ------------------------------------------------------------------------------------

void TestDevices::splitStr_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QStringList>("pieces");
    // SplitStr keeps empty pieces and returns the whole text when the delimiter is missing. It
    // stops at the first NUL in the source, so "a:b", NUL, ":c" gives only a and b.
    QTest::newRow("three pieces") << "a#b#c" << "#" << QStringList{"a", "b", "c"};
    QTest::newRow("delimiter at the end gives an empty last piece") << "a#" << "#" << QStringList{"a", ""};
    QTest::newRow("missing delimiter gives the whole text") << "abc" << ":" << QStringList{"abc"};
    QTest::newRow("empty text gives one empty piece") << "" << "#" << QStringList{""};
    QTest::newRow("text counts up to its NUL") << QString("a:b") + QChar(0) + ":c" << ":" << QStringList{"a", "b"};
    // A NUL delimiter acts as the end of the text: what follows it is dropped, not split off.
    QTest::newRow("NUL delimiter cuts at the terminator") << QString("ab") + QChar(0) + "cd" << QString(QChar(0))
                                                          << QStringList{"ab"};
    // The delimiter may be longer than one character; here it is two backslashes.
    QTest::newRow("double backslash") << "FTDIBUS\\\\VID+PID\\\\0000" << "\\\\"
                                      << QStringList{"FTDIBUS", "VID+PID", "0000"};
}

void TestDevices::splitStr()
{
    QFETCH(QString, source);
    QFETCH(QString, delimiter);
    QFETCH(QStringList, pieces);
    QCOMPARE(SplitStr(source, delimiter), pieces);
}

void TestDevices::newComInfoRules_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("complete");
    // expected is the fields of the one parsed entry joined by '|', empty when no entry is
    // expected, or "throws". complete is the done flag, and ftEntries is how many chip records the
    // parse adds to ft.
    QTest::addColumn<QString>("expected"); // sPort|iPort|PortType|VID|PID|Serial|Manufacturer|Chip, or "throws"
    QTest::addColumn<int>("ftEntries");

    const QStringList ft232r = device("FT232R USB UART (/dev/ttyUSB0)", "FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", "FTDI");
    // The device ID's third piece, A5XK3RJTA, gives the serial A5XK3RJT without its last
    // character. Because the sought name matches that serial, the parse is complete and one chip
    // record is added.
    QTest::newRow("FT232R with its serial") << "A5XK3RJT" << ft232r << true
        << "/dev/ttyUSB0|0|FT232R USB UART|VID_0403|PID_6001|A5XK3RJT|FTDI|FT232R" << 1;
    // With a different sought name the entry still carries the serial from the ID, but there is no
    // manufacturer or chip, the parse is not complete, and no record is added.
    QTest::newRow("FTDI port of another device") << "B0000001" << ft232r << false
        << "/dev/ttyUSB0|0|FT232R USB UART|VID_0403|PID_6001|A5XK3RJT||" << 0;
    QTest::newRow("FT231X")
        << "DO01AB" << device("FT231X USB UART (/dev/ttyUSB3)", "FTDIBUS\\VID_0403+PID_6015+DO01ABA\\0000", "FTDI")
        << true << "/dev/ttyUSB3|3|FT231X USB UART|VID_0403|PID_6015|DO01AB|FTDI|FT231X" << 1;
    QTest::newRow("CDC port takes the arrived name")
        << "85734323" << device("Arduino Uno (/dev/ttyACM0)", "USB\\VID_2341&PID_0043\\85734323", "Arduino (www.arduino.cc)")
        << true << "/dev/ttyACM0|0|Arduino Uno|VID_2341|PID_0043|85734323|Arduino (www.arduino.cc)|" << 0;
    QTest::newRow("CDC port of another arrived device")
        << "A5XK3RJT" << device("Arduino Uno (/dev/ttyACM0)", "USB\\VID_2341&PID_0043\\85734323", "Arduino")
        << false << "/dev/ttyACM0|0|Arduino Uno|VID_2341|PID_0043|A5XK3RJT||" << 0;
    // The port passed in is /dev/ttyUSB0 while the caption names /dev/ttyUSB10, and no entry is
    // expected. A port name must not match as a prefix of a longer one.
    QTest::newRow("caption of another port ends the name")
        << "A5XK3RJT" << device("FT232R USB UART (/dev/ttyUSB10)", "FTDIBUS\\VID_0403+PID_6001+A5XK3RJTA\\0000", "FTDI")
        << false << "" << 0;
    // The row expects PortType "Bluetooth", the part after the last backslash as the serial, and
    // no VID or PID.
    QTest::newRow("Bluetooth port")
        << "x" << QStringList{line("Caption", "Standard Serial over Bluetooth link (/dev/rfcomm0)"),
                              line("DeviceID", "BTHENUM\\RFCOMM\\00:1A:7D:DA:71:13")}
        << false << "/dev/rfcomm0|0|Bluetooth|||00:1A:7D:DA:71:13||" << 0;
    // A device ID without backslash-separated bus pieces makes the parser throw PieceMissing.
    QTest::newRow("device ID without bus pieces")
        << "A5XK3RJT" << QStringList{line("Caption", "USB UART (/dev/ttyUSB0)"), line("DeviceID", "VID_0403+PID_6001")}
        << false << "throws" << 0;
    // Only the first three lines are given. Without a Manufacturer line the parse is still
    // complete, but no chip is named and no chip record is added.
    QTest::newRow("no manufacturer line leaves the chip unknown")
        << "A5XK3RJT" << ft232r.mid(0, 3) << true << "/dev/ttyUSB0|0|FT232R USB UART|VID_0403|PID_6001|A5XK3RJT||" << 0;
}

void TestDevices::newComInfoRules()
{
    QFETCH(QString, name);
    QFETCH(QStringList, lines);
    QFETCH(bool, complete);
    QFETCH(QString, expected);
    QFETCH(int, ftEntries);
    // The port argument is derived from the row. The Bluetooth row uses /dev/rfcomm0, and rows
    // whose expected entry starts with ttyUSB3 or ttyACM0 use that port. Every other row,
    // including the empty and "throws" rows, uses /dev/ttyUSB0.
    const QString port = QString(QTest::currentDataTag()) == QLatin1String("Bluetooth port") ? "/dev/rfcomm0"
                         : expected.startsWith("/dev/ttyUSB3") ? "/dev/ttyUSB3"
                         : expected.startsWith("/dev/ttyACM0") ? "/dev/ttyACM0" : "/dev/ttyUSB0";
    QVector<TFT232RLIST> ft;
    bool done = false;
    if (expected == QLatin1String("throws")) {
        QVERIFY_THROWS_EXCEPTION(PieceMissing, ComInfoRules::ParseNewComInfo(port, name, lines, ft, done));
        return;
    }
    const QVector<TTvComInfo> entries = ComInfoRules::ParseNewComInfo(port, name, lines, ft, done);
    QCOMPARE(done, complete);
    QCOMPARE(ft.size(), ftEntries);
    if (expected.isEmpty()) {
        QVERIFY(entries.isEmpty());
        return;
    }
    QCOMPARE(entries.size(), 1);
    const TTvComInfo &e = entries.first();
    const QStringList got{e.sPort, QString::number(e.iPort), e.PortType, e.VID, e.PID, e.Serial, e.Manufacturer, e.Chip};
    QCOMPARE(got.join('|'), expected);
}

void TestDevices::ftListKeepsOneEntryPerSerial()
{
    QVector<TFT232RLIST> ft;
    TTvComInfo a;
    a.sPort = "/dev/ttyUSB0";
    a.VID = "VID_0403";
    a.PID = "PID_6001";
    a.Serial = "A1";
    TTvComInfo b = a;
    b.sPort = "/dev/ttyUSB1";
    b.Serial = "B2";
    // RecognizeFtdiChip keeps at most one record per serial, so adding a, b and then a again
    // leaves two.
    ComInfoRules::RecognizeFtdiChip(a, ft);
    ComInfoRules::RecognizeFtdiChip(b, ft);
    ComInfoRules::RecognizeFtdiChip(a, ft);
    QCOMPARE(ft.size(), 2);
    // Removal by port: the last entry takes the place of the removed one.
    QVERIFY(ComInfoRules::RemoveFtEntryByPort(ft, "/dev/ttyUSB0"));
    QCOMPARE(ft.size(), 1);
    QCOMPARE(ft.first().Serial, QString("B2"));
    // Removing a port that is no longer listed returns false.
    QVERIFY(!ComInfoRules::RemoveFtEntryByPort(ft, "/dev/ttyUSB0"));
}

void TestDevices::usbasPath_data()
{
    // SplitInterfacePath splits a device interface path into VID, PID and a name. For 16C0/05DC,
    // only the exact maker address as serial gives the maker's name. Any other serial, including
    // the same address in upper case, gives the clone name. Other devices keep their serial as the
    // name.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("vid");
    const QString tail = "#{A5DCBF10-6530-11D2-901F-00C04FB951ED}";
    QTest::newRow("maker's own USBasp") << "\\\\?\\USB#VID_16C0&PID_05DC#" + QString(ComInfoRules::kMakerWebAddress) + tail
                                        << true << "ZRB-USBASP" << "VID_16C0";
    QTest::newRow("USBasp with another serial") << "\\\\?\\USB#VID_16C0&PID_05DC#www.fischl.de" + tail << true
                                                << "USBasp clone" << "VID_16C0";
    QTest::newRow("maker's address in upper case is a clone")
        << "\\\\?\\USB#VID_16C0&PID_05DC#" + QString(ComInfoRules::kMakerWebAddress).toUpper() + tail << true
        << "USBasp clone" << "VID_16C0";
    QTest::newRow("other device keeps its serial") << "\\\\?\\USB#VID_0403&PID_6001#A5XK3RJT" + tail << true
                                                   << "A5XK3RJT" << "VID_0403";
    // A path without pieces returns false and leaves the name and VID empty.
    QTest::newRow("path without pieces") << "garbage" << false << "" << "";
}

void TestDevices::usbasPath()
{
    QFETCH(QString, path);
    QFETCH(bool, ok);
    QFETCH(QString, name);
    QFETCH(QString, vid);
    QString v, p, n;
    QCOMPARE(ComInfoRules::SplitInterfacePath(path, v, p, n), ok);
    QCOMPARE(n, name);
    QCOMPARE(v, vid);
}

void TestDevices::portWithName_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("text");
    // PortWithName pads the port with blanks to seven characters and appends a kind chosen from
    // the value name: VcP gives Virtual, Serial gives Serial, BthModem gives Bluetooth. An unknown
    // value name is appended trimmed, and a port of seven or more characters gets no padding.
    QTest::newRow("four characters get three blanks") << "COM5" << "\\Device\\VcP0" << "COM5   Virtual com port";
    QTest::newRow("five characters get two blanks") << "COM12" << "\\Device\\Serial1" << "COM12  Serial com port";
    QTest::newRow("seven characters get none") << "COM1234" << "\\Device\\BthModem0" << "COM1234Bluetooth com port";
    QTest::newRow("device path, other kind") << "/dev/ttyX9" << "  \\Device\\odd  " << "/dev/ttyX9\\Device\\odd";
}

void TestDevices::portWithName()
{
    QFETCH(QString, port);
    QFETCH(QString, valueName);
    QFETCH(QString, text);
    QCOMPARE(ComInfoRules::PortWithName(port, valueName), text);
}

// ---- sysfs and the detector -------------------------------------------------------------------

static SysFixture deskFixture(const QString &root)
{
    // The shared fixture: device 1-1 with a serial and ttyUSB0; device 1-2 without a serial, with
    // an awkward product name and ttyUSB10; platform ttys S0 (type 0) and S1 (type 4); and the
    // virtual tty0.
    SysFixture fx(root);
    const QString ft = fx.addUsb("1-1", {{"idVendor", "0403"}, {"idProduct", "6001"}, {"serial", "A5XK3RJT"},
                                          {"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}});
    fx.addUsbTty(ft, "ttyUSB0");
    // Quotes, parentheses and blanks in the product name, no serial number.
    const QString odd = fx.addUsb("1-2", {{"idVendor", "1a86"}, {"idProduct", "7523"},
                                           {"product", "USB \"Serial\" (CH340) adapter"}});
    fx.addUsbTty(odd, "ttyUSB10");
    fx.addPlatformTty("ttyS0", "0"); // a UART slot with no chip
    fx.addPlatformTty("ttyS1", "4");
    fx.addVirtualTty("tty0");
    return fx;
}

void TestDevices::portListFromSysfs()
{
    QTemporaryDir dir;
    deskFixture(dir.path());
    TTvUsbDetector det(nullptr, dir.path());
    // Only ttyS1, ttyUSB0 and ttyUSB10 count as ports, since ttyS0 has type 0 and tty0 is virtual.
    // The names are listed with ttyUSB10 after ttyUSB0, and the number of the third item is its
    // trailing 10.
    QCOMPARE(det.GetAvailableComPortNames(false), (QStringList{"/dev/ttyS1", "/dev/ttyUSB0", "/dev/ttyUSB10"}));
    const QVector<TvPortItem> items = det.GetAvailableComPorts(false);
    QCOMPARE(items.at(2).number, 10);
    // With kinds requested, each port is followed directly by its kind: serial for the platform
    // tty, virtual for the USB ones.
    QCOMPARE(det.GetAvailableComPortNames(true),
             (QStringList{"/dev/ttyS1Serial com port", "/dev/ttyUSB0Virtual com port", "/dev/ttyUSB10Virtual com port"}));

    // An empty root, holding not even sys/class/tty, gives an empty port list.
    QTemporaryDir empty;
    TTvUsbDetector none(nullptr, empty.path());
    QVERIFY(none.GetAvailableComPorts().isEmpty());
}

void TestDevices::portsExFromSysfs()
{
    QTemporaryDir dir;
    deskFixture(dir.path());
    TTvUsbDetector det(nullptr, dir.path());
    QSignalSpy errors(&det, &TTvUsbDetector::OnErrorText);
    // GetAvailableComPortsEx returns the count and fills TvComInfo in the same order as the plain
    // list, emitting no error text.
    QCOMPARE(det.GetAvailableComPortsEx(), 3);
    QCOMPARE(errors.count(), 0);
    const TTvComInfo &ft = det.TvComInfo.at(1);
    QCOMPARE(ft.sPort, QString("/dev/ttyUSB0"));
    QCOMPARE(ft.VID, QString("VID_0403"));
    QCOMPARE(ft.PID, QString("PID_6001"));
    QCOMPARE(ft.Serial, QString("A5XK3RJT"));
    QCOMPARE(ft.Chip, QString("FT232R"));
    QCOMPARE(det.Ft232Rcount(), 1);
    const TTvComInfo &odd = det.TvComInfo.at(2);
    QCOMPARE(odd.sPort, QString("/dev/ttyUSB10"));
    QCOMPARE(odd.iPort, 10);
    // Quotes in the product become single quotes and parentheses become brackets in PortType.
    QCOMPARE(odd.PortType, QString("USB 'Serial' [CH340] adapter"));
    // A CH340 (no FTDI bus form): vendor and product in their own fields, the serial is the
    // device's serial or, without one, its place on the bus.
    QCOMPARE(odd.VID, QString("VID_1A86"));
    QCOMPARE(odd.PID, QString("PID_7523"));
    QCOMPARE(odd.Serial, QString("1-2"));
    // The platform port at index 0 has no VID.
    QCOMPARE(det.TvComInfo.at(0).VID, QString());
}

void TestDevices::detectorFtdiArrivalAndRemoval()
{
    QTemporaryDir dir;
    deskFixture(dir.path());
    TvDeviceSource source;
    TTvUsbDetector det(&source, dir.path());
    QStringList order;
    connect(&det, &TTvUsbDetector::OnUsbDetect, this, [&](const QString &n, const QString &v, const QString &p, int io) {
        order << QStringLiteral("usb %1 %2 %3 %4").arg(n, v, p).arg(io);
    });
    connect(&det, &TTvUsbDetector::OnComDetect, this, [&](const QString &port, int io) {
        order << QStringLiteral("com %1 %2").arg(port).arg(io);
    });
    QVector<TTvComInfo> info;
    connect(&det, &TTvUsbDetector::OnNewComInfo, this, [&](const QVector<TTvComInfo> &i, int count) {
        QCOMPARE(count, i.size());
        info = i;
        order << QStringLiteral("info");
    });

    // The whole arrival and removal runs twice. This shows that a removal leaves no state behind
    // that would change a second arrival.
    for (int round = 0; round < 2; ++round) {
        order.clear();
        source.inject(usbEvent(kAdd, "1-1", "0403", "6001", "A5XK3RJT"));
        source.inject(ttyEvent(kAdd, "1-1", "ttyUSB0"));
        QCOMPARE(order, (QStringList{"usb A5XK3RJT VID_0403 PID_6001 1", "com /dev/ttyUSB0 1"})); // details come later
        det.waitForDetails();
        // After waitForDetails the last report must be "info", so the details come after both
        // immediate reports.
        QCOMPARE(order.last(), QString("info"));
        QCOMPARE(info.size(), 1);
        QCOMPARE(info.first().sPort, QString("/dev/ttyUSB0"));
        QCOMPARE(info.first().Chip, QString("FT232R"));
        QCOMPARE(info.first().Serial, QString("A5XK3RJT"));
        QCOMPARE(det.Ft232Rcount(), 1);
        // NewComInfoLines formats the entry for the window; its first line ends in a blank.
        QCOMPARE(DetectorTexts::NewComInfoLines(info),
                 (QStringList{"New USB ", "--------------", "FTDI", "FT232R USB UART", "/dev/ttyUSB0", "New USB FT232R"}));

        // Arriving again while listed: the entry goes and the details bring back exactly one.
        source.inject(ttyEvent(kAdd, "1-1", "ttyUSB0"));
        det.waitForDetails();
        QCOMPARE(det.Ft232Rcount(), 1);

        order.clear();
        source.inject(ttyEvent(kRemove, "1-1", "ttyUSB0"));
        // Removal events carry no serial, yet the expected report names A5XK3RJT, so the name
        // comes from what was recorded at arrival.
        source.inject(usbEvent(kRemove, "1-1", "403", "6001", QString()));
        QCOMPARE(order, (QStringList{"com /dev/ttyUSB0 0", "usb A5XK3RJT VID_0403 PID_6001 0"}));
        QCOMPARE(det.Ft232Rcount(), 0);
        // The arrival names are empty again, so the second round starts as the first did.
        QVERIFY(det.lastArrivalNames().isEmpty());
    }
}

void TestDevices::detectorOddDevices_data()
{
    // Each row feeds its events to a new detector over deskFixture and lists every report in
    // order, including "info" and "error" followed by the text. An empty list means nothing was
    // reported at all.
    QTest::addColumn<QVector<TvDeviceEvent>>("events");
    QTest::addColumn<QStringList>("reports");

    TvDeviceEvent changed = ttyEvent(kAdd, "1-1", "ttyUSB0");
    changed.action = TvDeviceEvent::Action::Other;
    QTest::newRow("neither arrival nor removal") << QVector<TvDeviceEvent>{changed} << QStringList{};
    QTest::newRow("port with nothing arrived before: no details")
        << QVector<TvDeviceEvent>{ttyEvent(kAdd, "1-1", "ttyUSB0")} << QStringList{"com /dev/ttyUSB0 1"};
    // The fixture has no 1-5 device, so its details cannot be read. The row expects neither info
    // nor an error after the two immediate reports.
    QTest::newRow("port gone before its details are read")
        << QVector<TvDeviceEvent>{usbEvent(kAdd, "1-5", "0403", "6001", "GONE01"), ttyEvent(kAdd, "1-5", "ttyUSB7")}
        << QStringList{"usb GONE01 VID_0403 PID_6001 1", "com /dev/ttyUSB7 1"};
    QTest::newRow("device without serial is named by its place")
        << QVector<TvDeviceEvent>{usbEvent(kAdd, "1-2", "1a86", "7523", QString())}
        << QStringList{"usb 1-2 VID_1A86 PID_7523 1"};
    // IDs are upper-cased with '#' and '&' dropped: zz#1 gives ZZ1 and q&q gives QQ. Blanks in the
    // serial are kept.
    QTest::newRow("IDs that are not hexadecimal travel as they are")
        << QVector<TvDeviceEvent>{usbEvent(kAdd, "1-3", "zz#1", "q&q", "S N 1")}
        << QStringList{"usb S N 1 VID_ZZ1 PID_QQ 1"};
    // Only the sysPath under devices/virtual marks tty5 as virtual, and the row expects no report.
    QTest::newRow("virtual terminals are no ports")
        << QVector<TvDeviceEvent>{[] { TvDeviceEvent e = ttyEvent(kAdd, "x", "tty5"); e.sysPath = "/sys/devices/virtual/tty/tty5"; return e; }()}
        << QStringList{};
    // A device never seen arriving is still reported on removal. 16c0:5dc gets the clone name,
    // with the PID shown as 05DC.
    QTest::newRow("removal of a device present before start")
        << QVector<TvDeviceEvent>{usbEvent(kRemove, "2-1", "16c0", "5dc", QString())}
        << QStringList{"usb USBasp clone VID_16C0 PID_05DC 0"};
}

void TestDevices::detectorOddDevices()
{
    QFETCH(QVector<TvDeviceEvent>, events);
    QFETCH(QStringList, reports);
    QTemporaryDir dir;
    deskFixture(dir.path());
    TvDeviceSource source;
    TTvUsbDetector det(&source, dir.path());
    QStringList got;
    connect(&det, &TTvUsbDetector::OnUsbDetect, this, [&](const QString &n, const QString &v, const QString &p, int io) {
        got << QStringLiteral("usb %1 %2 %3 %4").arg(n, v, p).arg(io);
    });
    connect(&det, &TTvUsbDetector::OnComDetect, this, [&](const QString &port, int io) { got << QStringLiteral("com %1 %2").arg(port).arg(io); });
    connect(&det, &TTvUsbDetector::OnNewComInfo, this, [&] { got << "info"; });
    connect(&det, &TTvUsbDetector::OnErrorText, this, [&](const QString &t) { got << "error " + t; });
    for (const TvDeviceEvent &e : events)
        source.inject(e);
    det.waitForDetails();
    QCOMPARE(got, reports);
}

void TestDevices::detectorHubWithTenPorts()
{
    QTemporaryDir dir;
    // fx gives the root only the empty sys/class/tty folder, so none of the ten devices has sysfs
    // files to read.
    SysFixture fx(dir.path());
    TvDeviceSource source;
    TTvUsbDetector det(&source, dir.path());
    QSignalSpy usb(&det, &TTvUsbDetector::OnUsbDetect);
    QSignalSpy com(&det, &TTvUsbDetector::OnComDetect);
    for (int i = 1; i <= 10; ++i) {
        source.inject(usbEvent(kAdd, QString("1-4.%1").arg(i), "0403", "6001", QString("HUB%1").arg(i)));
        source.inject(ttyEvent(kAdd, QString("1-4.%1").arg(i), QString("ttyUSB%1").arg(i)));
    }
    // The whole hub leaves at once, before any details were read.
    for (int i = 1; i <= 10; ++i) {
        source.inject(ttyEvent(kRemove, QString("1-4.%1").arg(i), QString("ttyUSB%1").arg(i)));
        source.inject(usbEvent(kRemove, QString("1-4.%1").arg(i), "403", "6001", QString()));
    }
    det.waitForDetails();
    // Each of the ten arrivals and ten removals is reported once per signal, even though the hub
    // left before any details were read.
    QCOMPARE(usb.count(), 20);
    QCOMPARE(com.count(), 20);
    QVERIFY(det.lastArrivalNames().isEmpty());
    QCOMPARE(det.Ft232Rcount(), 0);
}

void TestDevices::detectorVolumeDetails()
{
    QTemporaryDir dir;
    SysFixture fx(dir.path());
    const QString stick = fx.addUsb("1-6", {{"idVendor", "0951"}, {"idProduct", "1666"}, {"serial", "STICK42"}});
    fx.addUsbDisk(stick, "sdb", {"sdb1"});
    TvDeviceSource source;
    TTvUsbDetector det(&source, dir.path());
    // Volume details need the disk's USB device on record. The first partition event, before any
    // arrival, gives OnVolumeDetect but no OnNewVolInfo.
    QSignalSpy vol(&det, &TTvUsbDetector::OnVolumeDetect);
    QSignalSpy details(&det, &TTvUsbDetector::OnNewVolInfo);
    TvDeviceEvent block;
    block.action = kAdd;
    block.subsystem = "block";
    block.devType = "partition";
    block.sysName = "sdb1";
    block.devNode = "/dev/sdb1";
    block.sysPath = "/sys/devices/pci0000:00/usb1/1-6/host0/block/sdb/sdb1";

    // Nothing on record: the volume is reported without details.
    source.inject(block);
    det.waitForDetails();
    QCOMPARE(vol.count(), 1);
    QCOMPARE(details.count(), 0);

    // Once 1-6 has arrived with serial STICK42, the same partition event gives details read from
    // the fixture's disk files.
    source.inject(usbEvent(kAdd, "1-6", "0951", "1666", "STICK42"));
    source.inject(block);
    det.waitForDetails();
    QCOMPARE(details.count(), 1);
    const auto vols = details.first().at(0).value<QVector<TTvVolInfo>>();
    QCOMPARE(vols.size(), 1);
    QCOMPARE(vols.first().DeviceID, QString("/dev/sdb1"));
    QCOMPARE(vols.first().PNPDeviceID, QString("STICK42"));
    QCOMPARE(vols.first().FulName, QString("Kingston DataTraveler 3.0"));
    QCOMPARE(vols.first().Size, qint64(-1)); // not mounted
    QCOMPARE(det.GetAvailableVolumens(), 1);

    // Another device first on record: its name does not match the disk, so no details.
    TTvUsbDetector other(&source, dir.path());
    QSignalSpy otherDetails(&other, &TTvUsbDetector::OnNewVolInfo);
    source.inject(usbEvent(kAdd, "1-7", "046d", "c52b", "MOUSE"));
    block.action = kRemove;
    source.inject(block);
    other.waitForDetails();
    QCOMPARE(otherDetails.count(), 0);
}

// The permission rule is named where an installed program keeps it, and in the source tree for
// a program run from its build folder.
void TestDevices::udevRuleIsFoundBesideTheProgram()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString bin = prefix.path() + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin));
    // Without the rule file under the prefix's share/torvane/udev folder, the relative source-tree
    // path is returned.
    QCOMPARE(UdevRulePath(bin), QStringLiteral("packaging/udev/60-torvane.rules"));
    const QString rule = prefix.path() + QStringLiteral("/share/torvane/udev/60-torvane.rules");
    TestEnv::writeFile(rule, "# rule\n");
    // Once the file exists in the share folder beside bin, its full path is returned, and the hint
    // names it.
    QCOMPARE(UdevRulePath(bin), rule);
    QCOMPARE(UdevRuleHint(bin), QStringLiteral("The permission rule for this device: ") + rule
                                    + QStringLiteral(" (copy it to /etc/udev/rules.d/ as root, then plug the device in again)"));
}

void TestDevices::windowTexts()
{
    // The new port is marked with " - New!", and the closing separator ends in a carriage return
    // and line feed.
    QCOMPARE(DetectorTexts::ComArrivalLines("/dev/ttyUSB0", {"/dev/ttyS1", "/dev/ttyUSB0"}),
             (QStringList{"New Serial Port connected to PC: /dev/ttyUSB0", "Available COM Ports", "-------------------",
                          "/dev/ttyS1", "/dev/ttyUSB0 - New!", "-------------------\r\n"}));
    QCOMPARE(DetectorTexts::ComRemovalLine("/dev/ttyUSB0"), QString("Serial Port /dev/ttyUSB0 removed from PC!"));
    QCOMPARE(DetectorTexts::BalloonTitle("/dev/ttyUSB0"), QString("/dev/ttyUSB0 detected"));
    // The balloon text ends in two blanks and a no-break space.
    QCOMPARE(DetectorTexts::BalloonText(), QString("USB Detector - new serial port arrived  ") + QChar(0xA0));
}

// ---- FTDI -------------------------------------------------------------------------------------

using Chip = ScriptedFtLayer::Chip;
// Lets QVector<Chip> serve as a Qt Test data column.
Q_DECLARE_METATYPE(QVector<Chip>)

void TestDevices::ftScan_data()
{
    QTest::addColumn<QVector<Chip>>("chips");
    QTest::addColumn<QString>("sought");
    QTest::addColumn<QString>("active");
    // Active, JustDiscovered and ComPort are printed as stored. An entry the scan never fills
    // reads ":0:0:".
    QTest::addColumn<QStringList>("states"); // serial:Active:JustDiscovered:ComPort per examined entry
    QTest::addColumn<bool>("found");

    const Chip a{5, "A1", "FT232R USB UART", "/dev/ttyUSB0", "Board A", true};
    const Chip b{9, "B2", "FT231X USB UART", "/dev/ttyUSB1", "", true};
    QTest::newRow("no chip") << QVector<Chip>{} << "*" << "" << QStringList{} << true;
    // Of two chips, the later one becomes active, and the earlier one is left with Active 1.
    QTest::newRow("two chips: the later one is active")
        << QVector<Chip>{a, b} << "*" << "B2" << QStringList{"A1:1:0:/dev/ttyUSB0", "B2:0:0:/dev/ttyUSB1"} << true;
    // The sought port matches whatever its case, and the matching entry gets JustDiscovered 1.
    QTest::newRow("sought port found")
        << QVector<Chip>{a, b} << "/DEV/TTYUSB0" << "B2" << QStringList{"A1:1:1:/dev/ttyUSB0", "B2:0:0:/dev/ttyUSB1"} << true;
    QTest::newRow("sought port on no chip")
        << QVector<Chip>{a} << "/DEV/TTYACM0" << "A1" << QStringList{"A1:0:0:/dev/ttyUSB0"} << false;
    Chip noPort = a;
    noPort.port.clear();
    // A chip whose port cannot be read gets Active 2 and "COM?", and the scan stops there. The
    // next entry stays blank, no serial becomes active, and the sought port counts as not found.
    QTest::newRow("chip without port is excluded and ends the scan")
        << QVector<Chip>{noPort, b} << "*" << "" << QStringList{"A1:2:0:COM?", ":0:0:"} << false;
    Chip blank = b;
    blank.serial = "   ";
    // A serial of only blanks is not taken as active, so both entries keep Active 1 and no active
    // serial remains.
    QTest::newRow("blank serial: no active chip")
        << QVector<Chip>{a, blank} << "*" << "" << QStringList{"A1:1:0:/dev/ttyUSB0", "   :1:0:/dev/ttyUSB1"} << true;
    Chip old = a;
    old.type = 3;
    // The type 3 entry stays blank while B2 still becomes active.
    QTest::newRow("chips of unknown type are skipped")
        << QVector<Chip>{old, b} << "*" << "B2" << QStringList{":0:0:", "B2:0:0:/dev/ttyUSB1"} << true;
}

void TestDevices::ftScan()
{
    QFETCH(QVector<Chip>, chips);
    QFETCH(QString, sought);
    QFETCH(QString, active);
    QFETCH(QStringList, states);
    QFETCH(bool, found);
    ScriptedFtLayer layer;
    layer.chips = chips;
    const FtScanResult r = FtScan(layer, sought, {});
    QCOMPARE(r.FListCount, chips.size());
    QCOMPARE(r.FActiveSerial, active);
    QCOMPARE(r.soughtFound, found);
    QStringList got;
    // Only as many entries as states lists are compared; r.list may hold more.
    for (int i = 0; i < states.size(); ++i) {
        const TRFTVelorDefListFlags &e = r.list.at(i);
        got << QStringLiteral("%1:%2:%3:%4").arg(e.SerialNumber).arg(e.Active).arg(e.JustDiscovered).arg(e.ComPort);
    }
    QCOMPARE(got, states);
    // The user area is checked as VelorDesc only when the first chip is A1 of type 5.
    if (!chips.isEmpty() && chips.first().serial == "A1" && chips.first().type == 5)
        QCOMPARE(r.list.first().VelorDesc, QString::fromLatin1(chips.first().userArea));
}

void TestDevices::ftArrivalOfOtherPortRescans()
{
    auto owned = std::make_unique<ScriptedFtLayer>();
    // The component takes ownership of the layer, so a raw pointer is kept for reading listCalls
    // and changing chips afterwards.
    ScriptedFtLayer *layer = owned.get();
    layer->chips = {{5, "A1", "FT232R USB UART", "/dev/ttyUSB0", QByteArray(60, 'x'), true}};
    TvDeviceSource source;
    TTvFT232a ft(std::move(owned), &source);
    // A 20 ms scan delay keeps the deferred scans well inside the 2 s waits.
    ft.setScanDelay(20);
    ft.setActive(true);
    QSignalSpy detected(&ft, &TTvFT232a::OnDetectUSB);
    QVERIFY(detected.wait(2000)); // the scan that follows creation
    QCOMPARE(detected.last().at(2).toInt(), 1);
    QCOMPARE(ft.activeSerial(), QString("A1"));
    QCOMPARE(ft.list().first().VelorDesc, QString("empty")); // user area longer than 50 characters
    QCOMPARE(ft.GetActiveComPort(), QString("/dev/ttyUSB0"));

    // A CDC port arrives: the scan does not find it on a chip, so a general scan follows.
    const int before = layer->listCalls;
    source.inject(ttyEvent(kAdd, "1-9", "ttyACM0"));
    QVERIFY(detected.wait(2000));
    // Two ListDevices calls follow the arrival: one for the arrived port and the general scan
    // after it.
    QCOMPARE(layer->listCalls - before, 2);
    QCOMPARE(detected.last().at(0).toBool(), true);
    // Argument 0 is true, and argument 4 names the port that arrived.
    QCOMPARE(detected.last().at(4).toString(), QString("/dev/ttyACM0"));

    // No chip at all: DevCount 0 and no active chip.
    layer->chips.clear();
    // With the chip list emptied, a removal event leads to a scan that finds nothing and clears
    // both the active serial and the port.
    source.inject(usbEvent(kRemove, "1-1", "403", "6001", QString()));
    QVERIFY(detected.wait(2000));
    QCOMPARE(detected.last().at(2).toInt(), 0);
    QCOMPARE(ft.activeSerial(), QString());
    QCOMPARE(ft.GetActiveComPort(), QString());
}

void TestDevices::resetPulseWithoutChipDoesNothing()
{
    auto owned = std::make_unique<ScriptedFtLayer>();
    ScriptedFtLayer *layer = owned.get();
    TTvFT232a ft(std::move(owned), nullptr);
    // With no active serial, ResetPulse makes no call on the layer.
    ft.ResetPulse(QString(), false, 128);
    QVERIFY(layer->calls.isEmpty());
}

void TestDevices::resetPulseSequence_data()
{
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("ops");
    // The pulse as the layer logs it. First the device and port are reset, the chip is closed and
    // reopened by serial (41 31 are the hex bytes of "A1"). Then come the bit modes and writes, a
    // final SetBitMode ff 00, and Close.
    QTest::newRow("one pulse on D7")
        << true << QStringList{"ResetDevice", "ResetPort", "Close", "OpenBySerial 41 31", "SetBitMode 80 01", "Write 00",
                               "SetBitMode 20 20", "Write 80", "SetBitMode ff 00", "Close"};
    // If the chip does not open, the sequence stops after OpenBySerial with one Close.
    QTest::newRow("chip that does not open")
        << false << QStringList{"ResetDevice", "ResetPort", "Close", "OpenBySerial 41 31", "Close"};
}

void TestDevices::resetPulseSequence()
{
    QFETCH(bool, opens);
    QFETCH(QStringList, ops);
    auto owned = std::make_unique<ScriptedFtLayer>();
    ScriptedFtLayer *layer = owned.get();
    layer->chips = {{5, "A1", "FT232R USB UART", "/dev/ttyUSB0", "", opens}};
    TTvFT232a ft(std::move(owned), nullptr);
    // With a scan delay of one minute, no timed scan is due while the test runs.
    ft.setScanDelay(60000);
    ft.Init_ControllerBySerial("A1"); // makes A1 the active serial
    layer->calls.clear();
    // F10 pressed again while the line is held low: the running pulse is not interleaved.
    QTimer::singleShot(10, &ft, [&ft] { ft.ResetPulse(QString(), false, 128); });
    ft.ResetPulse(QString(), false, 128);
    // The sequence appears once, so the second ResetPulse added no calls during the first.
    QCOMPARE(layer->ops(), ops);
    if (opens) {
        const auto &c = layer->calls;
        // Index 5 is the Write 00 and index 7 the Write 80. At least 40 ms must pass between them.
        QVERIFY2(c.at(7).ms - c.at(5).ms >= 40, qPrintable(QString("reset line low for %1 ms").arg(c.at(7).ms - c.at(5).ms)));
    }
}

void TestDevices::ftUserArea()
{
    auto owned = std::make_unique<ScriptedFtLayer>();
    ScriptedFtLayer *layer = owned.get();
    layer->chips = {{5, "A1", "FT232R USB UART", "/dev/ttyUSB0", "", true}};
    TTvFT232a ft(std::move(owned), nullptr);
    ft.setScanDelay(60000);
    ft.Init_ControllerBySerial("A1");
    QVERIFY(ft.WriteFTUserDataWLEN(0, "ignored"));
    // Length 0 writes a zero length at the start, whatever text is given.
    QCOMPARE(layer->lastUaWrite.left(2), QByteArray("\0\0", 2));
    QVERIFY(ft.WriteFTUserDataWLEN(5, "Board"));
    QCOMPARE(ft.ReadFTUserDataWLEN(), QString("Board"));
    // A length past the area is cut rather than written beyond it.
    QVERIFY(ft.WriteFTUserDataWLEN(200, QString(200, 'z')));
    QCOMPARE(layer->lastUaWrite.size(), 64);
    // The whole 64-byte area is written. Its first byte holds 62, the room left after the two
    // length bytes.
    QCOMPARE(int(quint8(layer->lastUaWrite.at(0))), 62);
    QVERIFY(ft.WriteFTUserData(QString(100, 'q')));
    // Without a length, 63 of the 100 characters are kept.
    QCOMPARE(ft.ReadFTUserData(), QString(63, 'q'));
}

// ---- libusb helpers ---------------------------------------------------------------------------

void TestDevices::usbBufferSize_data()
{
    QTest::addColumn<int>("asked");
    QTest::addColumn<int>("size");
    // Requests are clamped to the range 256 to 65634, and DevBuffer is resized to the result.
    QTest::newRow("below the least") << 100 << 256;
    QTest::newRow("above the most") << 100000 << 65634;
    QTest::newRow("in range") << 1024 << 1024;
}

void TestDevices::usbBufferSize()
{
    QFETCH(int, asked);
    QFETCH(int, size);
    TTvLibUSB usb(std::make_unique<ScriptedUsbLayer>(), nullptr);
    usb.setBufferSize(asked);
    QCOMPARE(usb.BufferSize(), size);
    QCOMPARE(usb.DevBuffer.size(), size);
}

void TestDevices::usbConnectWithoutDevice()
{
    TTvLibUSB usb(std::make_unique<ScriptedUsbLayer>(), nullptr);
    QSignalSpy off(&usb, &TTvLibUSB::OnDisconnected);
    QSignalSpy on(&usb, &TTvLibUSB::OnConnected);
    // With no device present, ConnectVUSB emits OnDisconnected once and never OnConnected.
    usb.ConnectVUSB();
    QCOMPARE(off.count(), 1);
    QCOMPARE(on.count(), 0);
    QVERIFY(!usb.Connected());
    // Only "$" and the four hex digits are kept from the VID text. Text that does not parse leaves
    // the PID as $05DC.
    usb.setVID("$16C1tv-board");
    QCOMPARE(usb.VID(), QString("$16C1"));
    usb.setPID("nonsense");
    QCOMPARE(usb.PID(), QString("$05DC"));
}

void TestDevices::usbRemovalAndArrival()
{
    auto owned = std::make_unique<ScriptedUsbLayer>();
    ScriptedUsbLayer *dev = owned.get();
    dev->present = true;
    TvDeviceSource source;
    TTvLibUSB usb(std::move(owned), &source);
    QSignalSpy on(&usb, &TTvLibUSB::OnConnected);
    QSignalSpy off(&usb, &TTvLibUSB::OnDisconnected);
    // Loaded(true) opens the present device at once. InfStrings keeps only the two non-null
    // strings, and bcd 0x0104 reads as "1.4".
    usb.Loaded(true);
    QVERIFY(usb.Connected());
    QCOMPARE(usb.InfStrings(), (QStringList{"www.fischl.de", "USBasp"}));
    QCOMPARE(usb.DeviceVersion(), QString("1.4"));

    off.clear();
    // Any USB removal, even of an unrelated device, drops the link. An arrival with the right IDs
    // then opens it again.
    source.inject(usbEvent(kRemove, "1-3", "46d", "c52b", QString())); // an unrelated mouse
    QVERIFY(!usb.Connected());
    QCOMPARE(off.count(), 1);
    source.inject(usbEvent(kAdd, "1-3", "16c0", "05dc", "x"));
    QVERIFY(usb.Connected());
    QCOMPARE(on.count(), 2);
    // A second arrival while connected keeps the one link.
    source.inject(usbEvent(kAdd, "1-4", "046d", "c52b", "y"));
    QCOMPARE(dev->opens, 2);
}

void TestDevices::usbTransfersStayInBuffer()
{
    auto owned = std::make_unique<ScriptedUsbLayer>();
    owned->present = true;
    TTvLibUSB usb(std::move(owned), nullptr);
    // Before ConnectVUSB there is no handle, so the read fails.
    QVERIFY(!usb.DevRead(1, 0, 0, 8)); // no handle
    usb.ConnectVUSB();
    usb.setBufferSize(256);
    QCOMPARE(usb.DevRead3({1, 0, 0, 4}), 4);
    QCOMPARE(usb.GetStrFromBuffer(), QString("ABCD")); // terminated after the bytes received
    QCOMPARE(usb.DevRead3({1, 0, 0, 256}), -22);      // no room for the terminating zero
    // Offset 250 plus 10 bytes runs past the 256-byte buffer and is refused; 250 plus 6 fits
    // exactly.
    QVERIFY(!usb.DevWriteOffset(2, 0, 0, 10, 250));   // would run past the buffer
    QVERIFY(usb.DevWriteOffset(2, 0, 0, 6, 250));
    // Asking to write 4 bytes from a 3-byte array gives -22.
    QCOMPARE(usb.DevInterruptWrite(1, QByteArray(3, 'z'), 4, 100), -22);
}

void TestDevices::vusbDeviceVersion_data()
{
    QTest::addColumn<int>("bcd");
    QTest::addColumn<QString>("ver");
    QTest::addColumn<int>("type");
    // bcdDevice is shown as high byte and low byte in decimal, so 0x0BFF gives "11.255" and 0x0C00
    // gives "12.0".
    QTest::newRow("old firmware") << 0x0104 << "1.4" << 0;
    QTest::newRow("type 1") << 0x0502 << "5.2" << 1;
    QTest::newRow("type 2") << 0x0BFF << "11.255" << 2;
    QTest::newRow("beyond type 2") << 0x0C00 << "12.0" << 0;
}

void TestDevices::vusbDeviceVersion()
{
    QFETCH(int, bcd);
    QFETCH(QString, ver);
    QFETCH(int, type);
    auto owned = std::make_unique<ScriptedUsbLayer>();
    owned->present = true;
    owned->bcd = quint16(bcd);
    TTvVUSB vusb(std::move(owned), nullptr);
    QSignalSpy in(&vusb, &TTvVUSB::MyDeviceIn);
    QSignalSpy drv(&vusb, &TTvVUSB::OnDrvInfo);
    // An openable device counts as installed. The check emits OnDrvInfo(true) and one MyDeviceIn,
    // whose argument 5 is the VID as "0x16C0" and argument 7 the type.
    QCOMPARE(vusb.CheckIf_VID_PID_installed(), 1);
    QCOMPARE(drv.count(), 1);
    QCOMPARE(drv.first().at(0).toBool(), true);
    QCOMPARE(in.count(), 1);
    const QList<QVariant> a = in.first();
    QCOMPARE(a.at(0).toBool(), true);
    QCOMPARE(a.at(1).toString(), QString("www.fischl.de"));
    QCOMPARE(a.at(2).toString(), QString("USBasp"));
    QCOMPARE(a.at(4).toString(), ver);
    QCOMPARE(a.at(5).toString(), QString("0x16C0"));
    QCOMPARE(a.at(7).toInt(), type);
}

void TestDevices::vusbWithoutPermission()
{
    auto owned = std::make_unique<ScriptedUsbLayer>();
    ScriptedUsbLayer *dev = owned.get();
    dev->present = true;
    dev->permitted = false;
    TvDeviceSource source;
    TTvVUSB vusb(std::move(owned), &source);
    QSignalSpy drv(&vusb, &TTvVUSB::OnDrvInfo);
    QSignalSpy err(&vusb, &TTvVUSB::OnInstallDrvError);
    QSignalSpy in(&vusb, &TTvVUSB::MyDeviceIn);
    // A device that is present but not permitted counts as not installed, and OnDrvInfo reports
    // false.
    QCOMPARE(vusb.CheckIf_VID_PID_installed(), 0);
    QCOMPARE(drv.count(), 1);
    QCOMPARE(drv.first().at(0).toBool(), false);
    // The install error names the rule file and the IDs as lower-case hex vid:pid.
    vusb.InstallVUSBDrv(vusb.vidNumber(), vusb.pidNumber());
    QCOMPARE(err.count(), 1);
    QVERIFY(err.first().at(0).toString().contains(QLatin1String(kUdevRuleFile)));
    QVERIFY(err.first().at(0).toString().contains("16c0:05dc"));

    // Not attached at all: no event.
    dev->present = false;
    vusb.InstallVUSBDrv(0x16C0, 0x05DC);
    QCOMPARE(err.count(), 1);
    QCOMPARE(vusb.CheckIf_VID_PID_installed(), 0);
    QCOMPARE(drv.count(), 1);

    // A removal asks again and reports the device gone.
    source.inject(usbEvent(kRemove, "1-3", "16c0", "5dc", QString()));
    QCOMPARE(in.count(), 1);
    QCOMPARE(in.first().at(0).toBool(), false);

    // A VID text that does not parse as hex gives vidNumber -1.
    TTvVUSB bad(std::make_unique<ScriptedUsbLayer>(), nullptr);
    bad.setVID("0xZZZZ");
    QCOMPARE(bad.vidNumber(), -1);
}

TV_TEST_MAIN(TestDevices, QCoreApplication)
#include "tst_devices.moc"
