#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// One line of a target's output read as plotter values: numbers separated by spaces, commas or
// tabs, each optionally named ("temp:21.5"). A line that holds anything else is text, not a
// sample, so a banner or a message between the numbers does not plot as a spike.
namespace PlotLine {

// At most this many values per line: a longer line is text (a dump, not a sample).
constexpr int MaxValues = 32;

struct Value {
    QString series; // the name, or the column number from 1 for an unnamed value
    double value = 0;
};

// The values of the line, in order; empty when the line is not a plotter line. A series is
// named once per line: a second "a:" on the same line makes it text.
QList<Value> parse(QStringView line);

} // namespace PlotLine
