#pragma once

#include "GccOutputParser.h"

#include <QList>
#include <QString>

#include <optional>

// What the window shows of a build's output: the repaired device line, the gauges' texts and
// the first message to open.
namespace BuildOutput {

// Replaces the first line that reads "device: unknown" (any case) with "Device: " + mcu.
// Returns the text unchanged when there is none.
QString RepairDeviceLine(const QString &console, const QString &mcu, bool *changed = nullptr);

// "#,###,##0.000 K" of bytes / 1000, and "##0.0 %".
QString kiloText(double bytes);
QString percentText(double percent);
// The bar's position, 0 to 100: halves to the even neighbour (15.5 -> 16, 14.5 -> 14); a
// percentage beyond the bar (an overfull chip, a figure no int holds, not a number) is clamped.
int barPosition(double percent);

struct FirstError {
    QString file;    // as the compiler wrote it
    QString kind;    // error, warning
    int line = -1;   // -1 when the message has no line number
    QString summary; // "ERROR --> main.c  --> Line:  12", or "ERROR "
};
// The first error or warning among a build's messages (notes of their own are skipped).
std::optional<FirstError> LocateFirstError(const QList<Diagnostic> &diagnostics);

} // namespace BuildOutput
