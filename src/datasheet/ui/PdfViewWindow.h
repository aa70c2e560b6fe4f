#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPdfDocument;
class QPdfSearchModel;
class QStackedLayout;
class QToolButton;
class PdfPageView;
class TTvFormSR;

// The datasheet reader: one document, its pages one under the other, opened at a start page
// with the word looked up marked there. A bar above the pages holds the page field ("N / total",
// type a number and Enter to jump), zoom out / in / fit width and a search field with previous
// and next. Keys: PageUp/PageDown/Home/End and Ctrl+End on the pages, Ctrl+Plus/Ctrl+Minus (and
// Ctrl+wheel) zoom, Ctrl+0 fits the width, Ctrl+F searches, Enter/F3 finds the next hit,
// Shift+Enter/Shift+F3 the previous one, Escape leaves the search field.
class TfrmPdfView : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmPdfView(QWidget *parent = nullptr);
    ~TfrmPdfView() override;

    // Loads `path` and turns to `page` (from 1; 1 when out of range), marking `word` on that page.
    // False when QtPdf cannot open the file; the caller then hands it to the system's PDF program.
    bool OpenAt(const QString &path, int page, const QString &word = QString());

    int currentPage() const; // from 1
    int pageCount() const;
    QList<QRectF> highlights() const; // the strong marks, in PDF points, on the current page
    QPdfDocument *document() const { return m_doc; }
    PdfPageView *pageView() const { return m_view; }

    // Searches the document for `text` and turns to the next (or previous) hit from the page the
    // reader is on, marking it. False when the text is nowhere in the document.
    bool findNext(const QString &text);
    bool findPrevious(const QString &text);

    // The bar's parts, named as the user sees them.
    QLineEdit *pageField() const { return m_pageField; }
    QLabel *pageTotal() const { return m_pageTotal; }
    QLineEdit *searchField() const { return m_searchField; }
    QLabel *searchInfo() const { return m_searchInfo; }
    QLabel *zoomInfo() const { return m_zoomInfo; }

Q_SIGNALS:
    // The first time a page has been drawn after OpenAt.
    void pageDrawn();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool find(const QString &text, bool forward);
    void showPageNumber(int page);
    void showZoom();
    void jumpToTypedPage();

    QPdfDocument *m_doc;
    QPdfSearchModel *m_search;
    PdfPageView *m_view;
    QLabel *m_wait;
    QStackedLayout *m_stack;
    QLineEdit *m_pageField;
    QLabel *m_pageTotal;
    QLabel *m_zoomInfo;
    QLineEdit *m_searchField;
    QLabel *m_searchInfo;
    TTvFormSR *m_formSR;
    // The search hit the reader is on: its page and its place among that page's hits.
    int m_hitPage = -1;
    int m_hitIndex = -1;
    bool m_pageDrawnSent = true;
};

// `ShowPdf`: at most one viewer at a time; a second call closes the open one and shows the file
// again at the start page. Returns the viewer, or null when the file could not be opened in it
// (then the system's PDF program got the file).
TfrmPdfView *ShowPdf(QPointer<TfrmPdfView> &viewer, const QString &path, int page, const QString &word = QString());
