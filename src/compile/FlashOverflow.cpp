#include "FlashOverflow.h"

#include "Paths.h"
#include "RunCaptured.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <utility>

namespace FlashOverflow {

bool Reported(const QList<Diagnostic> &diagnostics)
{
    // binutils before 2.27 say only that the section will not fit (or, with its start address
    // given, that its end is not within the region); later ones also by how much.
    static const QRegularExpression text(
        QStringLiteral("will not fit in region [`']text'|is not within region [`']text'|region [`']text' overflowed by"));
    for (const Diagnostic &d : diagnostics)
        if (text.match(d.text).hasMatch())
            return true;
    return false;
}

std::optional<Figures> ParseMemoryUsage(const QString &output)
{
    static const QRegularExpression row(
        QStringLiteral("^\\s*text:\\s+(\\d+)\\s*(B|KB|MB|GB)\\s+(\\d+)\\s*(B|KB|MB|GB)\\b"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = row.match(output);
    if (!m.hasMatch())
        return std::nullopt;
    auto bytes = [](const QString &number, const QString &unit) -> std::optional<qint64> {
        bool ok = false;
        const qint64 n = number.toLongLong(&ok);
        const int shift = unit == QLatin1String("KB") ? 10 : unit == QLatin1String("MB") ? 20 : unit == QLatin1String("GB") ? 30 : 0;
        // Flash is counted in kilobytes; a figure past a gigabyte is no chip's.
        if (!ok || n > (qint64(1) << 30) >> shift)
            return std::nullopt;
        return n << shift;
    };
    const auto used = bytes(m.captured(1), m.captured(2));
    const auto capacity = bytes(m.captured(3), m.captured(4));
    if (!used || !capacity || *capacity <= 0)
        return std::nullopt;
    return Figures{*used, *capacity};
}

QString Text(const Figures &figures)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    const qint64 over = figures.used - figures.capacity;
    QString text = QStringLiteral("FLASH %1 of %2 bytes").arg(en.toString(figures.used), en.toString(figures.capacity));
    if (over > 0)
        text += QStringLiteral(": %1 bytes too many").arg(en.toString(over));
    return text;
}

const BuildCommand *LinkCommand(const QList<BuildCommand> &commands)
{
    for (const BuildCommand &c : commands) {
        if (c.parallel || c.tool != QLatin1String("avr-gcc"))
            continue;
        const int o = int(c.args.indexOf(QStringLiteral("-o")));
        if (o >= 0 && o + 1 < c.args.size() && c.args.at(o + 1).endsWith(QLatin1String(".elf")))
            return &c;
    }
    return nullptr;
}

std::optional<Figures> Measure(const BuildCommand &link, const QString &binDir, const QString &projectDir)
{
    QStringList args = link.args;
    const int o = int(args.indexOf(QStringLiteral("-o")));
    if (o < 0 || o + 1 >= args.size())
        return std::nullopt;
    // Never the build's own product: should this link succeed after all, its file is no image.
    const QString scratch = QDir(projectDir).filePath(QStringLiteral("Release/.flash-size.elf"));
    args[o + 1] = scratch;
    args << QStringLiteral("-Wl,--print-memory-usage");
    QString output;
    RunOptions options;
    options.workingDirectory = projectDir;
    RunCaptured(binDir + Paths::exeName(link.tool), args, [&output](const QString &chunk) {
        output += chunk;
        return false;
    }, options);
    QFile::remove(scratch);
    std::optional<Figures> f = ParseMemoryUsage(output);
    // ld counts the region from address 0; a program placed higher (a boot section) has only the
    // flash above its start address.
    static const QRegularExpression start(QStringLiteral("^-Wl,--section-start=\\.text=(0[xX][0-9A-Fa-f]+|\\d+)$"));
    for (const QString &a : std::as_const(link.args)) {
        const QRegularExpressionMatch m = start.match(a);
        bool ok = false;
        const qint64 at = m.hasMatch() ? m.captured(1).toLongLong(&ok, 0) : 0;
        if (f && ok && at > 0 && at < f->capacity && at <= f->used) {
            f->used -= at;
            f->capacity -= at;
        }
    }
    return f;
}

} // namespace FlashOverflow
