// Uploads a 30 KiB image to a simulated ATmega328P with avrdude -c arduino and Arduino's stock
// serial bootloader (ATmegaBOOT, 57600 baud): once through Torvane's avrdude runner (worker
// thread, chunked reading, progress and error matching) and once with the same avrdude command
// alone, in the same run. Prints the runner's overhead as a ratio (target: within 3 %).
//
// Then TvBoot built for 500000 baud (an exact divisor at 16 MHz with double speed) through
// Torvane's bootloader client, against that avrdude reference on the same simulated chip
// (target: half its time). Debian's optiboot (115200 baud) does not fit a 32 KiB flash, so the
// stock reference is ATmegaBOOT at its 57600.
#include "BenchUpload.h"
#include "TTvAvrDude.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace Bench;

namespace {
const QString AvrDudeTv = QStringLiteral(PACKAGING_TOOLS "/avrdude/avrdude_tv");
constexpr int ImageBytes = 30 * 1024;
constexpr int Rounds = 3;

QStringList avrdudeArgs(const QString &port, const QString &hexFile)
{
    return {"-c", "arduino", "-p", "atmega328p", "-P", port, "-b", "57600", "-V", "-U", "flash:w:" + hexFile + ":i"};
}

double aloneSeconds(const QString &hexFile, const QByteArray &image, bool *ok)
{
    SimTarget sim;
    if (!startStock(sim))
        return 0;
    QProcess avrdude;
    avrdude.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    avrdude.start(AvrDudeTv, avrdudeArgs(sim.port(), hexFile));
    avrdude.waitForFinished(300000);
    const double s = t.elapsed() / 1000.0;
    *ok = avrdude.exitCode() == 0 && sim.stopAndReadFlash().left(image.size()) == image;
    return s;
}

double runnerSeconds(const QString &hexFile, const QByteArray &image, bool *ok)
{
    SimTarget sim;
    if (!startStock(sim))
        return 0;
    TTvAvrDude dude;
    dude.AvrDudePathName = AvrDudeTv;
    dude.AvrDudeParams = avrdudeArgs(sim.port(), hexFile);
    dude.Procesor = QStringLiteral("atmega328p");
    int status = 0, lastPercent = -1;
    QObject::connect(&dude, &TTvAvrDude::OnActionEnd, [&](int, int s, const QString &) { status = s; });
    QObject::connect(&dude, &TTvAvrDude::OnProgress, [&](int, int p) { lastPercent = p; });
    QSignalSpy done(&dude, &TTvAvrDude::finished);
    QElapsedTimer t;
    t.start();
    dude.AVRDUDE_START();
    done.wait(300000);
    const double s = t.elapsed() / 1000.0;
    *ok = status == 1 && lastPercent == 100 && sim.stopAndReadFlash().left(image.size()) == image;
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

    // Alternate the two so drift in machine load falls on both; the best round of each counts.
    QList<double> alone, runner;
    bool allOk = true;
    for (int i = 0; i < Rounds; ++i) {
        bool okA = false, okR = false;
        alone << aloneSeconds(hexFile, image, &okA);
        runner << runnerSeconds(hexFile, image, &okR);
        allOk = allOk && okA && okR;
    }
    const double bestAlone = *std::min_element(alone.begin(), alone.end());
    const double bestRunner = *std::min_element(runner.begin(), runner.end());
    bool okTv = false;
    const double tv = tvbootSeconds(image, SimTarget::bootHex(QStringLiteral("atmega328p_500000")), 500000, &okTv);

    std::printf("upload of %d bytes to a simulated ATmega328P, best of %d rounds\n", ImageBytes, Rounds);
    std::printf("  %-44s %7.2f s\n", "avrdude -c arduino + ATmegaBOOT, alone", bestAlone);
    std::printf("  %-44s %7.2f s%s\n", "the same through Torvane's avrdude runner", bestRunner, allOk ? "" : "  FAILED");
    std::printf("  ratio runner / alone: %.3f (target <= 1.03)\n", bestAlone > 0 ? bestRunner / bestAlone : 0.0);
    std::printf("  %-44s %7.2f s  line rate %5.2f s%s\n", "Torvane + TvBoot at 500000 baud", tv, ImageBytes * 10.0 / 500000,
                okTv ? "" : "  FAILED");
    std::printf("  ratio TvBoot 500000 / avrdude + ATmegaBOOT 57600: %.3f (target <= 0.5)\n", bestAlone > 0 ? tv / bestAlone : 0.0);
    return allOk && okTv ? 0 : 1;
}
