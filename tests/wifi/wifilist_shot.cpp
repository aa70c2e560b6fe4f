// Draws the "WIFI List" window with three simulated modules on loopback addresses into a PNG, on
// a real window system (run it under Xvfb):
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" tests/wifi/wifilist_shot /work/shots/wifilist.png
//
// The home folder is a temporary one, so no settings of the user are touched.
#include "FakeModule.h"
#include "ScriptedPrompts.h"
#include "Settings.h"
#include "TForm1.h"
#include "TTvBootload.h"
#include "TTvUDPS.h"
#include "TestEnv.h"
#include "TfrmWiFiList.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QScreen>
#include <QTableWidget>

#include <cstdio>

int main(int argc, char *argv[])
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: wifilist_shot OUT.png\n");
        return 2;
    }
    ScriptedPrompts prompts;
    QDir().mkpath(WindowFixture::dataDir());
    const quint16 port = freeUdpPort();
    FakeModule modules[3];
    const char *ips[] = {"127.0.0.9", "127.0.0.12", "127.0.0.31"};
    const char *names[] = {"Workbench", "Greenhouse", "Garage door"};
    for (int i = 0; i < 3; ++i) {
        modules[i].ip = QString::fromLatin1(ips[i]);
        modules[i].name = QString::fromLatin1(names[i]);
        modules[i].kind = i == 1 ? FakeModule::Esp : FakeModule::Bridge;
        modules[i].port = port;
        if (!modules[i].start())
            return 1;
    }
    auto w = WindowFixture::start();
    if (!w)
        return 1;
    w->settings()->setValue(Setting::WifiBroadcast, QStringLiteral("127.255.255.255"));
    w->TvBootload1->ModulePort = port;
    w->WiFi->TvUDPS1->FAdapterSource = [] {
        return QList<TvAdapterInfo>{{QStringLiteral("lo"), QStringLiteral("Loopback"), QStringLiteral("00-00-00-00-00-00"),
                                     QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0"), QStringLiteral("127.0.0.1")}};
    };
    w->Target->Choice->cbProgrammer->setCurrentIndex(w->Target->Choice->cbProgrammer->findText(QStringLiteral("TvBoot WiFi")));
    w->Target->Choice->ProgrammerChange();
    w->WiFi->SearchWiFiModules();
    QElapsedTimer t;
    t.start();
    while ((w->TvBootload1->busy() || w->WiFi->frmWiFiList->modules().size() < 3) && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The first module chosen and connected, so both marks show.
    TfrmWiFiList *list = w->WiFi->frmWiFiList;
    list->ListView1->selectRow(0);
    Q_EMIT list->ListView1->cellDoubleClicked(0, 1);
    t.restart();
    while (!w->TvBootload1->WiFiActive() && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!list->grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    std::printf("%d modules, connected: %s\n", int(list->modules().size()), w->TvBootload1->WiFiActive() ? "yes" : "no");
    return 0;
}
