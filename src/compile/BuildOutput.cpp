#include "BuildOutput.h"

#include <QLocale>

#include <cmath>

namespace BuildOutput {

QString RepairDeviceLine(const QString &console, const QString &mcu, bool *changed)
{
    QStringList lines = console.split(QLatin1Char('\n'));
    for (QString &l : lines) {
        QString bare = l;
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

static double number(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

// "Program:    1234 bytes (3.8% Full)": the byte count before `bytesWord`, the percentage after
// the next "(" (when `afterParen`) and before "%".
static SizeFigures figures(const QString &line, const QString &bytesWord, bool afterParen)
{
    SizeFigures f;
    QString rest = line.mid(line.indexOf(QLatin1Char(':')) + 1);
    const int b = rest.indexOf(bytesWord);
    if (b < 0)
        return f;
    f.bytes = number(rest.left(b));
    rest = rest.mid(b + bytesWord.size());
    if (afterParen) {
        const int open = rest.indexOf(QLatin1Char('('));
        if (open < 0)
            return f;
        rest = rest.mid(open + 1);
    }
    const int pct = rest.indexOf(QLatin1Char('%'));
    if (pct >= 0)
        f.percent = number(rest.left(pct));
    return f;
}

SizeReport AnalyseSizeReport(const QStringList &lines)
{
    SizeReport r;
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Program:"))) {
            r.flash = figures(line, QStringLiteral("bytes"), true);
            r.flashReports.append(*r.flash);
        }
        if (line.contains(QLatin1String("Data:")) && line.contains(QLatin1String("Full)"))) {
            r.ram = figures(line, QStringLiteral("bytes ("), false);
            r.ramReports.append(*r.ram);
        }
    }
    return r;
}

QString kiloText(double bytes)
{
    return QLocale::system().toString(bytes / 1000.0, 'f', 3).replace(QLocale::system().decimalPoint(), QStringLiteral("."))
           + QStringLiteral(" K");
}

QString percentText(double percent)
{
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

int barPosition(double percent)
{
    return int(std::nearbyint(percent));
}

std::optional<FirstError> LocateFirstError(const QStringList &input, const QStringList &sourceFiles)
{
    QStringList lines = input;
    QString sources = sourceFiles.join(QLatin1Char('\n'));
    sources.replace(QLatin1Char('\\'), QLatin1Char('/'));
    auto candidate = [&sources](const QString &l) {
        const int colon = l.indexOf(QLatin1Char(':'));
        const QString head = (colon < 0 ? l : l.left(colon)).trimmed();
        return (!head.isEmpty() && sources.contains(head)) || l.toUpper().contains(QLatin1String("ERROR"))
               || l.contains(QLatin1String("WARNING"));
    };
    while (!lines.isEmpty() && !candidate(lines.first()))
        lines.removeFirst();
    if (lines.isEmpty())
        return std::nullopt;
    {
        const QStringList f = lines.first().split(QLatin1Char(':'));
        bool ok = false;
        if (f.size() > 1)
            f[1].trimmed().toInt(&ok);
        if (!ok)
            lines.removeFirst(); // a heading ("In function ..."): the message follows
    }
    const QString rest = lines.join(QLatin1Char('\n')).toUpper();
    if (lines.isEmpty() || (!rest.contains(QLatin1String("ERROR")) && !rest.contains(QLatin1String("WARNING"))))
        return std::nullopt;
    const QStringList f = lines.first().split(QLatin1Char(':'));
    FirstError e;
    e.file = f.value(0).trimmed();
    bool ok = false;
    const int n = f.value(1).trimmed().toInt(&ok);
    e.line = ok && n >= 0 ? n : -1;
    e.kind = f.value(3).trimmed();
    const QString name = e.file.mid(e.file.lastIndexOf(QLatin1Char('/')) + 1);
    e.summary = e.line >= 0 ? e.kind.toUpper() + QStringLiteral(" --> ") + name + QStringLiteral("  --> Line:  ") + QString::number(e.line)
                            : QStringLiteral("ERROR ");
    return e;
}

} // namespace BuildOutput
