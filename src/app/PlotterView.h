#pragma once

#include "PlotLine.h"

#include <QColor>
#include <QTimer>
#include <QWidget>

#include <vector>

// The plotter: the values of a target's number lines drawn live, one line per column or name,
// over a time window that ends at the newest sample, with a legend. Samples go into a ring per
// series and the view repaints on a timer, so a target printing a thousand values a second costs
// one paint per frame, not one per value.
class PlotterView : public QWidget
{
    Q_OBJECT
public:
    // More series than this are not plotted (a target printing ever new names would fill memory).
    static constexpr int MaxSeries = 16;
    // Samples kept per series: a minute at a thousand a second.
    static constexpr int Capacity = 1 << 16;
    static constexpr int FrameMs = 33;

    explicit PlotterView(QWidget *parent = nullptr);

    // One sample line's values, received at `time` (milliseconds since the epoch).
    void addValues(const QList<PlotLine::Value> &values, qint64 time);
    void clear();
    // A paused plotter keeps its picture; samples still come in and show when it goes on.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void setWindowSeconds(int seconds);
    int windowSeconds() const { return m_windowMs / 1000; }
    void setDark(bool dark);

    QStringList seriesNames() const;
    // Samples kept of a series (0 for an unknown one); the newest value in *last.
    int samples(const QString &series, double *last = nullptr) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Series {
        QString name;
        QColor colour;
        std::vector<qint64> time;
        std::vector<double> value;
        int head = 0; // where the next sample goes
        int size = 0;
        void add(qint64 t, double v);
        qint64 timeAt(int back) const { return time[size_t((head - 1 - back + Capacity) % Capacity)]; }
        double valueAt(int back) const { return value[size_t((head - 1 - back + Capacity) % Capacity)]; }
    };
    Series *seriesFor(const QString &name);

    std::vector<Series> m_series;
    qint64 m_newest = 0;
    qint64 m_frozenAt = 0;
    int m_windowMs = 10000;
    bool m_paused = false;
    bool m_dirty = false;
    bool m_dark = false;
    QTimer m_frame;
};
