#pragma once

#include <QElapsedTimer>
#include <QVector>

#include <algorithm>
#include <functional>

// Timing helpers shared by the benchmarks that measure in milliseconds.
namespace Bench {

inline double msSince(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// The fastest of the rounds: the one least disturbed by the rest of the machine.
inline double best(int rounds, const std::function<double()> &run)
{
    double b = 1e12;
    for (int r = 0; r < rounds; ++r)
        b = qMin(b, run());
    return b;
}

inline double median(QVector<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace Bench
