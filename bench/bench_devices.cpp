// Hot-plug latency and port listing, each against a plain read of sysfs in the same run.
//  1. A port arrival injected through umockdev: time until OnComDetect and until OnNewComInfo,
//     against one plain scan of /sys/class/tty (list it and resolve each entry).
//  2. GetAvailableComPorts on a fixture of 64 USB serial devices, against the same plain scan
//     of the fixture.
// Runs itself under umockdev-wrapper when started without it.
#include <umockdev.h>

#include "SysFixture.h"
#include "TTvUsbDetector.h"
#include "UdevDeviceSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {
// What a port list needs at the least: the entries of the tty class and where each one lives.
int plainScan(const QString &classDir)
{
    // Counts the class entries whose resolved path does not run through a "/virtual/" directory.
    // Each entry costs one canonicalFilePath call, and that resolving is the work the detector is
    // timed against.
    int n = 0;
    for (const QString &name : QDir(classDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (!QFileInfo(classDir + QLatin1Char('/') + name).canonicalFilePath().contains(QLatin1String("/virtual/")))
            ++n;
    return n;
}

// Takes the vector by value, so sorting leaves the caller's samples alone. For an even count it
// returns the upper middle: of 30 samples, index 15, the sixteenth smallest. An empty vector gives
// 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Times f once per round in microseconds (nanoseconds / 1000) and returns the median, so a single
// stalled round does not move the result.
double timeUs(const std::function<void()> &f, int rounds)
{
    std::vector<double> t;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer c;
        c.start();
        f();
        t.push_back(c.nsecsElapsed() / 1000.0);
    }
    return median(t);
}
} // namespace

