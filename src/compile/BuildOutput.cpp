/*
 * Turns a build's console text and figures into what the window shows: the console with its
 * unknown-device line named, the gauges' texts and bar position, and the first message to open.
 * Each function keeps no state.
 */
#include "BuildOutput.h"

#include <QLocale>

#include <cmath>

namespace BuildOutput {

QString RepairDeviceLine(const QString &console, const QString &mcu, bool *changed)
{
    QStringList lines = console.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        QString bare = l;
        // A CRLF line keeps its "\r" after the replacement, so the line ends stay as they were.
        const bool cr = bare.endsWith(QLatin1Char('\r'));
        if (cr)
            bare.chop(1);
        if (bare.toLower() == QLatin1String("device: unknown")) {
            l = QStringLiteral("Device: ") + mcu + (cr ? QStringLiteral("\r") : QString());
            if (changed)
                *changed = true;
            return lines.join(QLatin1Char('\n'));
        }
    }
    if (changed)
        *changed = false;
    return console;
}

QString kiloText(double bytes)
{
    // Formats with the system locale's digit grouping, then sets "." as the decimal point: 1234567
    // bytes in an English locale give "1,234.567 K".
    return QLocale::system().toString(bytes / 1000.0, 'f', 3).replace(QLocale::system().decimalPoint(), QStringLiteral("."))
           + QStringLiteral(" K");
}

QString percentText(double percent)
{
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

int barPosition(double percent)
{
    // Clamped before the conversion: a double beyond int's range has no int value at all.
    if (!(percent > 0)) // also NaN
        return 0;
    if (percent >= 100)
        return 100;
    return int(std::nearbyint(percent));
}

std::optional<FirstError> LocateFirstError(const QList<Diagnostic> &diagnostics)
{
    for (const Diagnostic &d : diagnostics) {
        // Only errors and warnings count, so the first diagnostic that is not a note wins.
        if (d.kind == Diagnostic::Kind::Note)
            continue;
        FirstError e;
        e.file = d.file;
        e.kind = kindName(d.kind);
        e.line = d.line;
        // With no "/" lastIndexOf gives -1, so mid(0) keeps the whole name.
        const QString name = e.file.mid(e.file.lastIndexOf(QLatin1Char('/')) + 1);
        e.summary = e.line >= 0 ? e.kind.toUpper() + QStringLiteral(" --> ") + name + QStringLiteral("  --> Line:  ") + QString::number(e.line)
                                : QStringLiteral("ERROR ");
        return e;
    }
    return std::nullopt;
}

} // namespace BuildOutput
