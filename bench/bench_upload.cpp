// Uploads a 30 KiB image to a simulated ATmega328P through Torvane's client and TvBoot, and with
// avrdude -c arduino to a stock Arduino serial bootloader on the same simulated chip, in the same
// run. Prints the times, each against the line rate, and the ratio at the same baud rate.
//
// The reference is ATmegaBOOT (the Duemilanove's STK500v1 bootloader for the ATmega328, 57600
// baud) from Debian's arduino-core-avr. Debian's optiboot_atmega328.hex cannot serve: its code
// runs past the end of a 32 KiB flash (records at 0x8000..0x8013, called at start), so it does
// not fit the chip it is named for.
#include "BenchUpload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace Bench;

namespace {
constexpr int ImageBytes = 30 * 1024;

double avrdudeSeconds(const QString &hexFile, const QByteArray &image, int baud, bool *ok)
{
    SimTarget sim;
    if (!startStock(sim))
        return 0;
    QProcess avrdude;
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    avrdude.start(QStringLiteral("avrdude"), {"-q", "-c", "arduino", "-p", "m328p", "-P", sim.port(), "-b", QString::number(baud),
                                              "-D", "-V", "-U", "flash:w:" + hexFile + ":i"});
    avrdude.waitForFinished(300000);
    const double s = t.elapsed() / 1000.0;
    const QByteArray log = avrdude.readAll();
    *ok = avrdude.exitCode() == 0 && sim.stopAndReadFlash().left(image.size()) == image;
    if (!*ok)
        std::fprintf(stderr, "avrdude:\n%s\n", log.constData());
    return s;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!haveStockBoot())
        return 1;
    const QByteArray image = randomImage(ImageBytes);
    QTemporaryDir dir;
    const QString hexFile = writeImageFile(dir, image);
    if (hexFile.isEmpty())
        return 1;

    auto lineRate = [](int baud) { return ImageBytes * 10.0 / baud; };
    bool ok115 = false, ok57 = false, okRef = false;
    const double tv115 = tvbootSeconds(image, SimTarget::bootHex(QStringLiteral("atmega328p")), 115200, &ok115);
    const double tv57 = tvbootSeconds(image, SimTarget::bootHex(QStringLiteral("atmega328p_57600")), 57600, &ok57);
    const double ref = avrdudeSeconds(hexFile, image, 57600, &okRef);
    auto row = [&](const char *what, int baud, double s, bool ok) {
        std::printf("  %-34s %6d baud %7.2f s  line rate %5.2f s  (%.2f x)%s\n", what, baud, s, lineRate(baud), s / lineRate(baud),
                    ok ? "" : "  FAILED");
    };
    std::printf("upload of %d bytes to a simulated ATmega328P\n", ImageBytes);
    row("Torvane + TvBoot", 115200, tv115, ok115);
    row("Torvane + TvBoot", 57600, tv57, ok57);
    row("avrdude -c arduino + ATmegaBOOT", 57600, ref, okRef);
    std::printf("  ratio Torvane / avrdude at 57600 baud: %.2f\n", ref > 0 ? tv57 / ref : 0.0);
    std::printf("  ratio Torvane at 115200 / avrdude at 57600: %.2f\n", ref > 0 ? tv115 / ref : 0.0);
    return ok115 && ok57 && okRef ? 0 : 1;
}
