// WiFi modules from the window, as a user meets them: F5 searches (the discovery goes only to the
// loopback broadcast address), the "WIFI List" window shows what answered, a double click
// connects, F9 uploads through the module into the simulated chip; the baud-rate picker of the
// serial bootloader and the "Quorvix" switch on the settings button.
#include "FakeModule.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TForm1.h"
#include "TTvBootload.h"
#include "TTvUDPS.h"
#include "TestEnv.h"
#include "TfrmBaudrate.h"
#include "TfrmWiFiList.h"
#include "WindowFixture.h"
#if HAVE_SIM
#include "AppBuild.h"
#include "HexImage.h"
#include "SimModule.h"
#include "SimTarget.h"
#endif

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <memory>

namespace {

// What a row of the list shows: "IP|Port|Name|Baud".
QStringList rowsOf(const TfrmWiFiList *list)
{
    QStringList rows;
    const QTableWidget *t = list->ListView1;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList cells;
        for (int c : {TfrmWiFiList::ColIP, TfrmWiFiList::ColPort, TfrmWiFiList::ColName, TfrmWiFiList::ColBaud})
            cells << (t->item(r, c) ? t->item(r, c)->text() : QStringLiteral("<none>"));
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

void doubleClickRow(TfrmWiFiList *list, int row)
{
    QTableWidget *t = list->ListView1;
    const QRect cell = t->visualRect(t->model()->index(row, TfrmWiFiList::ColIP));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, cell.center());
}

int rowOf(const TfrmWiFiList *list, const QString &ip)
{
    for (int r = 0; r < list->modules().size(); ++r)
        if (list->modules().at(r).IP == ip)
            return r;
    return -1;
}

// A module at a loopback address answering the search on port.
bool startModule(FakeModule &m, quint16 port, const QString &ip, const QString &name, FakeModule::Kind kind = FakeModule::Bridge)
{
    m.ip = ip;
    m.port = port;
    m.name = name;
    m.kind = kind;
    return m.start();
}

} // namespace

class TstWiFiWindow : public QObject
{
    Q_OBJECT
    ScriptedPrompts *prompts = nullptr;

    // A started window on the given programmer row, searching on the loopback network at port.
    std::unique_ptr<TForm1> startOn(const QString &programmer, quint16 port = 0, const QString &project = QString())
    {
        auto w = WindowFixture::start();
        if (!w)
            return nullptr;
        if (!project.isEmpty())
            w->OpenMainProject(project);
        w->settings()->setValue(Setting::WifiBroadcast, QStringLiteral("127.255.255.255"));
        w->TvBootload1->ModulePort = port;
        // The machine's own address, as the adapter table gives it: here the loopback one.
        w->WiFi->TvUDPS1->FAdapterSource = [] {
            return QList<TvAdapterInfo>{{QStringLiteral("lo"), QStringLiteral("Loopback"), QStringLiteral("00-00-00-00-00-00"),
                                         QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), QStringLiteral("127.0.0.1")}};
        };
        w->Target->Choice->cbProgrammer->setCurrentIndex(w->Target->Choice->cbProgrammer->findText(programmer));
        w->Target->Choice->ProgrammerChange();
        return w;
    }

    // F5 and the search to its end.
    static void search(TForm1 *w)
    {
        QTest::keyClick(w, Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!w->TvBootload1->busy(), 15000);
        QApplication::processEvents();
    }

    // The window on the WiFi row after F5 searched on port; null when it did not start or the
    // search did not end.
    std::unique_ptr<TForm1> searched(quint16 port, const QString &project = QString())
    {
        auto w = startOn(QStringLiteral("TvBoot WiFi"), port, project);
        if (w)
            search(w.get());
        if (QTest::currentTestFailed())
            return nullptr;
        return w;
    }

    static QString console(TForm1 *w) { return w->Console->mConsole->toPlainText(); }

