// Draws the datasheet reader into a PNG on a real window system (run it under Xvfb): a
// datasheet of 24 pages made on the spot, opened as F1 on PORTB opens it: at the register's
// page with the name marked, the page field reading "14 / 24".
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" tests/datasheet/pdfview_shot /work/shots/pdfview.png
//
// The home folder is a temporary one, so no settings of the user are touched.
#include "PdfFixture.h"
#include "PdfPageView.h"
#include "PdfViewWindow.h"
#include "TestEnv.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <cstdio>

int main(int argc, char *argv[])
{
    TestEnv::isolate();
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: pdfview_shot OUT.png\n");
        return 2;
    }
    const QString dash = QStringLiteral(" \u2013 ");
    QList<QStringList> pages;
    for (int i = 1; i <= 24; ++i)
        pages << QStringList{QStringLiteral("ATmega48A/PA/88A/PA/168A/PA/328/P"), QString(), QStringLiteral("Page %1").arg(i)};
    pages[13] = {QStringLiteral("14.4 Register Description"), QString(),
                 QStringLiteral("14.4.1 MCUCR") + dash + QStringLiteral("MCU Control Register"),
                 QStringLiteral("Bit 7 6 5 4 3 2 1 0"), QStringLiteral("BODS BODSE PUD IVSEL IVCE"), QString(),
                 QStringLiteral("14.4.2 PORTB") + dash + QStringLiteral("The Port B Data Register"),
                 QStringLiteral("Bit 7 6 5 4 3 2 1 0"),
                 QStringLiteral("PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0"),
                 QStringLiteral("Read/Write R/W R/W R/W R/W R/W R/W R/W R/W"),
                 QStringLiteral("Initial Value 0 0 0 0 0 0 0 0"), QString(),
                 QStringLiteral("14.4.3 DDRB") + dash + QStringLiteral("The Port B Data Direction Register"),
                 QStringLiteral("DDB7 DDB6 DDB5 DDB4 DDB3 DDB2 DDB1 DDB0")};
    pages[22] = {QStringLiteral("30. Register Summary"), QString(),
                 QStringLiteral("0x05 (0x25) PORTB PORTB7 PORTB6 PORTB5 PORTB4 PORTB3 PORTB2 PORTB1 PORTB0 100")};
    const QString pdf = TestEnv::freshDir(QStringLiteral("ucPDF")) + QStringLiteral("/atmega328_atmega328p.pdf");
    TestEnv::writeFile(pdf, MakePdf(pages));

    QPointer<TfrmPdfView> viewer;
    TfrmPdfView *w = ShowPdf(viewer, pdf, 14, QStringLiteral("PORTB"));
    if (!w) {
        std::fprintf(stderr, "the reader did not open the PDF\n");
        return 1;
    }
    w->resize(900, 640);
    if (!QTest::qWaitForWindowExposed(w))
        return 1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString field = w->pageField()->text() + QLatin1Char(' ') + w->pageTotal()->text();
    if (field != QLatin1String("14 / 24") || w->highlights().isEmpty()) {
        std::fprintf(stderr, "the reader shows page %s, %d marks\n", qPrintable(field), int(w->highlights().size()));
        return 1;
    }
    if (!w->grab().save(QString::fromLocal8Bit(argv[1])))
        return 1;
    std::printf("page %s, zoom %s, %d marks\n", qPrintable(field), qPrintable(w->zoomInfo()->text()), int(w->highlights().size()));
    delete w;
    return 0;
}
