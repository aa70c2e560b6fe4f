#pragma once

#include <QColor>
#include <QFrame>
#include <QPoint>
#include <QRect>

// A panel that lets the user resize a window without a frame (a popup) by dragging the panel's
// edges, with optional grip marks. Placed as the window's client-filling child, a press in one
// of its edge bands starts the window system's own sizing of the window; where the window
// system offers none (no window manager, offscreen, a popup the window manager does not
// manage), the panel resizes the window itself while the button is held.
class TTvBsNoneResize : public QFrame
{
    Q_OBJECT
public:
    // The border flags of the hit state.
    enum Border { Left = 1, Right = 2, Bottom = 4, Top = 8 };

    explicit TTvBsNoneResize(QWidget *parent = nullptr);

    int MarginLR() const { return m_marginLR; }
    void setMarginLR(int v);
    int MarginTB() const { return m_marginTB; }
    void setMarginTB(int v);
    int SidesResizeHeight() const { return m_sides; }
    void setSidesResizeHeight(int v);
    int BottomResizeHeight() const { return m_bottom; }
    void setBottomResizeHeight(int v);

    bool SizeGrip() const { return m_grip; }
    void setSizeGrip(bool on);
    int SizeGripSize() const { return m_gripSize; }
    void setSizeGripSize(int size); // clamped to 3 .. 100
    QColor SizeGripColor() const { return m_gripColour; }
    void setSizeGripColor(const QColor &c);
    QColor SizeGripBorderColor() const { return m_gripBorder; }
    void setSizeGripBorderColor(const QColor &c);
    bool SizeGripR() const { return m_gripR; }
    void setSizeGripR(bool on);
    bool SizeGripL() const { return m_gripL; }
    void setSizeGripL(bool on);
    bool SizeGripT() const { return m_gripT; }
    void setSizeGripT(bool on);

    bool AutoSize() const { return m_autoSize; }
    void setAutoSize(bool on);
    int AutoSizeStartingAtTop() const { return m_autoSizeTop; }
    void setAutoSizeStartingAtTop(int v) { m_autoSizeTop = v; }

    // The widths of the sizing bands in force: the larger of the band and its minimum.
    int sideBand() const { return qMax(m_sides, m_marginLR); }
    int bottomBand() const { return qMax(m_bottom, m_marginTB); }

    // The border flags for a point of the panel, as the hit test sets them.
    int hitTest(const QPoint &pos) const;
    int hitState() const { return m_flags; }
    // The sizing command a set of flags asks for (0xF001 left ... 0xF008 right with bottom),
    // 0 for a combination that does not resize (a top corner, no flag).
    static int sizeCommand(int flags);
    // Never without a window of its own to resize, nor over a maximised one.
    bool resizingAllowed() const;
    // Whether the window system sizes the window when asked (a managed window, or any window on
    // Windows); otherwise the panel sizes it itself while the button is held.
    bool systemSizes() const;

Q_SIGNALS:
    // A sizing started (the command above) and ended, so the owner can keep the new size.
    void sizingStarted(int command);
    void sizingFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setCursorFor(int flags);
    void applyAutoSize();
    void dragTo(const QPoint &globalPos);

    int m_marginLR = 3;
    int m_marginTB = 3;
    int m_sides = 0;
    int m_bottom = 0;
    bool m_grip = true;
    int m_gripSize = 20;
    QColor m_gripColour = QColor(128, 128, 255);
    QColor m_gripBorder = QColor(Qt::blue);
    bool m_gripR = false, m_gripL = false, m_gripT = false;
    bool m_autoSize = false;
    int m_autoSizeTop = 0;

    int m_flags = 0;
    // Our own sizing, while the button is held: the edges moved, where the press was and the
    // window's frame then.
    int m_dragFlags = 0;
    QPoint m_dragStart;
    QRect m_dragGeometry;
};
