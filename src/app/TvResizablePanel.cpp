/*
 * Lets a frameless window be resized by dragging the edges of this panel, and draws optional grip
 * marks. Each mouse move hit-tests the point against the side and bottom bands, keeps the result
 * in m_flags and sets the matching cursor. A press turns those flags into a command, emits
 * sizingStarted and asks the window system to resize; when that is refused or not possible, the
 * press records the start point and the window's frame in the m_drag fields, and each move and the
 * release recompute the frame from the offset. Only this own drag emits sizingFinished, on
 * release. With auto size on, a filter on the parent keeps the panel matched to the parent's size.
 */
#include "TvResizablePanel.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace {
// The smallest window our own sizing leaves: room for the bands and a line of the list.
constexpr int MinWidth = 60;
constexpr int MinHeight = 40;
} // namespace

TTvBsNoneResize::TTvBsNoneResize(QWidget *parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("TvBsNoneResizePanel"));
    setAutoFillBackground(true);
    // The hit test runs on every move, not only while a button is held.
    setMouseTracking(true);
}

void TTvBsNoneResize::setMarginLR(int v) { m_marginLR = v; }
void TTvBsNoneResize::setMarginTB(int v) { m_marginTB = v; }
void TTvBsNoneResize::setSidesResizeHeight(int v) { m_sides = v; }
void TTvBsNoneResize::setBottomResizeHeight(int v) { m_bottom = v; }

void TTvBsNoneResize::setSizeGrip(bool on)
{
    // Each setter repaints only on a real change, so setting the same value again costs no
    // repaint.
    if (on != m_grip) {
        m_grip = on;
        update();
    }
}

void TTvBsNoneResize::setSizeGripSize(int size)
{
    // For example, 2 becomes 3 and 250 becomes 100.
    size = qBound(3, size, 100);
    if (size != m_gripSize) {
        m_gripSize = size;
        update();
    }
}

void TTvBsNoneResize::setSizeGripColor(const QColor &c)
{
    if (c != m_gripColour) {
        m_gripColour = c;
        update();
    }
}

void TTvBsNoneResize::setSizeGripBorderColor(const QColor &c)
{
    if (c != m_gripBorder) {
        m_gripBorder = c;
        update();
    }
}

void TTvBsNoneResize::setSizeGripR(bool on)
{
    if (on != m_gripR) {
        m_gripR = on;
        update();
    }
}

void TTvBsNoneResize::setSizeGripL(bool on)
{
    if (on != m_gripL) {
        m_gripL = on;
        update();
    }
}

void TTvBsNoneResize::setSizeGripT(bool on)
{
    if (on != m_gripT) {
        m_gripT = on;
        update();
    }
}

void TTvBsNoneResize::setAutoSize(bool on)
{
    m_autoSize = on;
    // Anchored to all four sides: the panel follows its parent's size from now on.
    if (QWidget *p = parentWidget()) {
        if (on)
            p->installEventFilter(this);
        else
            p->removeEventFilter(this);
    }
    if (on)
        applyAutoSize();
    update();
}

bool TTvBsNoneResize::eventFilter(QObject *watched, QEvent *event)
{
    if (m_autoSize && watched == parentWidget() && event->type() == QEvent::Resize)
        applyAutoSize();
    // The event is never consumed, so the parent still handles its own resize.
    return QFrame::eventFilter(watched, event);
}

void TTvBsNoneResize::applyAutoSize()
{
    QWidget *p = parentWidget();
    if (!p)
        return;
    // The left edge goes to 0 and the width and height match the parent; the top stays where it
    // is.
    QRect g = geometry();
    if (g.left() != 0)
        g.moveLeft(0);
    if (g.width() != p->width())
        g.setWidth(p->width());
    if (g.height() != p->height())
        g.setHeight(p->height());
    setGeometry(g);
}

bool TTvBsNoneResize::resizingAllowed() const
{
    const QWidget *form = window();
    // A panel that is itself the top-level window, or a maximised window, gives no resizing at
    // all.
    return form && form != this && !form->isMaximized();
}

bool TTvBsNoneResize::systemSizes() const
{
    // A popup bypasses the window manager on X11 (override-redirect) and on Wayland: asked to
    // size it, the manager does nothing, although Qt reports the request as sent. Only Windows
    // runs its own sizing loop for any top-level window.
    const QWidget *form = window();
    const Qt::WindowFlags flags = form->windowFlags();
    const bool unmanaged = form->windowType() == Qt::Popup || form->windowType() == Qt::ToolTip
                           || (flags & Qt::BypassWindowManagerHint) || (flags & Qt::X11BypassWindowManagerHint);
    return !unmanaged || QGuiApplication::platformName() == QLatin1String("windows");
}

int TTvBsNoneResize::hitTest(const QPoint &pos) const
{
    int flags = 0;
    // The side bands win over nothing else: a point in both the left band and the bottom band
    // gives Left | Bottom, which becomes a corner cursor and command.
    if (pos.x() < sideBand())
        flags |= Left;
    else if (pos.x() >= width() - sideBand())
        flags |= Right;
    if (pos.y() >= height() - bottomBand())
        flags |= Bottom;
    else if (pos.y() < bottomBand())
        flags |= Top;
    return flags;
}

int TTvBsNoneResize::sizeCommand(int flags)
{
    switch (flags) {
    case Left:
        return 0xF001;
    case Right:
        return 0xF002;
    case Top:
        return 0xF003;
    case Bottom:
        return 0xF006;
    case Left | Bottom:
        return 0xF007;
    case Right | Bottom:
        return 0xF008;
    default:
        return 0;
    }
}

