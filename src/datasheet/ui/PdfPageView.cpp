/*
 * Lays the pages of a QPdfDocument out one under another in content pixels, centred and separated
 * by Gap, and shows them through the scroll bars of a QAbstractScrollArea. relayout turns the
 * document, the zoom and the viewport width into page rectangles and scroll ranges. pageRect maps
 * those rectangles into the viewport, and paintEvent renders only the pages that meet it, through
 * an image cache bounded by pixel count. currentPage prefers the page last turned to (m_jumped):
 * scrolls made through jumpTo or showRect keep it by setting m_jumping, and a scroll by the reader
 * forgets it. noteCurrent turns changes of that page into currentPageChanged and rearms pageDrawn.
 */
#include "PdfPageView.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>
#include <utility>

namespace {
// Room around and between the pages, in pixels.
constexpr int Gap = 8;
// Pages kept drawn: those in view and a few around them. A datasheet page at the largest zoom
// is some 30 MB, so the store stays small.
constexpr qint64 CachePixels = 24 * 1000 * 1000;
// Each zoomIn multiplies the zoom by this and each zoomOut divides by it, so 1.0 goes to 1.25 and
// then to 1.5625; setZoom clamps the result to MinZoom..MaxZoom.
constexpr qreal ZoomStep = 1.25;
} // namespace

// Strong focus lets the page keys of keyPressEvent reach the view from a click or a Tab; the grey
// backdrop shows in the gaps around the white pages.
PdfPageView::PdfPageView(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, QColor(0x50, 0x50, 0x50));
    viewport()->setPalette(p);
    verticalScrollBar()->setSingleStep(40);
    horizontalScrollBar()->setSingleStep(40);
}

// Accepts null, which leaves no pages. m_lastCurrent is set to -1 so that noteCurrent emits
// currentPageChanged for page 0 even when the previous document was also on page 0.
// m_drawnReported is cleared so that pageDrawn reports the new first page.
void PdfPageView::setDocument(QPdfDocument *doc)
{
    m_doc = doc;
    m_cache.clear();
    clearMarks();
    m_jumped = -1;
    m_lastCurrent = -1;
    m_drawnReported = false;
    relayout();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    noteCurrent();
    viewport()->update();
}

int PdfPageView::pageCount() const
{
    return int(m_pages.size());
}

// Pixels per point: at zoom 1.0 and 96 logical dpi, a point takes 96 / 72 ≈ 1.33 pixels.
qreal PdfPageView::scale() const
{
    return m_zoom * logicalDpiY() / 72.0;
}

// In fit-width mode the zoom is first derived from the widest page, and then every page is sized
// at that zoom. For example, a viewport 800 px wide leaves 784 px of room; a 612 pt page at 96 dpi
// is 816 px at zoom 1.0, so the zoom becomes 784 / 816 ≈ 0.96, still clamped to MinZoom..MaxZoom.
void PdfPageView::relayout()
{
    m_pages.clear();
    const int n = m_doc ? m_doc->pageCount() : 0;
    if (m_fitWidth && n > 0) {
        qreal widest = 0;
        for (int i = 0; i < n; ++i)
            widest = qMax(widest, m_doc->pagePointSize(i).width());
        const int room = viewport()->width() - 2 * Gap;
        if (widest > 0 && room > 0)
            m_zoom = qBound(MinZoom, room / (widest * logicalDpiY() / 72.0), MaxZoom);
    }
    const qreal s = scale();
    int widestPx = 0;
    QList<QSize> sizes;
    for (int i = 0; i < n; ++i) {
        const QSizeF pt = m_doc->pagePointSize(i);
        // At least 1 px each way, so a degenerate page size still gets a rectangle.
        const QSize px(qMax(1, qRound(pt.width() * s)), qMax(1, qRound(pt.height() * s)));
        sizes << px;
        widestPx = qMax(widestPx, px.width());
    }
    // Never narrower than the viewport, so narrow pages sit centred in the view rather than at its
    // left edge.
    m_contentWidth = qMax(viewport()->width(), widestPx + 2 * Gap);
    int y = Gap;
    for (const QSize &px : sizes) {
        m_pages << QRect(QPoint((m_contentWidth - px.width()) / 2, y), px);
        y += px.height() + Gap;
    }
    // y already includes the gap below the last page.
    m_contentHeight = y;
    updateScrollBars();
}

