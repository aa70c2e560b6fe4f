/*
 * Draws live number series as polylines over a time window that ends at the newest sample, or at
 * the moment of pausing. addValues puts each value into its series' ring, which seriesFor finds or
 * creates, and only marks the view dirty. The frame timer turns that flag into at most one repaint
 * per FrameMs while not paused. paintEvent reads the rings newest first through timeAt and
 * valueAt, fits the value range of the window, then draws the grid, labels, lines and legend.
 * clear, setPaused, setWindowSeconds and setDark repaint at once, without waiting for the timer.
 */
#include "PlotterView.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace {
// Colours that stay apart on a light and a dark ground, in the order series appear.
const QColor Palette[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c), QColor(0xd6, 0x27, 0x28),
                          QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
                          QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf)};

// Six significant digits, with exponent form for large or tiny values: 1234567.0 gives
// "1.23457e+06".
QString shortNumber(double v)
{
    return QString::number(v, 'g', 6);
}
} // namespace

void PlotterView::Series::add(qint64 t, double v)
{
    // Once the ring is full this overwrites the oldest sample; head then names the next slot, so
    // the newest sample is always at head - 1. With Capacity 65536 and head 65535, the sample goes
    // into slot 65535 and head wraps to 0.
    time[size_t(head)] = t;
    value[size_t(head)] = v;
    head = (head + 1) % Capacity;
    // size counts the samples that timeAt and valueAt may read, and it stops at Capacity.
    if (size < Capacity)
        ++size;
}

PlotterView::PlotterView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PlotterView"));
    setMinimumSize(200, 120);
    // paintEvent fills its whole rectangle first, so Qt need not clear the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_frame.setInterval(FrameMs);
    connect(&m_frame, &QTimer::timeout, this, [this] {
        // Samples only set m_dirty, so a burst of them costs one update per frame; while paused
        // the picture stays as it is.
        if (m_dirty && !m_paused) {
            m_dirty = false;
            update();
        }
    });
    m_frame.start();
}

PlotterView::Series *PlotterView::seriesFor(const QString &name)
{
    for (Series &s : m_series) {
        if (s.name == name)
            return &s;
    }
    // A new name past MaxSeries gets no series, and addValues drops its values.
    if (int(m_series.size()) >= MaxSeries)
        return nullptr;
    Series s;
    s.name = name;
    // Colours go by creation order and repeat after the ten in Palette, so the eleventh series
    // shares the first one's colour.
    s.colour = Palette[m_series.size() % (sizeof Palette / sizeof Palette[0])];
    // Both rings are sized to Capacity up front, so add never grows them.
    s.time.resize(Capacity);
    s.value.resize(Capacity);
    m_series.push_back(std::move(s));
    // The pointer points into m_series, and a later push_back may move the series, so callers use
    // it before asking for another name.
    return &m_series.back();
}

void PlotterView::addValues(const QList<PlotLine::Value> &values, qint64 time)
{
    // Times never run backwards on screen, even when the clock is set back.
    time = qMax(time, m_newest);
    // Every value of one line gets the same time, which keeps the series aligned; values whose
    // name seriesFor refuses are skipped.
    for (const PlotLine::Value &v : values) {
        if (Series *s = seriesFor(v.series))
            s->add(time, v.value);
    }
    // An empty line neither advances m_newest nor asks for a repaint.
    if (!values.isEmpty()) {
        m_newest = time;
        m_dirty = true;
    }
}

void PlotterView::clear()
{
    m_series.clear();
    m_newest = 0;
    m_frozenAt = 0;
    update();
}

void PlotterView::setPaused(bool paused)
{
    m_paused = paused;
    // Records the window's end at the moment of the call; while paused, paintEvent draws only up
    // to m_frozenAt, and on resume the window ends at m_newest again.
    m_frozenAt = m_newest;
    update();
}

void PlotterView::setWindowSeconds(int seconds)
{
    // Clamps to one second up to one hour: 0 gives 1000 ms and 7200 gives 3600000 ms.
    m_windowMs = qBound(1, seconds, 3600) * 1000;
    update();
}

