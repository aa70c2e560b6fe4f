#include "PdfFixture.h"
#include "PdfViewWindow.h"
#include "RegisterHelp.h"
#include "TestEnv.h"
#include "Toolchain.h"

#include <QApplication>
#include <QSignalSpy>

class TstPdfView : public QObject
{
    Q_OBJECT
    QString m_pdf;

private Q_SLOTS:
    void initTestCase()
    {
        QList<QStringList> pages;
        for (int i = 1; i <= 20; ++i)
            pages << QStringList{QStringLiteral("Page %1").arg(i)};
        pages[15] = {QStringLiteral("Timer/Counter1"), QStringLiteral("TCCR1A \u2013 Timer/Counter1 Control Register A")};
        m_pdf = TestEnv::freshDir(QStringLiteral("ucPDF")) + QStringLiteral("/atmega48_atmega88_atmega168.pdf");
        TestEnv::writeFile(m_pdf, MakePdf(pages));
    }

    void opensAtStartPageWithWordMarked()
    {
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *w = ShowPdf(viewer, m_pdf, 16, QStringLiteral("TCCR1A"));
        QVERIFY(w);
        QSignalSpy drawn(w, &TfrmPdfView::pageDrawn);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(drawn.size() == 1 || drawn.wait(5000));
        QCOMPARE(w->windowTitle(), QStringLiteral("atmega48_atmega88_atmega168.pdf"));
        QCOMPARE(w->currentPage(), 16);
        // One occurrence on the page: the marks (one per glyph or run) sit on one line.
        QRectF marks;
        for (const QRectF &r : w->highlights())
            marks |= r;
        QVERIFY(!marks.isEmpty());
        QVERIFY2(marks.height() < 20 && marks.width() < 120, qPrintable(QStringLiteral("%1x%2").arg(marks.width()).arg(marks.height())));

        const QImage shot = w->grab().toImage();
        QVERIFY(shot.save(QStringLiteral(SCREENSHOT_DIR "/pdfview.png")));
        // The mark is drawn in a yellow no page text or background has.
        bool marked = false;
        for (int y = 0; y < shot.height() && !marked; ++y)
            for (int x = 0; x < shot.width() && !marked; ++x) {
                const QColor c = shot.pixelColor(x, y);
                marked = c.red() > 200 && c.green() > 150 && c.blue() < 120;
            }
        QVERIFY(marked);
        delete w;
    }

    void secondOpenStartsOverAtStartPage()
    {
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *first = ShowPdf(viewer, m_pdf, 16);
        QVERIFY(first);
        first->OpenAt(m_pdf, 3); // the user turned pages meanwhile
        QCOMPARE(first->currentPage(), 3);
        QPointer<TfrmPdfView> old(first);

        TfrmPdfView *second = ShowPdf(viewer, m_pdf, 16);
        QVERIFY(second);
        QVERIFY(!old); // one viewer at a time
        QCOMPARE(viewer.data(), second);
        QCOMPARE(second->currentPage(), 16);
        delete second;
    }

    void registerNameOpensItsHeading()
    {
        // F1 on TCCR1A with an ATmega88 project: the heading's page, the name marked there.
        const QString include = Toolchain::LibraryHeaderFolder(QStringLiteral("/usr/bin/"));
        const auto answer = RegisterHelp::Lookup(include, QStringLiteral("ATmega88"), m_pdf, QStringLiteral("TCCR1A"),
                                                 TestEnv::home() + QStringLiteral("/pages.ini"));
        QVERIFY2(answer.page > 0, qPrintable(answer.status));
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *w = ShowPdf(viewer, m_pdf, answer.page, QStringLiteral("TCCR1A"));
        QVERIFY(w);
        QCOMPARE(w->currentPage(), 16);
        QVERIFY(!w->highlights().isEmpty());
        delete w;
    }

    // Longer names that begin or end with the word stay unmarked: only the word itself is.
    void marksOnlyTheWholeWord()
    {
        const QString path = TestEnv::freshDir(QStringLiteral("whole")) + QStringLiteral("/m.pdf");
        TestEnv::writeFile(path, MakePdf({{QStringLiteral("TCCR1A \u2013 Timer/Counter1 Control Register A"),
                                           QStringLiteral("TCCR1AX \u2013 Extended Control Register"),
                                           QStringLiteral("see XTCCR1A and TCCR1A_B")}}));
        TfrmPdfView w;
        QVERIFY(w.OpenAt(path, 1, QStringLiteral("TCCR1A")));
        QRectF marks;
        for (const QRectF &r : w.highlights())
            marks |= r;
        QVERIFY(!marks.isEmpty());
        QVERIFY2(marks.height() < 20, qPrintable(QStringLiteral("marks span %1 points").arg(marks.height())));
    }

    void openAt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("shown"); // 0: refused
        QTest::newRow("page past the end opens the first") << QByteArray("pdf") << 99 << 1;
        QTest::newRow("page zero opens the first") << QByteArray("pdf") << 0 << 1;
        QTest::newRow("not a PDF is refused") << QByteArray("<html></html>") << 1 << 0;
    }
    void openAt()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, page);
        QFETCH(int, shown);
        QString path = m_pdf;
        if (content != "pdf") {
            path = TestEnv::freshDir(QStringLiteral("bad")) + QStringLiteral("/x.pdf");
            TestEnv::writeFile(path, content);
        }
        TfrmPdfView w;
        QCOMPARE(w.OpenAt(path, page), shown != 0);
        if (shown)
            QCOMPARE(w.currentPage(), shown);
    }
};

TV_TEST_MAIN(TstPdfView, QApplication)
#include "tst_pdfview.moc"