private Q_SLOTS:
    void init()
    {
        prompts = new ScriptedPrompts;
        TestEnv::wipeHome();
        QDir().mkpath(WindowFixture::dataDir());
    }
    void cleanup()
    {
        delete prompts;
        prompts = nullptr;
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // F5 by programmer row: the module search, the baud-rate picker, or nothing.
    void f5ByProgrammer_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<bool>("listShown");
        QTest::addColumn<bool>("pickerShown");
        QTest::newRow("TvBoot WiFi searches") << "TvBoot WiFi" << true << false;
        QTest::newRow("TvBoot RS232 picks the rate") << "TvBoot RS232" << false << true;
        QTest::newRow("USBasp: nothing") << "ZRB-USBASP" << false << false;
    }
    void f5ByProgrammer()
    {
        QFETCH(QString, programmer);
        QFETCH(bool, listShown);
        QFETCH(bool, pickerShown);
        auto w = startOn(programmer, freeUdpPort());
        QVERIFY(w);
        QTest::keyClick(w.get(), Qt::Key_F5);
        QCOMPARE(w->WiFi->frmWiFiList->isVisible(), listShown);
        QCOMPARE(w->WiFi->frmBaudrate->isVisible(), pickerShown);
        if (listShown) {
            QCOMPARE(w->WiFi->frmWiFiList->windowTitle(), QStringLiteral("WIFI List"));
            QCOMPARE(w->WiFi->frmWiFiList->message(), QStringLiteral("WiFi searching\r\nwait..."));
            QVERIFY(w->WiFi->frmWiFiList->pbar->isVisible());
            QVERIFY(!w->WiFi->frmWiFiList->ListView1->isVisible());
            QCOMPARE(QApplication::overrideCursor() ? QApplication::overrideCursor()->shape() : Qt::ArrowCursor, Qt::WaitCursor);
            // Nothing answers on this port: the search times out and says so.
            QTRY_COMPARE_WITH_TIMEOUT(w->WiFi->frmWiFiList->message(), QStringLiteral("WiFi\r\nnot found !"), 15000);
            QVERIFY(!w->WiFi->frmWiFiList->pbar->isVisible());
            QVERIFY(console(w.get()).contains(QLatin1String("# Get WiFi modules list - Timeout")));
            QTRY_VERIFY(!QApplication::overrideCursor());
            // Escape closes the list and gives the keys back to the main window.
            QTest::keyClick(w->WiFi->frmWiFiList, Qt::Key_Escape);
            QVERIFY(!w->WiFi->frmWiFiList->isVisible());
        }
    }

    // The list window comes back where the user left it, also in the next run.
    void listWindowKeepsItsPlace()
    {
        {
            auto w = startOn(QStringLiteral("TvBoot WiFi"));
            QVERIFY(w);
            w->WiFi->frmWiFiList->show();
            w->WiFi->frmWiFiList->move(210, 170);
            QTRY_COMPARE(w->WiFi->frmWiFiList->pos(), QPoint(210, 170));
            w->WiFi->frmWiFiList->hide();
        }
        auto w = startOn(QStringLiteral("TvBoot WiFi"));
        QVERIFY(w);
        w->WiFi->frmWiFiList->show();
        QTRY_COMPARE(w->WiFi->frmWiFiList->pos(), QPoint(210, 170));
        QCOMPARE(w->WiFi->frmWiFiList->width(), 450);
    }

    // Three modules on loopback addresses; the list shows those that pass the probe, sorted as
    // text (.12 before .9), each not connected. The customer identifier is the setting's.
    void searchListsModulesSorted_data()
    {
        QTest::addColumn<QString>("customerId");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("default identifier")
            << QString() << QStringList{"127.0.0.12|8899|Twelve|115200", "127.0.0.9|8899|Nine|115200"};
        QTest::newRow("identifier from the settings")
            << "OTHER" << QStringList{"127.0.0.12|8899|Twelve|115200", "127.0.0.7|8899|Foreign|115200"};
    }
    void searchListsModulesSorted()
    {
        QFETCH(QString, customerId);
        QFETCH(QStringList, rows);
        const quint16 port = freeUdpPort();
        FakeModule nine, twelve, foreign;
        foreign.customerId = QStringLiteral("OTHER");
        QVERIFY(startModule(nine, port, QStringLiteral("127.0.0.9"), QStringLiteral("Nine")));
        QVERIFY(startModule(twelve, port, QStringLiteral("127.0.0.12"), QStringLiteral("Twelve"), FakeModule::Esp));
        QVERIFY(startModule(foreign, port, QStringLiteral("127.0.0.7"), QStringLiteral("Foreign")));
        auto w = startOn(QStringLiteral("TvBoot WiFi"), port);
        QVERIFY(w);
        if (!customerId.isEmpty())
            w->settings()->setValue(Setting::WifiCustomerId, customerId);
        search(w.get());
        QVERIFY(!QTest::currentTestFailed());
        QVERIFY(w->WiFi->frmWiFiList->ListView1->isVisible());
        QCOMPARE(rowsOf(w->WiFi->frmWiFiList), rows);
        for (int r = 0; r < rows.size(); ++r)
            QCOMPARE(w->WiFi->frmWiFiList->markAt(r), TfrmWiFiList::NotConnected);
        QVERIFY(!QApplication::overrideCursor());
        const QHeaderView *h = w->WiFi->frmWiFiList->ListView1->horizontalHeader();
        QCOMPARE(h->sectionSize(TfrmWiFiList::ColIcon), 22);
        QCOMPARE(h->sectionSize(TfrmWiFiList::ColIP), 120);
        QCOMPARE(w->WiFi->frmWiFiList->width(), 450);
    }

    // The search as it runs on a real network: the default broadcast address, modules on their
    // own addresses. Only inside the network namespace the test command makes for it (see
    // tests/wifi/CMakeLists.txt), so nothing reaches 255.255.255.255 of the machine's network.
    void searchWithTheDefaultBroadcast()
    {
        if (qgetenv("TORVANE_NETNS") != "1")
            QSKIP("runs only inside its own network namespace");
        const quint16 port = freeUdpPort();
        FakeModule nine, twelve;
        QVERIFY(startModule(nine, port, QStringLiteral("10.9.0.9"), QStringLiteral("Nine")));
        QVERIFY(startModule(twelve, port, QStringLiteral("10.9.0.12"), QStringLiteral("Twelve"), FakeModule::Esp));
        auto w = startOn(QStringLiteral("TvBoot WiFi"), port);
        QVERIFY(w);
        w->settings()->setValue(Setting::WifiBroadcast, Settings::definition(Setting::WifiBroadcast).def); // the default
        QCOMPARE(w->settings()->stringValue(Setting::WifiBroadcast), QStringLiteral("255.255.255.255"));
        w->WiFi->TvUDPS1->FAdapterSource = [] {
            return QList<TvAdapterInfo>{{QStringLiteral("lo"), QStringLiteral("test network"), QStringLiteral("02-00-00-00-00-01"),
                                         QStringLiteral("10.9.0.1"), QStringLiteral("255.255.255.0"), QStringLiteral("10.9.0.254")}};
        };
        search(w.get());
        QVERIFY(!QTest::currentTestFailed());
        const QStringList rows = rowsOf(w->WiFi->frmWiFiList);
        QCOMPARE(rows.size(), 2);
        QVERIFY2(rows.at(0).startsWith(QLatin1String("10.9.0.12|")) && rows.at(1).startsWith(QLatin1String("10.9.0.9|")),
                 qPrintable(rows.join(QLatin1Char(' '))));
    }

    // A double click connects through the probe: the box shows the module on light green, the
    // row is marked, the choice is stored; an ESP module gets its title. Choosing the other one
    // drops the first.
    void doubleClickConnects()
    {
        const quint16 port = freeUdpPort();
        FakeModule nine, twelve;
        QVERIFY(startModule(nine, port, QStringLiteral("127.0.0.9"), QStringLiteral("Nine")));
        QVERIFY(startModule(twelve, port, QStringLiteral("127.0.0.12"), QStringLiteral("Twelve"), FakeModule::Esp));
        auto w = searched(port);
        QVERIFY(w);
        TfrmWiFiList *list = w->WiFi->frmWiFiList;
        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.12")));
        QTRY_VERIFY_WITH_TIMEOUT(w->TvBootload1->WiFiActive(), 10000);
        QVERIFY(w->TvBootload1->IsESP8266);
        QCOMPARE(w->Target->Choice->cbTarget->currentText(), QStringLiteral(" Twelve "));
        QCOMPARE(w->Target->Choice->cbTarget->toolTip(), QStringLiteral("127.0.0.12:8899"));
        QCOMPARE(w->Target->Choice->cbTarget->palette().color(QPalette::Base), QColor(0xE6, 0xFF, 0xCC));
        QVERIFY(console(w.get()).contains(QLatin1String("WiFi connected:  Twelve ")));
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.12"))), TfrmWiFiList::Connected);
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.9"))), TfrmWiFiList::NotConnected);
        QCOMPARE(w->settings()->stringValue(Setting::WifiIpPort), QStringLiteral("127.0.0.12:8899"));
        QCOMPARE(w->settings()->stringValue(Setting::WifiName), QStringLiteral(" Twelve "));
        QTRY_VERIFY(twelve.received.contains("AT+PROGBARTITLE=Torvane,BOOT,LOADER"));

        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.9")));
        QVERIFY(console(w.get()).contains(QLatin1String("WiFi disconnected:  Twelve ")));
        QTRY_VERIFY_WITH_TIMEOUT(w->TvBootload1->WiFiActive(), 10000);
        QCOMPARE(w->TvBootload1->RemoteIP(), QStringLiteral("127.0.0.9"));
        QVERIFY(!w->TvBootload1->IsESP8266);
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.9"))), TfrmWiFiList::Connected);
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.12"))), TfrmWiFiList::NotConnected);
        QVERIFY(!nine.received.contains("AT+PROGBARTITLE=Torvane,BOOT,LOADER"));

        // Disconnect from the list's menu.
        list->actDisconnect->trigger();
        QVERIFY(!w->TvBootload1->WiFiActive());
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.9"))), TfrmWiFiList::NotConnected);
        QCOMPARE(w->Target->Choice->cbTarget->palette().color(QPalette::Base), QColor(0xFF, 0xD5, 0xD5));
    }

    // A module that stops answering between the search and the choice, and a choice changed
    // while the first probe still waits: the answer about the first module must not decide.
    void connectionFailures()
    {
        const quint16 port = freeUdpPort();
        FakeModule nine, twelve;
        QVERIFY(startModule(nine, port, QStringLiteral("127.0.0.9"), QStringLiteral("Nine")));
        QVERIFY(startModule(twelve, port, QStringLiteral("127.0.0.12"), QStringLiteral("Twelve")));
        auto w = searched(port);
        QVERIFY(w);
        TfrmWiFiList *list = w->WiFi->frmWiFiList;
        QCOMPARE(list->modules().size(), 2);

        nine.stop();
        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.9")));
        QTRY_VERIFY_WITH_TIMEOUT(console(w.get()).contains(QLatin1String("WiFi disconnected:  Nine ")), 10000);
        QVERIFY(console(w.get()).contains(QLatin1String("# WIFI Connection problem")));
        QVERIFY(!w->TvBootload1->WiFiActive());
        QCOMPARE(w->Target->Choice->cbTarget->palette().color(QPalette::Base), QColor(0xFF, 0xD5, 0xD5));
        QCOMPARE(list->markAt(rowOf(list, QStringLiteral("127.0.0.9"))), TfrmWiFiList::NotConnected);

        // The silent module is chosen, and at once the other one.
        w->Console->mConsole->clear();
        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.9")));
        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.12")));
        QTRY_VERIFY_WITH_TIMEOUT(w->TvBootload1->WiFiActive(), 10000);
        // Past the silent module's 2 s: still connected to the one chosen last.
        QTest::qWait(2600);
        QVERIFY(w->TvBootload1->WiFiActive());
        QCOMPARE(w->TvBootload1->RemoteIP(), QStringLiteral("127.0.0.12"));
        QVERIFY2(!console(w.get()).contains(QLatin1String("WIFI Connection problem")), qPrintable(console(w.get())));
        QCOMPARE(w->Target->Choice->cbTarget->palette().color(QPalette::Base), QColor(0xE6, 0xFF, 0xCC));
    }

    // What modules (or strangers) send: the list shows it as plain text, or nothing, and the
    // label says why.
    void badModules_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("discovery");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("espInfo");
        QTest::addColumn<int>("helloDelay");
        QTest::addColumn<QByteArray>("cidAnswer");
        QTest::addColumn<bool>("twin");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("message"); // the label's, when no row is shown
        const int B = FakeModule::Bridge, E = FakeModule::Esp;
        const QString esp = QStringLiteral("8899,UDP,server,115200,");
        const QString none = QStringLiteral("WiFi\rNot found !");
        QTest::newRow("missing fields") << true << QByteArray("127.0.0.9") << B << esp << 0 << QByteArray() << false
                                        << QStringList{"127.0.0.9|8899||115200"} << QString();
        QTest::newRow("extra commas") << true << QByteArray("127.0.0.9,MAC,Nine,x,y") << B << esp << 0 << QByteArray() << false
                                      << QStringList{"127.0.0.9|8899|Nine|115200"} << QString();
        QTest::newRow("non-ASCII name") << true << QByteArray("127.0.0.9,MAC,\xc5\xbc\xf3\xb3w") << B << esp << 0 << QByteArray()
                                        << false << QStringList{QStringLiteral("127.0.0.9|8899|\u00c5\u00bc\u00f3\u00b3w|115200")}
                                        << QString();
        QTest::newRow("markup in the name") << true << QByteArray("127.0.0.9,MAC,<b>Big</b><img src=x>") << B << esp << 0
                                            << QByteArray() << false
                                            << QStringList{"127.0.0.9|8899|<b>Big</b><img src=x>|115200"} << QString();
        QTest::newRow("line break in the name adds no module")
            << true << QByteArray("127.0.0.9,MAC,Nine\r\n10.0.0.1,8899,UDP,Server,115200,:V1E2L3:,Ghost") << B << esp << 0
            << QByteArray() << false << QStringList{"127.0.0.9|8899|Nine  10.0.0.1|115200"} << QString();
        QTest::newRow("64 KiB datagram") << true << QByteArray("127.0.0.9,MAC,") + QByteArray(65000, 'N') << B << esp << 0
                                         << QByteArray() << false
                                         << QStringList{QStringLiteral("127.0.0.9|8899|%1|115200").arg(QString(65000, QLatin1Char('N')))}
                                         << QString();
        QTest::newRow("+ERR to the identifier") << true << QByteArray() << B << esp << 0 << QByteArray("+ERR=-1\r\n") << false
                                                << QStringList{} << none;
        QTest::newRow("late answer") << true << QByteArray() << B << esp << 2500 << QByteArray() << false << QStringList{} << none;
        QTest::newRow("no answer") << false << QByteArray() << B << esp << 0 << QByteArray() << false << QStringList{}
                                   << QStringLiteral("WiFi\r\nnot found !");
        QTest::newRow("ESP with fewer than four fields") << true << QByteArray() << E << QStringLiteral("8899,UDP,") << 0
                                                         << QByteArray() << false << QStringList{"127.0.0.9|8899||Module"}
                                                         << QString();
        QTest::newRow("two modules with the same address") << true << QByteArray() << B << esp << 0 << QByteArray() << true
                                                           << QStringList{"127.0.0.9|8899|Module|115200"} << QString();
    }
    void badModules()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, discovery);
        QFETCH(int, kind);
        QFETCH(QString, espInfo);
        QFETCH(int, helloDelay);
        QFETCH(QByteArray, cidAnswer);
        QFETCH(bool, twin);
        QFETCH(QStringList, rows);
        QFETCH(QString, message);
        const quint16 port = freeUdpPort();
        FakeModule m, other;
        for (FakeModule *f : {&m, &other}) {
            f->ip = QStringLiteral("127.0.0.9");
            f->port = port;
            f->kind = FakeModule::Kind(kind);
            f->espInfo = espInfo;
            f->discoveryOverride = discovery;
            f->helloDelayMs = helloDelay;
            f->cidAnswer = cidAnswer;
        }
        if (present)
            QVERIFY(m.start());
        if (twin)
            QVERIFY(other.start());
        auto w = searched(port);
        QVERIFY(w);
        TfrmWiFiList *list = w->WiFi->frmWiFiList;
        QCOMPARE(rowsOf(list), rows);
        QCOMPARE(list->Label1->textFormat(), Qt::PlainText);
        if (rows.isEmpty()) {
            QCOMPARE(list->message(), message);
            QVERIFY(!list->ListView1->isVisible());
            QVERIFY(!list->pbar->isVisible());
            return;
        }
        QVERIFY(list->ListView1->isVisible());
        // Choosing it puts the name into the box as it stands (a line edit shows no markup, and
        // holds at most its maximum length of a name that long).
        doubleClickRow(list, 0);
        QTRY_VERIFY_WITH_TIMEOUT(w->TvBootload1->WiFiActive(), 10000);
        const QString boxText = QLatin1Char(' ') + list->modules().at(0).Name + QLatin1Char(' ');
        QCOMPARE(w->Target->Choice->cbTarget->currentText(), boxText.left(w->Target->Choice->cbTarget->lineEdit()->maxLength()));
        QCOMPARE(w->settings()->stringValue(Setting::WifiName), boxText);
        QCOMPARE(w->Target->Choice->cbTarget->toolTip(), QStringLiteral("127.0.0.9:8899"));
    }

    // An ESP module whose information puts something else where the port goes is listed, but
    // choosing it says so instead of connecting to a port that is no number.
    void moduleWithoutUsablePort()
    {
        const quint16 port = freeUdpPort();
        FakeModule m;
        m.ip = QStringLiteral("127.0.0.9");
        m.port = port;
        m.kind = FakeModule::Esp;
        m.espInfo = QStringLiteral("<b>x</b>,UDP,server,115200,");
        QVERIFY(m.start());
        auto w = searched(port);
        QVERIFY(w);
        QCOMPARE(rowsOf(w->WiFi->frmWiFiList), QStringList{"127.0.0.9|<b>x</b>|Module|115200"});
        const QString tipBefore = w->Target->Choice->cbTarget->toolTip();
        doubleClickRow(w->WiFi->frmWiFiList, 0);
        QVERIFY(console(w.get()).contains(QLatin1String("# WiFi module 127.0.0.9 gave no usable data port: \"<b>x</b>\"")));
        QCOMPARE(w->Target->Choice->cbTarget->toolTip(), tipBefore);
        QTest::qWait(300);
        QVERIFY(!w->TvBootload1->WiFiActive());
        QVERIFY(w->settings()->stringValue(Setting::WifiIpPort).isEmpty());
    }

    // F5 on the serial row: the picker under the second box, preset to its hint. OK (Enter)
    // makes the rate the hint, the client's and the stored one; Escape changes nothing.
    void baudratePicker_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("result");
        QTest::newRow("a listed rate, Enter") << "115200" << int(Qt::Key_Return) << "115200";
        QTest::newRow("a rate of one's own, Enter") << "74880" << int(Qt::Key_Return) << "74880";
        QTest::newRow("letters cannot be typed") << "5x7600" << int(Qt::Key_Return) << "57600";
        QTest::newRow("Escape changes nothing") << "115200" << int(Qt::Key_Escape) << "9600";
    }
    void baudratePicker()
    {
        QFETCH(QString, typed);
        QFETCH(int, key);
        QFETCH(QString, result);
        auto w = startOn(QStringLiteral("TvBoot RS232"));
        QVERIFY(w);
        QCOMPARE(w->Target->Choice->cbTarget->toolTip(), QStringLiteral("9600"));
        QTest::keyClick(w.get(), Qt::Key_F5);
        TfrmBaudrate *picker = w->WiFi->frmBaudrate;
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->windowTitle(), QStringLiteral("Baudrate"));
        QCOMPARE(picker->cbBaud->currentText(), QStringLiteral("9600"));
        QCOMPARE(picker->cbBaud->currentIndex(), TfrmBaudrate::rates().indexOf(QStringLiteral("9600")));
        QVERIFY(picker->geometry().top() >= w->Target->Choice->cbTarget->mapToGlobal(QPoint(0, w->Target->Choice->cbTarget->height())).y() - 1);
        picker->cbBaud->lineEdit()->selectAll();
        QTest::keyClicks(picker->cbBaud->lineEdit(), typed);
        QTest::keyClick(picker->cbBaud->lineEdit(), Qt::Key(key));
        QVERIFY(!picker->isVisible());
        QCOMPARE(w->Target->Choice->cbTarget->toolTip(), result);
        QCOMPARE(w->TvBootload1->Baudrate, result);
        QCOMPARE(w->settings()->stringValue(Setting::Baudrate), result);
        // The next F5 starts from the rate now in force.
        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QTest::keyClick(w.get(), Qt::Key_F5);
        QCOMPARE(picker->cbBaud->currentText(), result);
        QTest::keyClick(picker->cbBaud->lineEdit(), Qt::Key_Escape);
    }

    // Ctrl + right button on the settings button switches the "Quorvix" framing for the two
    // bootloader rows only; a WiFi upload uses its header only while on and with that module.
    void quorvixSwitch_data()
    {
        QTest::addColumn<QString>("programmer");
        QTest::addColumn<bool>("switches");
        QTest::newRow("TvBoot WiFi") << "TvBoot WiFi" << true;
        QTest::newRow("TvBoot RS232") << "TvBoot RS232" << true;
        QTest::newRow("USBasp") << "ZRB-USBASP" << false;
    }
    void quorvixSwitch()
    {
        QFETCH(QString, programmer);
        QFETCH(bool, switches);
        auto w = startOn(programmer);
        QVERIFY(w);
        QToolButton *button = w->Target->btnBlsSettings;
        // The window opens fitted to the test screen (800 px), where the tool bar puts its last
        // buttons into the overflow menu; a wide window shows them all.
        w->resize(qMax(w->width(), 1600), w->height());
        QTRY_VERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::RightButton);
        QVERIFY(!w->WiFi->QuorvixMode);
        QTest::mouseClick(button, Qt::RightButton, Qt::ControlModifier);
        QCOMPARE(w->WiFi->QuorvixMode, switches);
        QCOMPARE(console(w.get()).contains(QLatin1String("Quorvix ON")), switches);
        QTest::mouseClick(button, Qt::RightButton, Qt::ControlModifier);
        QVERIFY(!w->WiFi->QuorvixMode);
        QCOMPARE(console(w.get()).contains(QLatin1String("Quorvix OFF")), switches);
        // The picture sinks while the left button holds it, on the bootloader rows.
        const QPoint at = button->pos();
        QTest::mousePress(button, Qt::LeftButton);
        QCOMPARE(button->pos(), switches ? at + QPoint(1, 1) : at);
        QTest::mouseRelease(button, Qt::LeftButton);
        QCOMPARE(button->pos(), at);
        w->WiFi->frmBaudrate->hide();
        w->WiFi->frmWiFiList->hide();
    }

    void quorvixHeader_data()
    {
        QTest::addColumn<QString>("moduleName");
        QTest::addColumn<bool>("modeOn");
        QTest::addColumn<QString>("header");
        const QString quorvix = QStringLiteral("!,*,&,256,0x1FC00,") + QChar(0x00A0);
        QTest::newRow("Quorvix, mode on") << "Quorvix" << true << quorvix;
        QTest::newRow("any letter case, mode on") << "QUORVIX" << true << quorvix;
        QTest::newRow("Quorvix, mode off") << "Quorvix" << false << QString();
        QTest::newRow("another module, mode on") << "Nine" << true << QString();
    }
    void quorvixHeader()
    {
        QFETCH(QString, moduleName);
        QFETCH(bool, modeOn);
        QFETCH(QString, header);
        auto w = startOn(QStringLiteral("TvBoot WiFi"), freeUdpPort());
        QVERIFY(w);
        TWIFIitem module;
        module.IP = QStringLiteral("127.0.0.9");
        module.Port = QStringLiteral("8899");
        module.Name = moduleName;
        w->WiFi->frmWiFiList->showList({module}, QString());
        w->WiFi->frmWiFiList->show();
        doubleClickRow(w->WiFi->frmWiFiList, 0);
        QCOMPARE(w->Target->Choice->cbTarget->currentText(), QLatin1Char(' ') + moduleName + QLatin1Char(' '));
        if (modeOn)
            QTest::mouseClick(w->Target->btnBlsSettings, Qt::RightButton, Qt::ControlModifier);
        w->TvBootload1->SetOwnerHeader(QStringLiteral("stale"));
        w->WiFi->ApplyOwnerHeader();
        QCOMPARE(w->TvBootload1->GetOwnerHeader(), header);
    }

