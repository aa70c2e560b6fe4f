#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Reading the build's console: the size report and the first compiler message.
namespace BuildOutput {

// Replaces the first line that reads "device: unknown" (any case) with "Device: " + mcu.
// Returns the text unchanged when there is none.
QString RepairDeviceLine(const QString &console, const QString &mcu, bool *changed = nullptr);

struct SizeFigures {
    double bytes = 0;
    double percent = 0;
};
struct SizeReport {
    std::optional<SizeFigures> flash; // the last "Program:" line
    std::optional<SizeFigures> ram;   // the last "Data: ... Full)" line
    // Every report in order, for consoles that hold more than one.
    QList<SizeFigures> flashReports;
    QList<SizeFigures> ramReports;
};
SizeReport AnalyseSizeReport(const QStringList &lines);

// "#,###,##0.000 K" of bytes / 1000, and "##0.0 %".
QString kiloText(double bytes);
QString percentText(double percent);
// The bar's position: halves to the even neighbour (15.5 -> 16, 14.5 -> 14).
int barPosition(double percent);

struct FirstError {
    QString file;    // as the compiler wrote it
    QString kind;    // error, warning, note
    int line = -1;   // -1 when the message has no line number
    QString summary; // "ERROR --> main.c  --> Line:  12", or "ERROR "
};
// The first compiler message of a failed build; sourceFiles are the project's sources.
std::optional<FirstError> LocateFirstError(const QStringList &lines, const QStringList &sourceFiles);

} // namespace BuildOutput