// The range ends where the end of the content meets the end of the viewport, and it is 0 when the
// content fits; one page step scrolls by one viewport.
void PdfPageView::updateScrollBars()
{
    const QSize vp = viewport()->size();
    verticalScrollBar()->setPageStep(vp.height());
    horizontalScrollBar()->setPageStep(vp.width());
    verticalScrollBar()->setRange(0, qMax(0, m_contentHeight - vp.height()));
    horizontalScrollBar()->setRange(0, qMax(0, m_contentWidth - vp.width()));
}

// Converts content pixels to viewport pixels by subtracting the scroll offsets; returns an empty
// rectangle for a page out of range.
QRect PdfPageView::pageRect(int page) const
{
    if (page < 0 || page >= m_pages.size())
        return QRect();
    return m_pages[page].translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

// The tests run in this order: the page turned to wins while any row of it is in view; then the
// end-of-scroll rule applies; then the page with the most rows in view wins. For example, with the
// view at 0..599 and page 0 at 8..799, page 0 shows 600 − 8 = 592 rows. Returns 0 when there are
// no pages.
int PdfPageView::currentPage() const
{
    if (m_pages.isEmpty())
        return 0;
    const int top = verticalScrollBar()->value();
    const int bottom = top + viewport()->height();
    if (m_jumped >= 0 && m_jumped < m_pages.size() && m_pages[m_jumped].bottom() >= top && m_pages[m_jumped].top() < bottom)
        return m_jumped;
    // Scrolled to the end: the reader is on the last page, even when earlier ones show too.
    if (verticalScrollBar()->maximum() > 0 && top >= verticalScrollBar()->maximum())
        return int(m_pages.size()) - 1;
    int best = 0, bestShown = -1;
    for (int i = 0; i < m_pages.size(); ++i) {
        const QRect &r = m_pages[i];
        if (r.top() >= bottom)
            break;
        // QRect::bottom is inclusive, hence the +1; the loop stops at the first page below the
        // view.
        const int shown = qMin(r.bottom() + 1, bottom) - qMax(r.top(), top);
        if (shown > bestShown) {
            best = i;
            bestShown = shown;
        }
    }
    return best;
}

// Emits only when the page changes, and rearms pageDrawn for the new page.
void PdfPageView::noteCurrent()
{
    const int now = currentPage();
    if (now != m_lastCurrent) {
        m_lastCurrent = now;
        m_drawnReported = false;
        Q_EMIT currentPageChanged(now);
    }
}

// m_jumping keeps scrollContentsBy from forgetting the old jumped page during the scroll. m_jumped
// is set afterwards, so the page counts as current even when the scroll bar's clamp leaves only
// part of it in view.
void PdfPageView::jumpTo(int page, int y)
{
    m_jumping = true;
    verticalScrollBar()->setValue(y);
    m_jumping = false;
    m_jumped = page;
    noteCurrent();
    viewport()->update();
}

void PdfPageView::goToPage(int page)
{
    if (m_pages.isEmpty())
        return;
    page = qBound(0, page, int(m_pages.size()) - 1);
    // Scrolls to Gap above the page so its top edge shows; the scroll bar clamps the value to its
    // range.
    jumpTo(page, m_pages[page].top() - Gap);
}

void PdfPageView::goToEnd()
{
    if (m_pages.isEmpty())
        return;
    // The last page is marked as turned to, so currentPage reports it even when earlier pages
    // share the view.
    jumpTo(int(m_pages.size()) - 1, verticalScrollBar()->maximum());
}

// The rectangle is scaled from points and moved by the page's content position. The horizontal
// scroll changes only when the target is not wholly in view, and then it centres the target.
void PdfPageView::showRect(int page, const QRectF &rect)
{
    if (page < 0 || page >= m_pages.size())
        return;
    const qreal s = scale();
    const QRect target = QRectF(rect.topLeft() * s, rect.size() * s).toAlignedRect().translated(m_pages[page].topLeft());
    // The line a third down the view, so the text above it shows as well.
    const int y = target.top() - viewport()->height() / 3;
    m_jumping = true;
    if (target.left() < horizontalScrollBar()->value() || target.right() > horizontalScrollBar()->value() + viewport()->width())
        horizontalScrollBar()->setValue(target.center().x() - viewport()->width() / 2);
    m_jumping = false;
    // Never above the page's own top: a target 100 px into a page at 1000 with a 600 px view gives
    // 1100 − 200 = 900, which is raised to 992.
    jumpTo(page, qMax(y, m_pages[page].top() - Gap));
}

// Leaves fit-width mode.
void PdfPageView::setZoom(qreal zoom)
{
    zoomKeeping(qBound(MinZoom, zoom, MaxZoom), false);
}

// The zoom passed here is only provisional: relayout recomputes it from the widest page.
void PdfPageView::setFitWidth()
{
    zoomKeeping(m_zoom, true);
}

void PdfPageView::zoomIn()
{
    setZoom(m_zoom * ZoomStep);
}

void PdfPageView::zoomOut()
{
    setZoom(m_zoom / ZoomStep);
}

void PdfPageView::zoomKeeping(qreal zoom, bool fit)
{
    // The same place of the same page stays at the top of the view.
    const int page = currentPage();
    // jumpTo below marks the page as turned to; wasJumped lets the page lose that mark again
    // afterwards unless it already had it.
    const bool wasJumped = m_jumped == page;
    qreal into = 0;
    // Keeps the fraction of the page scrolled past. For example, 500 px into a 1000 px page is
    // 0.5; after zooming to a 1250 px page, the view returns to the page top plus 625 px. The size
    // check also covers an empty document, because currentPage then returns 0.
    if (page < m_pages.size() && m_pages[page].height() > 0)
        into = qreal(verticalScrollBar()->value() - m_pages[page].top()) / m_pages[page].height();
    const qreal before = m_zoom;
    m_zoom = zoom;
    m_fitWidth = fit;
    // The cached images are sized for the old zoom, so they are dropped.
    m_cache.clear();
    relayout();
    if (page < m_pages.size()) {
        jumpTo(page, m_pages[page].top() + qRound(into * m_pages[page].height()));
        if (!wasJumped)
            m_jumped = -1;
    }
    viewport()->update();
    // In fit mode, zoomChanged is emitted even when the value did not move.
    if (!qFuzzyCompare(before, m_zoom) || fit)
        Q_EMIT zoomChanged(m_zoom);
}

// In fit-width mode a new width means a new zoom, and zoomKeeping also calls relayout; otherwise
// relayout only recentres the pages and resets the scroll ranges at the same zoom.
void PdfPageView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (m_fitWidth && m_doc && m_doc->pageCount() > 0) {
        const qreal before = m_zoom;
        zoomKeeping(m_zoom, true);
        if (qFuzzyCompare(before, m_zoom))
            return;
    } else {
        relayout();
    }
}