#if HAVE_SIM
    // The whole way: F5 finds the module program, a double click connects, F9 writes the
    // project's image through it into the simulated chip, and the module's display log shows
    // the erase title and the percentages.
    void f9UploadsThroughTheModule()
    {
        const QString d = WindowFixture::project(QStringLiteral("wifi"),
                                                 "[project]\r\nmcu=atmega328p\r\nf_cpu=16000000\r\nprogrammer=TvBoot WiFi\r\n");
        QDir().mkpath(d + QStringLiteral("/Release"));
        const QString hex = d + QStringLiteral("/Release/wifi.hex"), elf = TestEnv::home() + QStringLiteral("/app.elf");
        const QByteArray err = buildApp(QStringLiteral("atmega328p"), 0x7800, elf, hex);
        QVERIFY2(err.isEmpty(), err.constData());

        SimTarget sim;
        QVERIFY2(sim.start(QStringLiteral("atmega328p"), {SimTarget::bootHex(QStringLiteral("atmega328p"))}, false),
                 qPrintable(sim.error()));
        const quint16 port = freeUdpPort();
        const QString log = TestEnv::home() + QStringLiteral("/progbar.log");
        SimModule esp, bridge;
        QVERIFY(esp.start({"--ip", "127.0.0.9", "--port", QString::number(port), "--kind", "esp", "--name", "Bench",
                           "--uart", sim.port(), "--log", log}));
        QVERIFY(bridge.start({"--ip", "127.0.0.12", "--port", QString::number(port), "--name", "Spare"}));

        auto w = searched(port, d);
        QVERIFY(w);
        TfrmWiFiList *list = w->WiFi->frmWiFiList;
        QCOMPARE(rowsOf(list), (QStringList{QStringLiteral("127.0.0.12|%1|Spare|115200").arg(bridge.dataPort),
                                            QStringLiteral("127.0.0.9|%1|Bench|115200").arg(esp.dataPort)}));
        doubleClickRow(list, rowOf(list, QStringLiteral("127.0.0.9")));
        QTRY_VERIFY_WITH_TIMEOUT(w->TvBootload1->WiFiActive(), 10000);
        QCOMPARE(w->Target->Choice->cbTarget->palette().color(QPalette::Base), QColor(0xE6, 0xFF, 0xCC));

        w->activateWindow();
        QTRY_VERIFY(w->isActiveWindow());
        QTest::keyClick(w.get(), Qt::Key_F9);
        QVERIFY2(console(w.get()).contains(QLatin1String("TvBoot - uploading HEX: ...")), qPrintable(console(w.get())));
        QTRY_VERIFY_WITH_TIMEOUT(console(w.get()).contains(QLatin1String("**** [Data upload time: ")), 60000);
        QVERIFY(!w->TvBootload1->busy());

        QFile f(hex);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray program = HexImage::decode(f.readAll()).bytes;
        QVERIFY(!program.isEmpty());
        QCOMPARE(sim.stopAndReadFlash().left(program.size()), program);

        // One socket sends them all, so the module logs them in order.
        QStringList logged;
        QTRY_VERIFY_WITH_TIMEOUT((logged = QString::fromLatin1(TestEnv::readFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts),
                                  logged.contains(QStringLiteral("AT+PROGBARPR=100,1"))),
                                 5000);
        QCOMPARE(logged.value(0), QStringLiteral("AT+PROGBARTITLE=Torvane,BOOT,LOADER"));
        QCOMPARE(logged.value(1), QStringLiteral("AT+PROGBARTITLE=Torvane,erase,FLASH"));
        QVERIFY(logged.size() > 3);
        int last = -1;
        for (const QString &line : logged.mid(2)) {
            QVERIFY2(line.startsWith(QLatin1String("AT+PROGBARPR=")) && line.endsWith(QLatin1String(",1")), qPrintable(line));
            const int percent = line.mid(13).section(QLatin1Char(','), 0, 0).toInt();
            QVERIFY(percent > last && percent <= 100);
            last = percent;
        }
    }
#endif
};

TV_TEST_MAIN(TstWiFiWindow, QApplication)
#include "tst_wifiwindow.moc"
