// Opens page 300 of a generated 400-page datasheet in the viewer and waits for the page to be
// drawn; renders the same page with pdftoppm (poppler) in the same run. Prints both best times
// and their ratio (below 1: Torvane is faster).
#include "PdfFixture.h"
#include "PdfViewWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The viewer stores its place on close: keep that out of the user's own settings.
    QTemporaryDir dir;
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral(".config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral(".local/share"))));
    QApplication app(argc, argv);
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty()) {
        std::fprintf(stderr, "pdftoppm is missing (Debian poppler-utils)\n");
        return 1;
    }
    const QString file = dir.filePath(QStringLiteral("big.pdf"));
    constexpr int Pages = 400, Page = 300;
    QStringList lines;
    for (int i = 0; i < 30; ++i)
        lines << QStringLiteral("TCCR1A \u2013 Timer/Counter1 Control Register A, line %1").arg(i);
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly) || f.write(MakeLongPdf(Pages, Page, lines)) < 0)
        return 1;
    f.close();

    constexpr int Rounds = 5;
    double best = 1e9, bestRef = 1e9;
    QPointer<TfrmPdfView> viewer;
    for (int r = 0; r < Rounds; ++r) {
        QElapsedTimer t;
        t.start();
        TfrmPdfView *w = ShowPdf(viewer, file, Page, QStringLiteral("TCCR1A"));
        if (!w)
            return 1;
        QSignalSpy drawn(w, &TfrmPdfView::pageDrawn);
        if (drawn.isEmpty() && !drawn.wait(30000)) {
            std::fprintf(stderr, "the page was never drawn\n");
            return 1;
        }
        best = qMin(best, t.nsecsElapsed() / 1e6);

        t.restart();
        QProcess p;
        p.start(pdftoppm, {QStringLiteral("-f"), QString::number(Page), QStringLiteral("-l"), QString::number(Page),
                           QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"), file,
                           dir.filePath(QStringLiteral("page"))});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            std::fprintf(stderr, "pdftoppm failed\n");
            return 1;
        }
        bestRef = qMin(bestRef, t.nsecsElapsed() / 1e6);
    }
    delete viewer.data();
    std::printf("open to first page drawn, page %d of %d: Torvane %.1f ms, pdftoppm %.1f ms, ratio %.2f\n", Page,
                Pages, best, bestRef, best / bestRef);
    return 0;
}
