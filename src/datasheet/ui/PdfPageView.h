#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRectF>

class QPdfDocument;

// The pages of one document, one under the other, scrolled with the wheel and the keys:
// PageDown/PageUp (and Space) turn to the next or previous page, Home and End (with or without
// Ctrl) go to the first and last page, the arrows scroll. Ctrl+wheel zooms. Pages are drawn on
// the calling thread when they come into view and kept while they stay near it.
class PdfPageView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit PdfPageView(QWidget *parent = nullptr);

    void setDocument(QPdfDocument *doc);
    QPdfDocument *document() const { return m_doc; }
    int pageCount() const;

    // The page the reader is on (from 0): the one just turned to, else the one that fills most
    // of the view; the last page once the view is scrolled to the end.
    int currentPage() const;
    void goToPage(int page);
    // Scrolls so that a rectangle of a page (in points) is in view, the page turned to.
    void showRect(int page, const QRectF &rect);
    void goToEnd();

    // Zoom: 1.0 draws a point of the page as a point of the screen.
    qreal zoom() const { return m_zoom; }
    bool fitsWidth() const { return m_fitWidth; }
    void setZoom(qreal zoom);
    void setFitWidth();
    void zoomIn();
    void zoomOut();
    static constexpr qreal MinZoom = 0.25;
    static constexpr qreal MaxZoom = 3.0;

    // Marks over one page, in points: `strong` for the word looked up or the search hit the
    // reader is on, `light` for the other hits on that page.
    void setMarks(int page, const QList<QRectF> &strong, const QList<QRectF> &light = {});
    void clearMarks();
    int markedPage() const { return m_markPage; }
    const QList<QRectF> &strongMarks() const { return m_strong; }

    // Where a page lies in the viewport, in pixels.
    QRect pageRect(int page) const;

Q_SIGNALS:
    void currentPageChanged(int page);
    void zoomChanged(qreal zoom);
    // The current page has been drawn on the screen for the first time since setDocument or a
    // jump to it.
    void pageDrawn(int page);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Pixels per point at the current zoom.
    qreal scale() const;
    void relayout();
    void updateScrollBars();
    void zoomKeeping(qreal zoom, bool fit);
    QImage pageImage(int page, const QSize &size);
    void noteCurrent();
    void jumpTo(int page, int y);

    QPdfDocument *m_doc = nullptr;
    qreal m_zoom = 1.0;
    bool m_fitWidth = true;
    QList<QRect> m_pages; // in content pixels
    int m_contentWidth = 0;
    int m_contentHeight = 0;
    // The page the reader turned to last; forgotten as soon as the view scrolls on its own.
    int m_jumped = -1;
    bool m_jumping = false;
    int m_lastCurrent = -1;
    bool m_drawnReported = false;
    QHash<int, QImage> m_cache;
    int m_markPage = -1;
    QList<QRectF> m_strong, m_light;
};