// Any scroll not made by jumpTo or showRect is the reader's, so the turned-to page is forgotten;
// the whole viewport is repainted because pages are drawn from pageRect.
void PdfPageView::scrollContentsBy(int, int)
{
    if (!m_jumping)
        m_jumped = -1;
    viewport()->update();
    noteCurrent();
}

void PdfPageView::keyPressEvent(QKeyEvent *event)
{
    // Only Keypad and Control may be held. With Ctrl, PageDown, Space and PageUp are left to
    // QAbstractScrollArea, while Home and End act the same with or without it.
    const bool plain = !(event->modifiers() & ~(Qt::KeypadModifier | Qt::ControlModifier));
    if (plain && !m_pages.isEmpty()) {
        const int now = currentPage();
        switch (event->key()) {
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            if (!(event->modifiers() & Qt::ControlModifier)) {
                // On the last page, PageDown scrolls to the end of that page instead.
                if (now + 1 < m_pages.size())
                    goToPage(now + 1);
                else
                    goToEnd();
                return;
            }
            break;
        case Qt::Key_PageUp:
            if (!(event->modifiers() & Qt::ControlModifier)) {
                // Back to the top of this page first when it is scrolled into.
                const bool intoPage = verticalScrollBar()->value() > m_pages[now].top() - Gap
                                      && now != int(m_pages.size()) - 1;
                // goToPage clamps −1 to page 0. The last page is excluded from the scrolled-into
                // test, so PageUp there goes to the page before it.
                goToPage(intoPage ? now : now - 1);
                return;
            }
            break;
        case Qt::Key_Home:
            goToPage(0);
            return;
        case Qt::Key_End:
            goToEnd();
            return;
        default:
            break;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void PdfPageView::wheelEvent(QWheelEvent *event)
{
    // One zoom step per wheel event, whatever the size of the delta; a purely horizontal delta is
    // accepted and does nothing.
    if (event->modifiers() & Qt::ControlModifier) {
        const int delta = event->angleDelta().y();
        if (delta > 0)
            zoomIn();
        else if (delta < 0)
            zoomOut();
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

// Renders at device pixels (size times the device pixel ratio) so pages stay sharp on high-density
// screens; a cached image is reused only while its pixel size still matches.
QImage PdfPageView::pageImage(int page, const QSize &size)
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size) * dpr).toSize();
    auto it = m_cache.find(page);
    if (it != m_cache.end() && it->size() == pixels)
        return *it;
    QImage img = m_doc->render(page, pixels);
    img.setDevicePixelRatio(dpr);
    m_cache.insert(page, img);
    // Pages far from the current one go first when the store is full.
    qint64 total = 0;
    for (const QImage &i : std::as_const(m_cache))
        total += qint64(i.width()) * i.height();
    // Eviction goes by total pixel count and always keeps the page just drawn. For example, with
    // pages 2, 3, 4 and 9 cached while page 4 is drawn, page 9 goes first.
    while (total > CachePixels && m_cache.size() > 1) {
        int farthest = -1;
        for (auto c = m_cache.cbegin(); c != m_cache.cend(); ++c)
            if (c.key() != page && (farthest < 0 || std::abs(c.key() - page) > std::abs(farthest - page)))
                farthest = c.key();
        if (farthest < 0)
            break;
        total -= qint64(m_cache[farthest].width()) * m_cache[farthest].height();
        m_cache.remove(farthest);
    }
    return img;
}

void PdfPageView::paintEvent(QPaintEvent *)
{
    if (!m_doc || m_pages.isEmpty())
        return;
    QPainter p(viewport());
    const QRect view = viewport()->rect();
    const int current = currentPage();
    bool currentDrawn = false;
    // Pages above the view are skipped, and the loop ends at the first page below it.
    for (int i = 0; i < m_pages.size(); ++i) {
        const QRect r = pageRect(i);
        if (r.bottom() < view.top())
            continue;
        if (r.top() > view.bottom())
            break;
        // White is filled first, so a page whose render fails still shows as a blank page.
        p.fillRect(r, Qt::white);
        const QImage img = pageImage(i, r.size());
        if (!img.isNull()) {
            p.drawImage(r.topLeft(), img);
            if (i == current)
                currentDrawn = true;
        }
        // Marks are stored in points, then scaled and grown by 1 px on each side. Light marks are
        // drawn before strong ones so the strong colour lies on top.
        if (i == m_markPage) {
            const qreal s = scale();
            p.setPen(Qt::NoPen);
            auto draw = [&](const QList<QRectF> &marks, const QColor &c) {
                p.setBrush(c);
                for (const QRectF &m : marks)
                    p.drawRect(QRectF(r.topLeft() + m.topLeft() * s, m.size() * s).adjusted(-1, -1, 1, 1));
            };
            draw(m_light, QColor(255, 230, 0, 70));
            draw(m_strong, QColor(255, 190, 0, 150));
        }
    }
    // pageDrawn fires once per current page, and only after its image came out non-null.
    if (currentDrawn && !m_drawnReported) {
        m_drawnReported = true;
        Q_EMIT pageDrawn(current);
    }
}

// Marks belong to one page only; page −1 shows none.
void PdfPageView::setMarks(int page, const QList<QRectF> &strong, const QList<QRectF> &light)
{
    m_markPage = page;
    m_strong = strong;
    m_light = light;
    viewport()->update();
}

void PdfPageView::clearMarks()
{
    setMarks(-1, {}, {});
}
