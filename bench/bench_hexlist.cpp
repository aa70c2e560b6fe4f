// Lists a 4 MiB binary as the editor's hexadecimal view, and runs xxd on the same file, in the
// same run; prints both times and their ratio (below 1: Torvane is faster).
#include "HexListing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("image.bin"));
    // 4 MiB of bytes from a generator seeded with 1, so every run lists the same content.
    QByteArray data(4 * 1024 * 1024, 0);
    QRandomGenerator rng(1);
    for (char &c : data)
        c = char(rng.bounded(256));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();

    constexpr int Rounds = 5;
    double best = 1e9, bestXxd = 1e9;
    qint64 size = 0, sizeXxd = 0;
    // Each round keeps the fastest time for the listing and for xxd. The printed sizes come from
    // the last round and let the two outputs be compared.
    for (int r = 0; r < Rounds; ++r) {
        QElapsedTimer t;
        t.start();
        QByteArray listing;
        QString error;
        if (!HexListing::listFile(file, &listing, &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        best = qMin(best, t.nsecsElapsed() / 1e6);
        size = listing.size();

        QProcess xxd;
        // xxd's time includes starting the process and collecting its whole output.
        // waitForFinished(-1) waits with no time limit.
        t.restart();
        xxd.start(QStringLiteral("xxd"), {file});
        xxd.waitForFinished(-1);
        const QByteArray out = xxd.readAllStandardOutput();
        bestXxd = qMin(bestXxd, t.nsecsElapsed() / 1e6);
        sizeXxd = out.size();
    }
    std::printf("hexadecimal listing of a 4 MiB file (best of %d)\n", Rounds);
    std::printf("  Torvane  %8.1f ms  %9lld bytes of listing\n", best, size);
    std::printf("  xxd      %8.1f ms  %9lld bytes of listing\n", bestXxd, sizeXxd);
    std::printf("  ratio Torvane / xxd: %.3f\n", best / bestXxd);
    return 0;
}
