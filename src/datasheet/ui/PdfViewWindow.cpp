#include "PdfViewWindow.h"

#include "TvFormSR.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QPdfSearchModel>
#include <QPdfView>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

// QPdfView of this Qt draws no search results, so the marks are painted over the page here. In
// single-page, fit-to-width mode the page spans the viewport between the document margins.
class DatasheetPageView : public QPdfView
{
public:
    explicit DatasheetPageView(QWidget *parent) : QPdfView(parent)
    {
        // The view paints a blank sheet until its renderer thread delivers the page image; the
        // page counts as drawn at the first paint after that delivery. Without the renderer to
        // watch (another Qt), the first paint has to do.
        if (auto *renderer = findChild<QPdfPageRenderer *>()) {
            connect(renderer, &QPdfPageRenderer::pageRendered, this, [this](int page) {
                if (page == pageNavigator()->currentPage())
                    rendered = true;
            });
        } else {
            watchRenderer = false;
        }
    }

    QList<QRectF> marks;
    bool drawn = true;
    bool rendered = false;
    bool watchRenderer = true;
    std::function<void()> onFirstDraw;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPdfView::paintEvent(event);
        QPdfDocument *doc = document();
        if (!doc || doc->pageCount() < 1)
            return;
        const int page = pageNavigator()->currentPage();
        if (!marks.isEmpty()) {
            const QSizeF points = doc->pagePointSize(page);
            const QMargins m = documentMargins();
            const qreal width = viewport()->width() - m.left() - m.right();
            if (points.width() > 0 && width > 0) {
                const qreal scale = width / points.width();
                const QPointF origin(m.left() - horizontalScrollBar()->value(), m.top() - verticalScrollBar()->value());
                QPainter p(viewport());
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(255, 200, 0, 110));
                for (const QRectF &r : marks)
                    p.drawRect(QRectF(origin + r.topLeft() * scale, r.size() * scale).adjusted(-1, -1, 1, 1));
            }
        }
        if (!drawn && (rendered || !watchRenderer)) {
            drawn = true;
            if (onFirstDraw)
                onFirstDraw();
        }
    }
};

TfrmPdfView::TfrmPdfView(QWidget *parent)
    : QWidget(parent, Qt::Window), m_doc(new QPdfDocument(this)), m_view(new DatasheetPageView(this)),
      m_wait(new QLabel(tr("wait please ..."), this))
{
    setObjectName(QStringLiteral("frmPdfView"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(635, 299);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    m_wait->setStyleSheet(QStringLiteral("color: white"));
    m_wait->setAlignment(Qt::AlignCenter);

    m_view->setDocument(m_doc);
    m_view->setPageMode(QPdfView::PageMode::SinglePage);
    m_view->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    m_view->hide();
    m_view->onFirstDraw = [this] { Q_EMIT pageDrawn(); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_wait);
    layout->addWidget(m_view);

    m_formSR = new TTvFormSR(this);
}

TfrmPdfView::~TfrmPdfView() = default;

bool TfrmPdfView::OpenAt(const QString &path, int page, const QString &word)
{
    m_view->marks.clear();
    if (m_doc->load(path) != QPdfDocument::Error::None || m_doc->pageCount() < 1) {
        m_doc->close();
        return false;
    }
    setWindowTitle(QFileInfo(path).fileName());
    const int index = (page >= 1 && page <= m_doc->pageCount()) ? page - 1 : 0;
    if (!word.isEmpty()) {
        QPdfSearchModel search;
        search.setDocument(m_doc);
        search.setSearchString(word);
        // The search finds the text inside longer names too (TCCR1AX); only the word is marked.
        auto wordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
        for (const QPdfLink &hit : search.resultsOnPage(index)) {
            const QString before = hit.contextBefore();
            const QString after = hit.contextAfter();
            if ((!before.isEmpty() && wordChar(before.back())) || (!after.isEmpty() && wordChar(after.front())))
                continue;
            m_view->marks += hit.rectangles();
        }
    }
    m_view->pageNavigator()->jump(index, QPointF(), 0);
    m_view->drawn = false;
    m_view->rendered = false;
    m_wait->hide();
    m_view->show();
    m_view->viewport()->update();
    return true;
}

int TfrmPdfView::currentPage() const
{
    return m_view->pageNavigator()->currentPage() + 1;
}

QList<QRectF> TfrmPdfView::highlights() const
{
    return m_view->marks;
}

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
