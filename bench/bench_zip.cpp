// Packs a generated 50 MiB project with Torvane's archiver and with "zip -9 -r" on the same
// folder, in the same run, and prints both times, sizes and their ratios.
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString project = dir.filePath(QStringLiteral("Project"));
    // A project's mix: C sources and listings (text that compresses well) and binaries (that
    // do not), about 50 MiB in all.
    QRandomGenerator rng(7);
    // Counts the bytes written so far; the loop stops once it reaches 50 MiB, so the last file can
    // carry the total past it by up to 1 MiB.
    qint64 total = 0;
    const QByteArray line = "    PORTB ^= (1 << PB5); /* toggles the LED, then waits a while */ _delay_ms(250);\r\n";
    // Files go round eight folders, src0 to src7; every fourth one (i % 4 == 3) is binary, so i =
    // 3 makes src3/file3.bin and i = 4 makes src4/file4.c.
    for (int i = 0; total < 50LL * 1024 * 1024; ++i) {
        const QString sub = project + QStringLiteral("/src%1").arg(i % 8);
        QDir().mkpath(sub);
        QByteArray content;
        if (i % 4 == 3) {
            // One MiB of random bytes, which barely compresses.
            content.resize(1024 * 1024);
            for (char &c : content)
                c = char(rng.bounded(256));
        } else {
            // Whole lines are appended, so a text file ends just past 512 KiB rather than exactly
            // at it.
            while (content.size() < 512 * 1024)
                content += QByteArray::number(rng.bounded(100000)) + line;
        }
        QFile f(sub + QStringLiteral("/file%1.%2").arg(i).arg(i % 4 == 3 ? QStringLiteral("bin") : QStringLiteral("c")));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        total += content.size();
    }

    const QString ours = dir.filePath(QStringLiteral("torvane.zip"));
    QElapsedTimer t;
    t.start();
    QString error;
    // The timer covers only the archiving, since the project was written before it started.
    if (!ZipArchive::ZipFolder(project, ours, {}, &error)) {
        std::fprintf(stderr, "zip failed: %s\n", qPrintable(error));
        return 1;
    }
    const double tv = t.elapsed() / 1000.0;

    const QString ref = dir.filePath(QStringLiteral("reference.zip"));
    QProcess zip;
    // Running zip inside the project with "." stores paths relative to the project folder.
    zip.setWorkingDirectory(project);
    t.restart();
    zip.start(QStringLiteral("zip"), {QStringLiteral("-9"), QStringLiteral("-r"), QStringLiteral("-q"), ref, QStringLiteral(".")});
    // A timeout of -1 waits as long as zip takes, so a slow reference never cuts its timing short.
    zip.waitForFinished(-1);
    const double zs = t.elapsed() / 1000.0;
    if (zip.exitCode() != 0) {
        std::fprintf(stderr, "zip -9 -r failed\n");
        return 1;
    }
    std::printf("archive of a %.1f MiB project\n", total / 1048576.0);
    std::printf("  Torvane (libzip, level 9)  %6.2f s  %8.2f MiB\n", tv, QFileInfo(ours).size() / 1048576.0);
    std::printf("  zip -9 -r                  %6.2f s  %8.2f MiB\n", zs, QFileInfo(ref).size() / 1048576.0);
    // Below 1 means Torvane's archiver was faster or its archive smaller than zip's.
    std::printf("  ratio time Torvane / zip: %.2f   size: %.3f\n", tv / zs, double(QFileInfo(ours).size()) / QFileInfo(ref).size());
    return 0;
}
