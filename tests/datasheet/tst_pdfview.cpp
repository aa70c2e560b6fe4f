#include "PdfFixture.h"
#include "PdfPageView.h"
#include "PdfViewWindow.h"
#include "RegisterHelp.h"
#include "TestEnv.h"
#include "Toolchain.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QToolButton>
#include <QWheelEvent>

namespace {
// One notch of the mouse wheel over a widget (positive: away from the user).
void wheel(QWidget *w, int delta, Qt::KeyboardModifiers mods)
{
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}
} // namespace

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
        pages[4] = {QStringLiteral("Page 5"), QStringLiteral("Set up Timer/Counter1 through TCCR1A first.")};
        pages[15] = {QStringLiteral("Timer/Counter1"), QStringLiteral("TCCR1A \u2013 Timer/Counter1 Control Register A")};
        pages[17] = {QStringLiteral("Page 18"), QStringLiteral("TCCR1A and TCCR1B together select the mode;"),
                     QStringLiteral("TCCR1A holds the lower bits.")};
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
        QVERIFY(QTest::qWaitForWindowExposed(first));
        // The user turns pages meanwhile.
        QTest::keyClick(first->pageView(), Qt::Key_Home);
        QCOMPARE(first->currentPage(), 1);
        QPointer<TfrmPdfView> old(first);

        TfrmPdfView *second = ShowPdf(viewer, m_pdf, 16);
        QVERIFY(second);
        QVERIFY(!old); // one viewer at a time
        QCOMPARE(viewer.data(), second);
        QCOMPARE(second->currentPage(), 16);
        delete second;
    }

    // The reader's keys on the pages, and the page field, as a user presses and types them.
    void turnsPagesByKeysAndField()
    {
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *w = ShowPdf(viewer, m_pdf, 16);
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QWidget *pages = w->pageView();
        QCOMPARE(w->pageField()->text(), QStringLiteral("16"));
        QCOMPARE(w->pageTotal()->text(), QStringLiteral("/ 20"));
        struct Step {
            Qt::Key key;
            Qt::KeyboardModifiers mods;
            int page;
        };
        const Step steps[] = {
            {Qt::Key_PageDown, Qt::NoModifier, 17}, {Qt::Key_PageDown, Qt::NoModifier, 18},
            {Qt::Key_PageUp, Qt::NoModifier, 17},   {Qt::Key_End, Qt::ControlModifier, 20},
            {Qt::Key_PageDown, Qt::NoModifier, 20}, {Qt::Key_Home, Qt::NoModifier, 1},
            {Qt::Key_PageUp, Qt::NoModifier, 1},    {Qt::Key_End, Qt::NoModifier, 20},
            {Qt::Key_PageUp, Qt::NoModifier, 19},   {Qt::Key_Home, Qt::ControlModifier, 1},
        };
        for (const Step &s : steps) {
            QTest::keyClick(pages, s.key, s.mods);
            QCOMPARE(w->currentPage(), s.page);
            QCOMPARE(w->pageField()->text(), QString::number(s.page));
        }

        // Typed into the field: a page jumps, a number past the end shows the page again.
        w->pageField()->setFocus();
        w->pageField()->selectAll();
        QTest::keyClicks(w->pageField(), "7");
        QTest::keyClick(w->pageField(), Qt::Key_Return);
        QCOMPARE(w->currentPage(), 7);
        QVERIFY(pages->hasFocus());
        w->pageField()->setFocus();
        w->pageField()->selectAll();
        QTest::keyClicks(w->pageField(), "99");
        QTest::keyClick(w->pageField(), Qt::Key_Enter);
        QCOMPARE(w->currentPage(), 7);
        QCOMPARE(w->pageField()->text(), QStringLiteral("7"));

        // The wheel scrolls on through the pages; the field follows.
        for (int i = 0; i < 40 && w->currentPage() < 9; ++i)
            wheel(w->pageView()->viewport(), -120, Qt::NoModifier);
        QCOMPARE(w->currentPage(), 9);
        QCOMPARE(w->pageField()->text(), QStringLiteral("9"));
        for (int i = 0; i < 80 && w->currentPage() > 6; ++i)
            wheel(w->pageView()->viewport(), 120, Qt::NoModifier);
        QCOMPARE(w->currentPage(), 6);
        delete w;
    }

    // Zoom by keys and Ctrl+wheel keeps the page; Ctrl+0 and the button fit the width again.
    void zoomsKeepingThePage()
    {
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *w = ShowPdf(viewer, m_pdf, 16);
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        PdfPageView *pages = w->pageView();
        QVERIFY(pages->fitsWidth());
        const qreal fit = pages->zoom();
        const int fitWidth = pages->pageRect(15).width();
        QVERIFY(qAbs(fitWidth - (pages->viewport()->width() - 16)) <= 1);

        QTest::keyClick(pages, Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(pages->zoom() > fit * 1.2);
        QVERIFY(!pages->fitsWidth());
        QVERIFY(pages->pageRect(15).width() > fitWidth);
        QCOMPARE(w->currentPage(), 16);
        QCOMPARE(w->zoomInfo()->text(), QStringLiteral("%1 %").arg(qRound(pages->zoom() * 100)));
        QTest::keyClick(pages, Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(pages, Qt::Key_Minus, Qt::ControlModifier);
        QVERIFY(pages->zoom() < fit);
        QCOMPARE(w->currentPage(), 16);
        wheel(pages->viewport(), 120, Qt::ControlModifier);
        QVERIFY(qAbs(pages->zoom() - fit) < 0.01);
        wheel(pages->viewport(), 120, Qt::ControlModifier);
        QVERIFY(pages->zoom() > fit * 1.2);
        QCOMPARE(w->currentPage(), 16);
        QTest::keyClick(pages, Qt::Key_0, Qt::ControlModifier);
        QVERIFY(pages->fitsWidth());
        QCOMPARE(pages->pageRect(15).width(), fitWidth);
        // Never past the bounds, however often the key is pressed.
        for (int i = 0; i < 30; ++i)
            QTest::keyClick(pages, Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(pages->zoom(), PdfPageView::MaxZoom);
        QCOMPARE(w->currentPage(), 16);
        QTest::mouseClick(w->findChild<QToolButton *>(QStringLiteral("btnFitWidth")), Qt::LeftButton);
        QVERIFY(pages->fitsWidth());
        delete w;
    }

    // Ctrl+F, the word, Enter: the next hit's page with the hit marked; F3 and Shift+F3 walk on and
    // back, round the end of the document.
    void searchWalksTheHits()
    {
        QPointer<TfrmPdfView> viewer;
        TfrmPdfView *w = ShowPdf(viewer, m_pdf, 1);
        QVERIFY(w && QTest::qWaitForWindowExposed(w));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        QWidget *pages = w->pageView();
        QTest::keyClick(pages, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(w->searchField()->hasFocus());
        QTest::keyClicks(w->searchField(), "tccr1a");
        QTest::keyClick(w->searchField(), Qt::Key_Return);
        QCOMPARE(w->currentPage(), 5);
        QVERIFY(!w->highlights().isEmpty());
        QCOMPARE(w->searchInfo()->text(), QStringLiteral("1 of 1 on page 5"));
        const int expected[] = {16, 18, 18, 5};
        for (int page : expected) {
            QTest::keyClick(w->searchField(), Qt::Key_F3);
            QCOMPARE(w->currentPage(), page);
            QVERIFY(!w->highlights().isEmpty());
        }
        QTest::keyClick(w->searchField(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(w->currentPage(), 18);
        QCOMPARE(w->searchInfo()->text(), QStringLiteral("2 of 2 on page 18"));
        // The two hits on page 18 are marked apart: the one the reader is on is on the second line.
        const QRectF second = w->highlights().value(0);
        QTest::keyClick(w->searchField(), Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(w->currentPage(), 18);
        QVERIFY(w->highlights().value(0).top() < second.top());
        // Escape gives the keys back to the pages.
        QTest::keyClick(w->searchField(), Qt::Key_Escape);
        QVERIFY(pages->hasFocus());
        QTest::keyClick(pages, Qt::Key_F3);
        QCOMPARE(w->currentPage(), 18);
        QCOMPARE(w->searchInfo()->text(), QStringLiteral("2 of 2 on page 18"));

        QTest::keyClick(pages, Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(w->searchField(), "WGM13");
        QTest::keyClick(w->searchField(), Qt::Key_Return);
        QCOMPARE(w->searchInfo()->text(), QStringLiteral("not found"));
        QCOMPARE(w->currentPage(), 18);
        QVERIFY(w->highlights().isEmpty());
        delete w;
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
