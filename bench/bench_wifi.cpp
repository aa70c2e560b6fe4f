// WiFi modules: the same 30 KiB image uploaded to a simulated ATmega328P running TvBoot, once
// through a simulated ESP module (tvwifisim, UDP to its data port, bridged to the chip's UART)
// and once straight over the chip's serial pseudo-terminal, in the same run; prints both times
// and the ratio WiFi / serial. Then the module search with 8 simulated modules (4 serial bridges,
// 4 ESP modules) on loopback addresses, against the search's own fixed waits: six silent rounds
// of 100 ms after the last discovery answer, the bridge probe's 2 s read after "+ok" (a bridge
// does not answer it), and the 100 ms between looks at the probes' slots.
//
//   bench_wifi [rounds]     (default 3; the medians are printed)
#include "BenchUpload.h"
#include "SimModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr int ImageBytes = 30 * 1024;
constexpr int SearchFixedWaitMs = 600 + 2000 + 100;

quint16 freeUdpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::AnyIPv4, 0);
    return s.localPort();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Seconds from the start of the upload to its end; 0 on failure.
double uploadSeconds(const QByteArray &image, bool wifi)
{
    SimTarget sim;
    if (!sim.start(QStringLiteral("atmega328p"), {SimTarget::bootHex(QStringLiteral("atmega328p"))}, false)) {
        std::fprintf(stderr, "tvsim: %s\n", qPrintable(sim.error()));
        return 0;
    }
    TTvBootload client;
    BootEvents ev;
    ev.attach(client);
    std::unique_ptr<SimModule> module;
    if (wifi) {
        const quint16 port = freeUdpPort();
        module = std::make_unique<SimModule>();
        if (!module->start({"--ip", "127.0.0.9", "--port", QString::number(port), "--kind", "esp", "--uart", sim.port()})) {
            std::fprintf(stderr, "tvwifisim did not start\n");
            return 0;
        }
        client.ModulePort = port;
        client.UseVELOR_WIFI = true;
        client.LocalIP = QStringLiteral("127.0.0.1");
        client.SetRemoteIP(QStringLiteral("127.0.0.9"));
        client.SetRemotePort(QString::number(module->dataPort));
        client.SetWiFiActive(true);
        QElapsedTimer wait;
        wait.start();
        while (!client.WiFiActive() && wait.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (!client.WiFiActive()) {
            std::fprintf(stderr, "the module probe failed\n");
            return 0;
        }
    } else {
        client.ComPort = sim.port();
        client.Baudrate = QStringLiteral("115200");
    }
    client.WsadBIN = image;
    QElapsedTimer t;
    t.start();
    client.UploadBIN();
    const bool ended = ev.waitEnd(120000);
    const double s = t.elapsed() / 1000.0;
    const bool ok = ended && ev.endStatus == 0 && sim.stopAndReadFlash().left(image.size()) == image;
    if (!ok)
        std::fprintf(stderr, "%s upload failed: %s\n", wifi ? "WiFi" : "serial", qPrintable(ev.log.join(QStringLiteral("; "))));
    return ok ? s : 0;
}

// Milliseconds from the start of the search to the list of 8 modules; 0 on failure.
double searchMs()
{
    const quint16 port = freeUdpPort();
    std::vector<std::unique_ptr<SimModule>> modules;
    for (int i = 0; i < 8; ++i) {
        auto m = std::make_unique<SimModule>();
        const QString ip = QStringLiteral("127.0.0.%1").arg(11 + i);
        if (!m->start({"--ip", ip, "--port", QString::number(port), "--kind", i % 2 ? "esp" : "bridge", "--name",
                       QStringLiteral("M%1").arg(i)}))
            return 0;
        modules.push_back(std::move(m));
    }
    TTvBootload client;
    client.ModulePort = port;
    client.BroadcastIP = QStringLiteral("127.255.255.255");
    int count = -1;
    bool ended = false;
    client.OnGetWiFiList = [&count](const QList<TWIFIitem> &, int cnt) { count = cnt; };
    client.OnActionEnd = [&ended](TMBaction, int) { ended = true; };
    QElapsedTimer t;
    t.start();
    client.GetWiFiModulesList();
    while (!ended && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const double ms = t.elapsed();
    if (count != 8) {
        std::fprintf(stderr, "the search listed %d of 8 modules\n", count);
        return 0;
    }
    return ms;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    const QByteArray image = Bench::randomImage(ImageBytes);

    std::vector<double> wifi, serial, search;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        const double s = uploadSeconds(image, false);
        const double w = uploadSeconds(image, true);
        const double f = searchMs();
        ok = ok && s > 0 && w > 0 && f > 0;
        serial.push_back(s);
        wifi.push_back(w);
        search.push_back(f);
    }
    const double s = median(serial), w = median(wifi), f = median(search);
    std::printf("upload of %d bytes to a simulated ATmega328P (TvBoot, 115200 baud UART), median of %d\n", ImageBytes, rounds);
    std::printf("  serial pseudo-terminal        %7.2f s\n", s);
    std::printf("  WiFi module (UDP, ESP bridge) %7.2f s\n", w);
    std::printf("  ratio WiFi / serial: %.2f\n", s > 0 ? w / s : 0.0);
    std::printf("module search, 8 simulated modules on loopback, median of %d\n", rounds);
    std::printf("  list after %.0f ms; the search's fixed waits %d ms (%.2f x)\n", f, SearchFixedWaitMs, f / SearchFixedWaitMs);
    return ok ? 0 : 1;
}
