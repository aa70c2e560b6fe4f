#pragma once

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

class QLabel;
class QPdfDocument;
class TTvFormSR;
class DatasheetPageView;

// The datasheet viewer: one document, opened at a start page, with one word highlighted there.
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
    QList<QRectF> highlights() const; // in PDF points on the current page
    QPdfDocument *document() const { return m_doc; }

Q_SIGNALS:
    // The first time a page has been drawn after OpenAt.
    void pageDrawn();

private:
    QPdfDocument *m_doc;
    DatasheetPageView *m_view;
    QLabel *m_wait;
    TTvFormSR *m_formSR;
};

// `ShowPdf`: at most one viewer at a time; a second call closes the open one and shows the file
// again at the start page. Returns the viewer, or null when the file could not be opened in it
// (then the system's PDF program got the file).
TfrmPdfView *ShowPdf(QPointer<TfrmPdfView> &viewer, const QString &path, int page, const QString &word = QString());
