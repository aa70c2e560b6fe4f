// Uploads a 30 KiB image to a simulated ATmega328P through Torvane's client and TvBoot, and with
// avrdude -c arduino to stock Arduino serial bootloaders on the same simulated chip, in the same
// run, avrdude reading the flash back as TvBoot's checked protocol does. Prints the times, each
// against the line rate, and the ratios.
//
// The references: optiboot (the Uno's bootloader, 115200 baud) built from the source Debian's
// arduino-core-avr ships, linked at 0x7C00 because today's avr-gcc makes it 532 bytes, over its
// 512-byte section (Debian's prebuilt optiboot_atmega328.hex runs past the end of the flash for
// the same reason); and ATmegaBOOT (the Duemilanove's, 57600 baud) as Debian ships it.
#include "BenchUpload.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace Bench;

namespace {
constexpr int ImageBytes = 30 * 1024;

double avrdudeSeconds(const QString &bootHex, quint32 start, const QString &hexFile, const QByteArray &image, int baud, bool *ok)
{
    SimTarget sim;
    if (!sim.start(QStringLiteral("atmega328p"), {bootHex}, false,
                   {QStringLiteral("--ext-reset"), QStringLiteral("--start"), QString::number(start)})) {
        std::fprintf(stderr, "tvsim: %s\n", qPrintable(sim.error()));
        return 0;
    }
    QProcess avrdude;
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    avrdude.start(QStringLiteral("avrdude"), {"-q", "-c", "arduino", "-p", "m328p", "-P", sim.port(), "-b", QString::number(baud),
                                              "-D", "-U", "flash:w:" + hexFile + ":i"});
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
    const QString tv500 = SimTarget::bootHex(QStringLiteral("atmega328p_500000"));
    bool okChecked = false, okPlain = false, ok115 = false, okOpti = false, okBoot = false;
    double checkedTransfer = 0, plainTransfer = 0;
    const double checked = tvbootSeconds(image, tv500, 500000, &okChecked, true, &checkedTransfer);
    const double plain = tvbootSeconds(image, tv500, 500000, &okPlain, false, &plainTransfer);
    const double tv115 = tvbootSeconds(image, SimTarget::bootHex(QStringLiteral("atmega328p")), 115200, &ok115);
    const double opti = avrdudeSeconds(QStringLiteral(OPTIBOOT_HEX), 0x7C00, hexFile, image, 115200, &okOpti);
    const double boot = avrdudeSeconds(SimTarget::stockBootHex(), 0x7800, hexFile, image, 57600, &okBoot);
    auto row = [&](const char *what, int baud, double s, bool ok) {
        std::printf("  %-46s %6d baud %7.2f s  line rate %5.2f s  (%.2f x)%s\n", what, baud, s, lineRate(baud), s / lineRate(baud),
                    ok ? "" : "  FAILED");
    };
    std::printf("upload of %d bytes to a simulated ATmega328P\n", ImageBytes);
    row("Torvane + TvBoot, checked and verified", 500000, checked, okChecked);
    row("Torvane + TvBoot, plain protocol, unverified", 500000, plain, okPlain);
    row("Torvane + TvBoot, checked and verified", 115200, tv115, ok115);
    row("avrdude -c arduino + optiboot, verified", 115200, opti, okOpti);
    row("avrdude -c arduino + ATmegaBOOT, verified", 57600, boot, okBoot);
    std::printf("  ratio verified TvBoot 500000 / avrdude + optiboot 115200 verified: %.3f (target <= 0.5)\n",
                opti > 0 ? checked / opti : 0.0);
    std::printf("  ratio verified TvBoot 115200 / avrdude + optiboot 115200 verified: %.3f\n", opti > 0 ? tv115 / opti : 0.0);
    std::printf("  pages after the erase: checked and proven %.3f s, plain %.3f s\n", checkedTransfer, plainTransfer);
    std::printf("  cost of verification, pages and proof against pages alone: %.3f (target <= 1.05)\n",
                plainTransfer > 0 ? checkedTransfer / plainTransfer : 0.0);
    std::printf("  whole upload, checked / plain (the plain protocol keeps its fixed waits): %.3f\n", plain > 0 ? checked / plain : 0.0);
    return okChecked && okPlain && ok115 && okOpti && okBoot ? 0 : 1;
}
