/*
 * A top-level viewer window built around PdfPageView. A bar with a page field, zoom controls and a
 * find field sits above a stacked area, which shows a wait label until a document is open. OpenAt
 * loads a file, turns to the requested page and marks the requested word wherever it stands there
 * as a whole word. find then walks the hits of a QPdfSearchModel over the same document, page by
 * page. Both share m_hitPage and m_hitIndex, so F3 goes on from the hit the reader is on; ShowPdf
 * replaces any open viewer with a fresh one and hands the file to the desktop when it cannot be
 * loaded.
 */
#include "PdfViewWindow.h"

#include "PdfPageView.h"
#include "TvFormSR.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPdfDocument>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>

namespace {

// Letters, digits and underscore count as part of a name, so PORTB inside PORTB7 is not a whole
// word.
bool wordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

QToolButton *barButton(QWidget *parent, const char *name, const QString &text, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    // The keys stay with the pages: a click on the bar does not take the focus from them.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The union of the rectangles; an empty list gives a null rectangle, which intersects nothing.
QRectF bounds(const QList<QRectF> &rects)
{
    QRectF r;
    for (const QRectF &x : rects)
        r |= x;
    return r;
}

// Where `word` stands on a page as a word of its own: the search also finds it inside longer
// names (TCCR1AX, PORTB7), and the context it reports around a hit is not reliable, so the
// page's text is read and each whole occurrence is measured.
QList<QRectF> wholeWordMarks(QPdfDocument &doc, int page, const QString &word)
{
    QList<QRectF> marks;
    const QString text = doc.getAllText(page).text();
    // Steps one character past each hit, so overlapping occurrences are all tested.
    for (qsizetype at = text.indexOf(word); at >= 0; at = text.indexOf(word, at + 1)) {
        const qsizetype end = at + word.size();
        // The characters before and after the hit must not be part of a name; the ends of the page
        // text count as boundaries.
        if ((at > 0 && wordChar(text.at(at - 1))) || (end < text.size() && wordChar(text.at(end))))
            continue;
        // Whole-word matches with no measurable area are dropped.
        const QRectF r = doc.getSelectionAtIndex(page, int(at), int(word.size())).boundingRectangle();
        if (!r.isEmpty())
            marks << r;
    }
    return marks;
}

} // namespace

// The document, search model, page view and wait label are children of the window, so
// WA_DeleteOnClose frees them all when the window closes.
TfrmPdfView::TfrmPdfView(QWidget *parent)
    : QWidget(parent, Qt::Window), m_doc(new QPdfDocument(this)), m_search(new QPdfSearchModel(this)),
      m_view(new PdfPageView(this)), m_wait(new QLabel(tr("wait please ..."), this))
{
    setObjectName(QStringLiteral("frmPdfView"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(635, 299);
    m_wait->setStyleSheet(QStringLiteral("color: white"));
    m_wait->setAlignment(Qt::AlignCenter);
    // The search model works on the same document the view shows, so a hit's page and rectangles
    // apply to the view directly.
    m_search->setDocument(m_doc);
    m_view->setObjectName(QStringLiteral("pdfPages"));

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pdfBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);

    QToolButton *prev = barButton(bar, "btnPrevPage", QStringLiteral("\u2039"), tr("Previous page (PageUp)"));
    m_pageField = new QLineEdit(bar);
    m_pageField->setObjectName(QStringLiteral("edPage"));
    m_pageField->setToolTip(tr("Page: type a number and press Enter"));
    m_pageField->setAlignment(Qt::AlignRight);
    m_pageField->setMaximumWidth(m_pageField->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 12);
    // Accepts 1 to 99999 as typed; jumpToTypedPage then checks the number against the document's
    // page count.
    m_pageField->setValidator(new QIntValidator(1, 99999, m_pageField));
    m_pageTotal = new QLabel(bar);
    m_pageTotal->setObjectName(QStringLiteral("lbPageCount"));
    QToolButton *next = barButton(bar, "btnNextPage", QStringLiteral("\u203A"), tr("Next page (PageDown)"));
    QToolButton *zoomOut = barButton(bar, "btnZoomOut", QStringLiteral("\u2212"), tr("Zoom out (Ctrl+Minus)"));
    m_zoomInfo = new QLabel(bar);
    m_zoomInfo->setObjectName(QStringLiteral("lbZoom"));
    m_zoomInfo->setMinimumWidth(m_zoomInfo->fontMetrics().horizontalAdvance(QStringLiteral("300 %")) + 4);
    m_zoomInfo->setAlignment(Qt::AlignCenter);
    QToolButton *zoomIn = barButton(bar, "btnZoomIn", QStringLiteral("+"), tr("Zoom in (Ctrl+Plus)"));
    QToolButton *fit = barButton(bar, "btnFitWidth", tr("Fit width"), tr("Fit the page to the window's width (Ctrl+0)"));
    m_searchField = new QLineEdit(bar);
    m_searchField->setObjectName(QStringLiteral("edFind"));
    m_searchField->setPlaceholderText(tr("Find (Ctrl+F)"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(90);
    QToolButton *findPrev = barButton(bar, "btnFindPrevious", QStringLiteral("\u25B2"), tr("Previous hit (Shift+F3)"));
    QToolButton *findNextButton = barButton(bar, "btnFindNext", QStringLiteral("\u25BC"), tr("Next hit (F3)"));
    m_searchInfo = new QLabel(bar);
    m_searchInfo->setObjectName(QStringLiteral("lbFind"));

    row->addWidget(prev);
    row->addWidget(m_pageField);
    row->addWidget(m_pageTotal);
    row->addWidget(next);
    row->addSpacing(8);
    row->addWidget(zoomOut);
    row->addWidget(m_zoomInfo);
    row->addWidget(zoomIn);
    row->addWidget(fit);
    row->addSpacing(8);
    row->addWidget(m_searchField, 1);
    row->addWidget(findPrev);
    row->addWidget(findNextButton);
    row->addWidget(m_searchInfo);

    // goToPage clamps, so Previous on the first page and Next on the last page do nothing.
    connect(prev, &QToolButton::clicked, this, [this] { m_view->goToPage(m_view->currentPage() - 1); });
    connect(next, &QToolButton::clicked, this, [this] { m_view->goToPage(m_view->currentPage() + 1); });
    connect(zoomOut, &QToolButton::clicked, m_view, &PdfPageView::zoomOut);
    connect(zoomIn, &QToolButton::clicked, m_view, &PdfPageView::zoomIn);
    connect(fit, &QToolButton::clicked, m_view, &PdfPageView::setFitWidth);
    connect(findPrev, &QToolButton::clicked, this, [this] { findPrevious(m_searchField->text()); });
    connect(findNextButton, &QToolButton::clicked, this, [this] { findNext(m_searchField->text()); });
    connect(m_view, &PdfPageView::currentPageChanged, this, &TfrmPdfView::showPageNumber);
    connect(m_view, &PdfPageView::zoomChanged, this, &TfrmPdfView::showZoom);
    // Relayed only once per OpenAt, although the view emits pageDrawn for each page it turns to.
    connect(m_view, &PdfPageView::pageDrawn, this, [this] {
        if (!m_pageDrawnSent) {
            m_pageDrawnSent = true;
            Q_EMIT pageDrawn();
        }
    });
    // The filters give Enter, Escape and F3 their own meaning inside the two fields.
    m_pageField->installEventFilter(this);
    m_searchField->installEventFilter(this);

    // Black around the pages until the first one is drawn, as the reader has always opened.
    auto *pages = new QWidget(this);
    pages->setAutoFillBackground(true);
    QPalette black = pages->palette();
    black.setColor(QPalette::Window, Qt::black);
    pages->setPalette(black);
    m_stack = new QStackedLayout(pages);
    m_stack->addWidget(m_wait);
    m_stack->addWidget(m_view);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(pages, 1);
    // Focus given to the window goes to the pages, so their keys work as soon as the window opens.
    setFocusProxy(m_view);

    m_formSR = new TTvFormSR(this);
}

TfrmPdfView::~TfrmPdfView() = default;

bool TfrmPdfView::OpenAt(const QString &path, int page, const QString &word)
{
    // Marks and the hit are reset before loading, so a failed load leaves none behind; on failure
    // the view is detached, the document is closed and false is returned.
    m_view->clearMarks();
    m_hitPage = m_hitIndex = -1;
    if (m_doc->load(path) != QPdfDocument::Error::None || m_doc->pageCount() < 1) {
        m_view->setDocument(nullptr);
        m_doc->close();
        return false;
    }
    setWindowTitle(QFileInfo(path).fileName());
    // Reset before setDocument, so the first page drawn from this file is reported again.
    m_pageDrawnSent = false;
    m_view->setDocument(m_doc);
    m_pageTotal->setText(QStringLiteral("/ %1").arg(m_doc->pageCount()));
    // A page out of range (0, or past the end) opens on the first page.
    const int index = (page >= 1 && page <= m_doc->pageCount()) ? page - 1 : 0;
    m_searchField->setText(word);
    // Emptied first: the same word in a reloaded document must be searched afresh.
    m_search->setSearchString(QString());
    m_search->setSearchString(word);
    if (!word.isEmpty()) {
        // Only the start page is examined here; if the word stands there as a whole word, every
        // such occurrence is marked strong.
        const QList<QRectF> marks = wholeWordMarks(*m_doc, index, word);
        if (!marks.isEmpty()) {
            m_hitPage = index;
            m_view->setMarks(index, marks);
            // F3 goes on from the marked word: its place among the page's hits.
            const QList<QPdfLink> hits = m_search->resultsOnPage(index);
            m_hitIndex = 0;
            for (int i = 0; i < hits.size(); ++i) {
                // The first hit whose bounds meet the first mark becomes the current hit; it stays
                // hit 0 when none does.
                if (bounds(hits[i].rectangles()).intersects(marks.first())) {
                    m_hitIndex = i;
                    break;
                }
            }
        }
    }
    m_view->goToPage(index);
    showPageNumber(m_view->currentPage());
    showZoom();
    m_searchInfo->clear();
    // Swaps the wait label for the pages.
    m_stack->setCurrentWidget(m_view);
    m_view->setFocus();
    return true;
}

int TfrmPdfView::currentPage() const
{
    // Counts from 1, where PdfPageView counts from 0.
    return m_view->currentPage() + 1;
}

int TfrmPdfView::pageCount() const
{
    return m_view->pageCount();
}

QList<QRectF> TfrmPdfView::highlights() const
{
    // Returns the strong marks only while the marked page is the current one, and an empty list
    // otherwise.
    return m_view->markedPage() == m_view->currentPage() ? m_view->strongMarks() : QList<QRectF>();
}

void TfrmPdfView::showPageNumber(int page)
{
    // Leaves alone a number the reader is still typing in the field.
    if (!m_pageField->hasFocus() || !m_pageField->isModified())
        m_pageField->setText(QString::number(page + 1));
}

void TfrmPdfView::showZoom()
{
    m_zoomInfo->setText(QStringLiteral("%1 %").arg(qRound(m_view->zoom() * 100)));
}

void TfrmPdfView::jumpToTypedPage()
{
    bool ok = false;
    const int n = m_pageField->text().trimmed().toInt(&ok);
    // Cleared first so that the showPageNumber call below rewrites the field.
    m_pageField->setModified(false);
    if (ok && n >= 1 && n <= m_view->pageCount())
        m_view->goToPage(n - 1);
    // A number past the end, or none: the field shows the page the reader is on again.
    showPageNumber(m_view->currentPage());
    m_view->setFocus();
}

bool TfrmPdfView::findNext(const QString &text)
{
    return find(text, true);
}

bool TfrmPdfView::findPrevious(const QString &text)
{
    return find(text, false);
}

bool TfrmPdfView::find(const QString &text, bool forward)
{
    // An empty text or an empty document clears the find status and fails. A changed text forgets
    // the old hit, so the search restarts from the page in view.
    const int n = m_view->pageCount();
    if (text.isEmpty() || n < 1) {
        m_searchInfo->clear();
        return false;
    }
    if (m_search->searchString() != text) {
        m_search->setSearchString(text);
        m_hitPage = m_hitIndex = -1;
    }
    // From the hit the reader is on while it is still on screen; otherwise from the page in view.
    const int current = m_view->currentPage();
    int startPage = current;
    // INT_MAX stands for the last hit of the page; it is clamped below.
    int startIndex = forward ? 0 : INT_MAX;
    if (m_hitPage == current && m_hitIndex >= 0)
        startIndex = forward ? m_hitIndex + 1 : m_hitIndex - 1;
    // Runs n + 1 steps: every page once, then the start page again for the hits the first step
    // skipped. Going backward from page 3 of 10, step 1 gives ((3 − 1) % 10 + 10) % 10 = 2.
    for (int step = 0; step <= n; ++step) {
        const int page = forward ? (startPage + step) % n : ((startPage - step) % n + n) % n;
        const QList<QPdfLink> hits = m_search->resultsOnPage(page);
        if (hits.isEmpty())
            continue;
        int index = -1;
        // On the start page, only hits at or after the start index (forward) or at or before it
        // (backward) count. A start index of −1 going back, or one past the last hit going
        // forward, skips the page.
        if (step == 0) {
            if (forward && startIndex < hits.size())
                index = startIndex;
            else if (!forward && startIndex >= 0)
                index = qMin(startIndex, int(hits.size()) - 1);
        } else if (step == n) {
            // Round the whole document back to the page it started on: its hits before the start.
            index = forward ? 0 : int(hits.size()) - 1;
            if ((forward && index >= startIndex) || (!forward && index <= startIndex))
                index = -1;
        } else {
            index = forward ? 0 : int(hits.size()) - 1;
        }
        if (index < 0)
            continue;
        // The found hit becomes the place where the next F3 starts.
        m_hitPage = page;
        m_hitIndex = index;
        QList<QRectF> others;
        for (int i = 0; i < hits.size(); ++i)
            if (i != index)
                others += hits[i].rectangles();
        // The hit is marked strong and the page's other hits light, and the view scrolls to it.
        m_view->setMarks(page, hits[index].rectangles(), others);
        m_view->showRect(page, bounds(hits[index].rectangles()));
        m_searchInfo->setText(tr("%1 of %2 on page %3").arg(index + 1).arg(hits.size()).arg(page + 1));
        return true;
    }
    // Nothing was found anywhere, so the hit and the marks are cleared.
    m_hitPage = m_hitIndex = -1;
    m_view->clearMarks();
    m_searchInfo->setText(tr("not found"));
    return false;
}

bool TfrmPdfView::eventFilter(QObject *watched, QEvent *event)
{
    // Only key presses in the two fields are handled here; everything else goes to QWidget's
    // filter.
    if (event->type() != QEvent::KeyPress || (watched != m_pageField && watched != m_searchField))
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    // Returning true keeps the key from reaching the field.
    if (watched == m_pageField) {
        if (enter) {
            jumpToTypedPage();
            return true;
        }
        // Escape drops the typed number and shows the current page again.
        if (key->key() == Qt::Key_Escape) {
            m_pageField->setModified(false);
            showPageNumber(m_view->currentPage());
            m_view->setFocus();
            return true;
        }
        // Other keys reach the field as usual.
        return false;
    }
    // Enter or F3 searches forward, and with Shift backward.
    if (enter || key->key() == Qt::Key_F3) {
        find(m_searchField->text(), !(key->modifiers() & Qt::ShiftModifier));
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        m_view->setFocus();
        return true;
    }
    return false;
}

void TfrmPdfView::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is masked out, so keypad Plus, Minus and 0 act like the main keys.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_F:
        if (ctrl) {
            m_searchField->setFocus(Qt::ShortcutFocusReason);
            m_searchField->selectAll();
            return;
        }
        break;
    case Qt::Key_F3:
        find(m_searchField->text(), !(mods & Qt::ShiftModifier));
        return;
    case Qt::Key_Plus:
    // Ctrl with either + or = zooms in.
    case Qt::Key_Equal:
        if (ctrl) {
            m_view->zoomIn();
            return;
        }
        break;
    case Qt::Key_Minus:
        if (ctrl) {
            m_view->zoomOut();
            return;
        }
        break;
    case Qt::Key_0:
        if (ctrl) {
            m_view->setFitWidth();
            return;
        }
        break;
    default:
        break;
    }
    // Other keys go on to QWidget.
    QWidget::keyPressEvent(event);
}

// The old viewer is deleted at once rather than left to WA_DeleteOnClose, after which the QPointer
// reads null; `viewer` is set again only on success. On a load failure the fresh window is
// deleted, the file is handed to the desktop's default handler, and null is returned.
TfrmPdfView *ShowPdf(QPointer<TfrmPdfView> &viewer, const QString &path, int page, const QString &word)
{
    // A second request starts over: the open viewer goes and a fresh one opens at the start page.
    if (viewer) {
        viewer->close();
        delete viewer.data();
    }
    auto *w = new TfrmPdfView;
    if (!w->OpenAt(path, page, word)) {
        delete w;
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
        return nullptr;
    }
    w->show();
    viewer = w;
    return w;
}
