#include "CompletionPopup.h"

#include "TvFormSR.h"
#include "TvResizablePanel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// What a row shows of an entry: a whole megabyte of a macro call would only slow the list down.
constexpr int ShownLength = 200;
} // namespace

TfrmCodeComplete::TfrmCodeComplete(QWidget *parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmCodeComplete"));
    resize(287, 156);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    TvBsNoneResize1 = new TTvBsNoneResize(this);
    TvBsNoneResize1->setObjectName(QStringLiteral("TvBsNoneResize1"));
    TvBsNoneResize1->setSizeGripColor(Qt::red);
    TvBsNoneResize1->setSizeGripBorderColor(Qt::red);
    TvBsNoneResize1->setMarginLR(3);
    TvBsNoneResize1->setMarginTB(3);
    outer->addWidget(TvBsNoneResize1);

    // The edge bands stay uncovered, so the panel sees the presses that resize the popup.
    auto *bands = new QVBoxLayout(TvBsNoneResize1);
    bands->setContentsMargins(TvBsNoneResize1->sideBand(), TvBsNoneResize1->bottomBand(), TvBsNoneResize1->sideBand(),
                              TvBsNoneResize1->bottomBand());
    auto *white = new QWidget(TvBsNoneResize1);
    white->setAutoFillBackground(true);
    QPalette wp = white->palette();
    wp.setColor(QPalette::Window, Qt::white);
    white->setPalette(wp);
    bands->addWidget(white);
    auto *inner = new QVBoxLayout(white);
    inner->setContentsMargins(0, 0, 0, 0);

    CodeList = new QListWidget(white);
    CodeList->setObjectName(QStringLiteral("CodeList"));
    CodeList->setFrameShape(QFrame::NoFrame);
    CodeList->setUniformItemSizes(true);
    CodeList->setSelectionMode(QAbstractItemView::SingleSelection);
    CodeList->setTextElideMode(Qt::ElideRight);
    QPalette lp = CodeList->palette();
    lp.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xE8));
    lp.setColor(QPalette::Text, Qt::black);
    CodeList->setPalette(lp);
    CodeList->viewport()->setCursor(Qt::PointingHandCursor);
    CodeList->installEventFilter(this);
    inner->addWidget(CodeList);
    connect(CodeList, &QListWidget::itemDoubleClicked, this, [this] { Q_EMIT entryChosen(); });

    // Size and place are kept like every other window's; the place the popup is shown at is
    // the caret's, set after the store has restored it.
    TvFormSR1 = new TTvFormSR(this);
}

TfrmCodeComplete::~TfrmCodeComplete() = default;

void TfrmCodeComplete::setListFontSize(int pointSize)
{
    QFont f = CodeList->font();
    f.setPointSize(pointSize);
    CodeList->setFont(f);
}

void TfrmCodeComplete::fill(const QList<Completion::Entry> &entries)
{
    m_entries = entries;
    QStringList shown;
    shown.reserve(entries.size());
    for (const Completion::Entry &e : entries)
        shown << (e.text.size() > ShownLength ? e.text.left(ShownLength) + QChar(0x2026) : e.text);
    CodeList->setUpdatesEnabled(false);
    CodeList->clear();
    CodeList->addItems(shown);
    if (!shown.isEmpty())
        CodeList->setCurrentRow(0);
    CodeList->setUpdatesEnabled(true);
}

const Completion::Entry *TfrmCodeComplete::selectedEntry() const
{
    const int row = CodeList->currentRow();
    if (row < 0 || row >= m_entries.size() || !CodeList->currentItem() || !CodeList->currentItem()->isSelected())
        return nullptr;
    return &m_entries[row];
}

void TfrmCodeComplete::showAt(const QPoint &topLeft)
{
    m_anchor = topLeft;
    show();
    raise();
    CodeList->setFocus();
}

void TfrmCodeComplete::closePopup()
{
    m_closing = true;
    hide();
    m_closing = false;
}

void TfrmCodeComplete::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The store has just put back the kept size (and its place); the caret decides the place.
    // Kept on the screen, so a caret near an edge still shows the whole list.
    QPoint p = m_anchor;
    if (const QScreen *s = QGuiApplication::screenAt(m_anchor) ? QGuiApplication::screenAt(m_anchor) : QGuiApplication::primaryScreen()) {
        const QRect area = s->availableGeometry();
        p.setX(qBound(area.left(), p.x(), qMax(area.left(), area.right() - width() + 1)));
        p.setY(qBound(area.top(), p.y(), qMax(area.top(), area.bottom() - height() + 1)));
    }
    move(p);
}

void TfrmCodeComplete::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!m_closing)
        Q_EMIT deactivated();
}

void TfrmCodeComplete::keyPressEvent(QKeyEvent *event)
{
    // Escape anywhere in the popup closes it; its place is kept on the way.
    if (event->key() == Qt::Key_Escape) {
        Q_EMIT escapePressed();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool TfrmCodeComplete::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != CodeList || event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT entryChosen();
        return true;
    case Qt::Key_Escape:
        Q_EMIT escapePressed();
        return true;
    case Qt::Key_Backspace:
        Q_EMIT backspacePressed();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
        return false; // the list moves its selection
    default:
        break;
    }
    // Typing goes on in the editor; Ctrl and Alt combinations are no characters.
    if (!key->text().isEmpty() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        Q_EMIT characterTyped(key->text());
        return true;
    }
    return false;
}