void TTvBsNoneResize::setCursorFor(int flags)
{
    switch (flags) {
    case Left:
    case Right:
        setCursor(Qt::SizeHorCursor);
        break;
    case Bottom:
    case Top:
        setCursor(Qt::SizeVerCursor);
        break;
    case Left | Bottom:
        setCursor(Qt::SizeBDiagCursor);
        break;
    case Right | Bottom:
        setCursor(Qt::SizeFDiagCursor);
        break;
    default:
        unsetCursor();
        break;
    }
}

void TTvBsNoneResize::mouseMoveEvent(QMouseEvent *event)
{
    QFrame::mouseMoveEvent(event);
    // While its own drag runs, global coordinates are used, because moving the left or top edge
    // moves the panel under the cursor and would shift local positions.
    if (m_dragFlags) {
        dragTo(event->globalPosition().toPoint());
        return;
    }
    if (!resizingAllowed())
        return;
    m_flags = hitTest(event->position().toPoint());
    setCursorFor(m_flags);
}

void TTvBsNoneResize::mousePressEvent(QMouseEvent *event)
{
    QFrame::mousePressEvent(event);
    if (!resizingAllowed())
        return;
    // The flags from the last move are reused; a press with no move before it hit-tests the press
    // point instead.
    if (!m_flags)
        m_flags = hitTest(event->position().toPoint());
    const int command = sizeCommand(m_flags);
    // A point outside every band, or a top corner, starts nothing.
    if (!command) {
        unsetCursor();
        return;
    }
    Q_EMIT sizingStarted(command);
    Qt::Edges edges;
    if (m_flags & Left)
        edges |= Qt::LeftEdge;
    if (m_flags & Right)
        edges |= Qt::RightEdge;
    if (m_flags & Top)
        edges |= Qt::TopEdge;
    if (m_flags & Bottom)
        edges |= Qt::BottomEdge;
    QWindow *handle = window()->windowHandle();
    // When the window system takes over, the flags are cleared and no drag state is kept, so later
    // moves only hit-test again.
    if (handle && systemSizes() && handle->startSystemResize(edges)) {
        m_flags = 0;
        return;
    }
    m_dragFlags = m_flags;
    m_dragStart = event->globalPosition().toPoint();
    m_dragGeometry = window()->geometry();
}

void TTvBsNoneResize::mouseReleaseEvent(QMouseEvent *event)
{
    QFrame::mouseReleaseEvent(event);
    if (!m_dragFlags)
        return;
    dragTo(event->globalPosition().toPoint());
    m_dragFlags = 0;
    Q_EMIT sizingFinished();
}

void TTvBsNoneResize::dragTo(const QPoint &globalPos)
{
    // Each step starts from the frame saved at the press, not the last step, so rounding never
    // builds up.
    const QPoint d = globalPos - m_dragStart;
    QRect g = m_dragGeometry;
    // The window's own minimum counts too: a left edge dragged past it would otherwise push
    // the right edge along when the window refuses the width.
    const QSize least = window()->minimumSizeHint().expandedTo(window()->minimumSize()).expandedTo(QSize(MinWidth, MinHeight));
    if (m_dragFlags & Left)
        g.setLeft(qMin(g.left() + d.x(), g.right() + 1 - least.width()));
    if (m_dragFlags & Right)
        g.setRight(qMax(g.right() + d.x(), g.left() - 1 + least.width()));
    if (m_dragFlags & Top)
        g.setTop(qMin(g.top() + d.y(), g.bottom() + 1 - least.height()));
    if (m_dragFlags & Bottom)
        g.setBottom(qMax(g.bottom() + d.y(), g.top() - 1 + least.height()));
    if (g != window()->geometry())
        window()->setGeometry(g);
}

void TTvBsNoneResize::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    // During a drag the cursor may leave the panel; the drag state and cursor stay until the
    // release.
    if (m_dragFlags)
        return;
    m_flags = 0;
    unsetCursor();
}

void TTvBsNoneResize::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    // With no grip mark turned on, only the frame is painted.
    if (!m_grip && !m_gripR && !m_gripL && !m_gripT)
        return;
    QPainter p(this);
    const int w = width(), h = height(), s = m_gripSize;
    // The bars take the brush as the triangle left it, as the grip has always been drawn.
    p.setBrush(palette().brush(QPalette::Window));
    p.setPen(Qt::NoPen);
    if (m_grip) {
        QPainterPath triangle;
        // The triangle fills the bottom-right corner with two legs of the grip size: with w = 200,
        // h = 100, s = 20 its corners are (200,100), (180,100) and (200,80).
        triangle.moveTo(w, h);
        triangle.lineTo(w - s, h);
        triangle.lineTo(w, h - s);
        triangle.closeSubpath();
        p.setBrush(m_gripColour);
        p.setPen(QPen(m_gripBorder, 1));
        p.drawPath(triangle);
        p.setPen(Qt::NoPen);
    }
    if (m_gripR)
        p.drawRect(QRect(QPoint(w - s, h / 2 - s / 2), QPoint(w, h / 2 + s / 2)));
    if (m_gripL)
        p.drawRect(QRect(QPoint(0, h / 2 - s / 2), QPoint(s, h / 2 + s / 2)));
    if (m_gripT)
        p.drawRect(QRect(QPoint(w / 2 - s / 2, 0), QPoint(w / 2 + s / 2, s)));
}