void PlotterView::setDark(bool dark)
{
    m_dark = dark;
    update();
}

QStringList PlotterView::seriesNames() const
{
    QStringList names;
    for (const Series &s : m_series)
        names << s.name;
    return names;
}

int PlotterView::samples(const QString &series, double *last) const
{
    for (const Series &s : m_series) {
        if (s.name != series)
            continue;
        // valueAt(0) is the newest sample; *last is left untouched for an empty series.
        if (last && s.size > 0)
            *last = s.valueAt(0);
        return s.size;
    }
    return 0;
}

void PlotterView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor ground = m_dark ? QColor(0x20, 0x22, 0x26) : Qt::white;
    const QColor ink = m_dark ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x30, 0x30, 0x30);
    const QColor grid = m_dark ? QColor(0x3a, 0x3d, 0x44) : QColor(0xe4, 0xe4, 0xe4);
    p.fillRect(rect(), ground);
    const QFontMetrics fm(font());
    const qint64 end = m_paused ? m_frozenAt : m_newest;
    const qint64 start = end - m_windowMs;

    // The value range of what is in the window.
    double lo = std::numeric_limits<double>::max(), hi = std::numeric_limits<double>::lowest();
    for (const Series &s : m_series) {
        // Rings are walked newest first. Samples after a paused end are skipped, and because times
        // never decrease, the first sample older than start ends the walk.
        for (int i = 0; i < s.size; ++i) {
            const qint64 t = s.timeAt(i);
            if (t > end)
                continue;
            if (t < start)
                break;
            lo = qMin(lo, s.valueAt(i));
            hi = qMax(hi, s.valueAt(i));
        }
    }
    // lo <= hi only when some sample fell inside the window.
    const bool any = lo <= hi;
    // With no sample the range is a fixed 0..1. A flat run, such as every value 5, widens to 4..6
    // so the scale never divides by a near-zero span. Otherwise 5% padding turns 0..100 into
    // -5..105.
    if (!any) {
        lo = 0;
        hi = 1;
    } else if (hi - lo < 1e-9 * qMax(1.0, std::abs(hi))) {
        lo -= 1;
        hi += 1;
    } else {
        const double pad = (hi - lo) * 0.05;
        lo -= pad;
        hi += pad;
    }

    // The margin fits every label drawn: a value between the ends can be the widest
    // ("-6172.59" between -12345.7 and 0.5).
    constexpr int Ticks = 4;
    // Ticks fall at quarter steps: with lo -5 and hi 105 the labels read -5, 22.5, 50, 77.5 and
    // 105.
    auto tick = [&](int i) { return lo + (hi - lo) * i / Ticks; };
    int labelW = 0;
    for (int i = 0; i <= Ticks; ++i)
        labelW = qMax(labelW, fm.horizontalAdvance(shortNumber(tick(i))));
    labelW += 8;
    const QRect plot = rect().adjusted(labelW, fm.height() / 2 + 2, -8, -fm.height() - 6);
    // A widget too small for a plot keeps only the filled background.
    if (plot.width() < 10 || plot.height() < 10)
        return;
    // Maps lo to the plot's bottom edge and hi to its top; after the range step above, hi - lo is
    // never zero.
    auto yOf = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    // Grid with its values on the left and the seconds below.
    p.setPen(grid);
    for (int i = 0; i <= Ticks; ++i) {
        const double v = tick(i);
        const int y = int(yOf(v));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(ink);
        p.drawText(QRect(0, y - fm.height() / 2, labelW - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter, shortNumber(v));
        p.setPen(grid);
    }
    p.setPen(ink);
    p.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), fm.height() + 4), Qt::AlignLeft | Qt::AlignVCenter,
               tr("-%1 s").arg(m_windowMs / 1000));
    p.drawText(QRect(plot.left(), plot.bottom() + 2, plot.width(), fm.height() + 4), Qt::AlignRight | Qt::AlignVCenter,
               m_paused ? tr("paused") : tr("now"));

    // Each series as one polyline: a pixel column holding many samples draws their lowest and
    // highest, so a dense window costs the plot's width, not its samples.
    p.setRenderHint(QPainter::Antialiasing, false);
    // With a 10 s window on a 500 px plot, each pixel column spans 20 ms.
    const double msPerPixel = double(m_windowMs) / plot.width();
    for (const Series &s : m_series) {
        QPolygonF line;
        // INT_MIN marks that no column has started yet, so the first flush adds nothing.
        int column = std::numeric_limits<int>::min();
        double cmin = 0, cmax = 0, cfirst = 0, clast = 0;
        auto flush = [&] {
            if (column == std::numeric_limits<int>::min())
                return;
            const double x = plot.left() + column;
            line << QPointF(x, yOf(cfirst));
            // Inside one column the line runs from the first value to the extreme nearer it, then
            // to the other extreme, then to the last value. The column 3, 1, 7, 5 rises overall,
            // so it draws 3, 1, 7, 5 and its stroke covers every value.
            if (cmin != cmax) {
                line << QPointF(x, yOf(cfirst <= clast ? cmin : cmax)) << QPointF(x, yOf(cfirst <= clast ? cmax : cmin));
            }
            line << QPointF(x, yOf(clast));
        };
        // Oldest first: walk back to the window's start, then forward.
        int from = 0;
        // Counts the samples at or after start, newest first; i = from - 1 is then the oldest
        // sample in the window, and the loop below walks forward to the newest.
        while (from < s.size && s.timeAt(from) >= start)
            ++from;
        for (int i = from - 1; i >= 0; --i) {
            const qint64 t = s.timeAt(i);
            if (t > end)
                break;
            // A sample 5000 ms after start, at 20 ms per pixel, lands in column 250; a sample
            // exactly at end lands one column past the last pixel.
            const int c = int((t - start) / msPerPixel);
            const double v = s.valueAt(i);
            if (c != column) {
                flush();
                column = c;
                cmin = cmax = cfirst = clast = v;
            } else {
                cmin = qMin(cmin, v);
                cmax = qMax(cmax, v);
                clast = v;
            }
        }
        flush();
        p.setPen(QPen(s.colour, 1.5));
        // The clip reaches one pixel past the right edge, so a sample at end, whose column equals
        // the plot's width, still shows.
        p.setClipRect(plot.adjusted(0, -1, 1, 1));
        // A polyline with a single point would not show, so a lone sample is drawn as a point.
        if (line.size() == 1)
            p.drawPoint(line.first());
        else
            p.drawPolyline(line);
        p.setClipping(false);
    }
    p.setPen(grid);
    p.drawRect(plot);

    // The legend: each series with its colour and newest value.
    int x = plot.left() + 8;
    const int y = plot.top() + 6;
    for (const Series &s : m_series) {
        const QString text = s.name + QStringLiteral(": ") + (s.size ? shortNumber(s.valueAt(0)) : QString());
        const int w = fm.horizontalAdvance(text) + 22;
        // The legend stops at the first entry that would pass the plot's right edge, so later
        // series go unlisted.
        if (x + w > plot.right())
            break;
        p.fillRect(QRect(x, y, w, fm.height() + 4), m_dark ? QColor(0x20, 0x22, 0x26, 220) : QColor(255, 255, 255, 220));
        p.fillRect(QRect(x + 4, y + fm.height() / 2 - 1, 12, 4), s.colour);
        p.setPen(ink);
        p.drawText(QRect(x + 20, y, w - 20, fm.height() + 4), Qt::AlignLeft | Qt::AlignVCenter, text);
        x += w + 6;
    }
    // The hint appears only while no series exists.
    if (!any && m_series.empty()) {
        p.setPen(ink);
        p.drawText(plot, Qt::AlignCenter,
                   tr("Lines of numbers from the target plot here: \"12 7.5\", \"12,7.5\" or \"temp:21.5 rpm:900\""));
    }
}