int main(int argc, char *argv[])
{
    // Without umockdev in LD_PRELOAD, the program restarts itself under umockdev-wrapper, which is
    // placed in front of the original argv. execvp only returns if it fails, which is why the
    // message follows it. The restarted process finds umockdev in LD_PRELOAD and goes on past this
    // block.
    const QByteArray preload = qgetenv("LD_PRELOAD");
    if (!preload.contains("umockdev") && argc >= 1) {
        std::vector<char *> args{const_cast<char *>("umockdev-wrapper")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        // execvp needs the argument array to end with a null pointer.
        args.push_back(nullptr);
        execvp("umockdev-wrapper", args.data());
        std::fprintf(stderr, "umockdev-wrapper not found (Debian: umockdev)\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    UMockdevTestbed *bed = umockdev_testbed_new();
    UdevDeviceSource source;
    TTvUsbDetector det(&source, QStringLiteral("/"));
    QElapsedTimer clock;
    // -1 means "not reported yet". The lambdas store the clock's nanoseconds when the signal
    // fires. For OnComDetect only a nonzero io counts, so a report with io 0 leaves comAt
    // untouched.
    qint64 comAt = -1, infoAt = -1;
    QObject::connect(&det, &TTvUsbDetector::OnComDetect, [&](const QString &, int io) { if (io) comAt = clock.nsecsElapsed(); });
    QObject::connect(&det, &TTvUsbDetector::OnNewComInfo, [&] { infoAt = clock.nsecsElapsed(); });

    // A few ports already there, so the details query has something to look through.
    for (int i = 0; i < 8; ++i) {
        // The present ports are named 1-2 to 1-9, which keeps 1-1 free for the timed arrival. Each
        // one is a usb_device with a tty child.
        const QByteArray name = "1-" + QByteArray::number(i + 2);
        gchar *usb = umockdev_testbed_add_device(bed, "usb", name.constData(), nullptr, "idVendor", "2341", "idProduct", "0043",
                                                 "serial", ("PRESENT" + QByteArray::number(i)).constData(), nullptr, "DEVTYPE", "usb_device", nullptr);
        g_free(umockdev_testbed_add_device(bed, "tty", ("ttyACM" + QByteArray::number(i)).constData(), usb, nullptr, "DEVNAME", "x", nullptr));
        g_free(usb);
        // Events are handled after each add, so the detector sees every arrival before the next
        // one.
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    // Lets the details query for the present ports finish, so it does not overlap the first timed
    // arrival.
    det.waitForDetails();

    const int rounds = 30;
    std::vector<double> toCom, toInfo;
    for (int r = 0; r < rounds; ++r) {
        // Reset each round, so a report from the previous round cannot count as this round's.
        comAt = infoAt = -1;
        // The clock starts before the device is added, so both times include umockdev's own add
        // and event.
        clock.start();
        gchar *usb = umockdev_testbed_add_device(bed, "usb", "1-1", nullptr, "idVendor", "0403", "idProduct", "6001", "serial",
                                                 "A5XK3RJT", "manufacturer", "FTDI", "product", "FT232R USB UART", nullptr,
                                                 "DEVTYPE", "usb_device", nullptr);
        gchar *tty = umockdev_testbed_add_device(bed, "tty", "ttyUSB0", usb, nullptr, "DEVNAME", "ttyUSB0", nullptr);
        // Pumps events for up to 5 ms at a time and lets the details query finish, until
        // OnNewComInfo is seen or 5 s have passed.
        while (infoAt < 0 && clock.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            det.waitForDetails();
        }
        // A round that misses either signal ends the run instead of skewing the medians.
        if (comAt < 0 || infoAt < 0) {
            std::fprintf(stderr, "round %d: no report\n", r);
            return 1;
        }
        toCom.push_back(comAt / 1000.0);
        toInfo.push_back(infoAt / 1000.0);
        // The tty child is removed before its usb parent, and each gets a remove event. The
        // strings returned by add_device are freed afterwards.
        umockdev_testbed_uevent(bed, tty, "remove");
        umockdev_testbed_remove_device(bed, tty);
        umockdev_testbed_uevent(bed, usb, "remove");
        umockdev_testbed_remove_device(bed, usb);
        g_free(tty);
        g_free(usb);
        // Lets the detector handle both removals before the next arrival.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double scanUs = timeUs([] { plainScan(QStringLiteral("/sys/class/tty")); }, 200);
    std::printf("hot-plug (umockdev, 9 ports present, median of %d arrivals)\n", rounds);
    std::printf("  plain scan of /sys/class/tty     %8.1f us\n", scanUs);
    std::printf("  arrival -> OnComDetect            %8.1f us  ratio %.2f\n", median(toCom), median(toCom) / scanUs);
    std::printf("  arrival -> OnNewComInfo           %8.1f us  ratio %.2f\n", median(toInfo), median(toInfo) / scanUs);
    g_object_unref(bed);

    // The second part uses a directory fixture instead of udev. The detector gets no device source
    // and the fixture as its root, so it lists the fixture's sysfs.
    QTemporaryDir dir;
    SysFixture fx(dir.path());
    for (int i = 0; i < 64; ++i) {
        const QString u = fx.addUsb(QStringLiteral("1-%1").arg(i + 1), {{"idVendor", "0403"}, {"idProduct", "6001"},
                                                                         {"serial", QStringLiteral("FT%1").arg(i)}});
        fx.addUsbTty(u, QStringLiteral("ttyUSB%1").arg(i));
    }
    TTvUsbDetector listing(nullptr, dir.path());
    const QString classDir = dir.path() + QStringLiteral("/sys/class/tty");
    // Both the plain scan and the detector must see exactly 64 ports before any timing, so the two
    // measure the same set.
    if (plainScan(classDir) != 64 || listing.GetAvailableComPorts().size() != 64) {
        std::fprintf(stderr, "fixture lists wrong\n");
        return 1;
    }
    const double plain = timeUs([&] { plainScan(classDir); }, 100);
    const double list = timeUs([&] { listing.GetAvailableComPorts(); }, 100);
    const double ex = timeUs([&] { listing.GetAvailableComPortsEx(); }, 100);
    std::printf("port list, fixture of 64 serial devices (median of 100)\n");
    std::printf("  plain scan of the fixture         %8.1f us\n", plain);
    std::printf("  GetAvailableComPorts              %8.1f us  ratio %.2f\n", list, list / plain);
    std::printf("  GetAvailableComPortsEx            %8.1f us  ratio %.2f\n", ex, ex / plain);
    return 0;
}
