/*
 * Builds the line lists of new project and source files and writes them out. Every template starts
 * with headerBlock(), which names the file, chip and clock. The file-name helpers turn what the
 * user typed into .c and .h names and include guards, and writeNew() joins the lines with CR LF
 * and saves them in one step.
 */
#include "Templates.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace Templates {

QStringList headerBlock(const QString &name, const Values &v)
{
    return {QStringLiteral("/*"),
            QStringLiteral(" * ") + name + QLatin1Char('\t') + v.mcu + QStringLiteral("\tF_CPU = ") + v.clock + QStringLiteral(" Hz"),
            QStringLiteral(" * "),
            QStringLiteral(" * Created on: ") + v.date,
            QStringLiteral(" *     Author: ") + v.author,
            QStringLiteral("*/")};
}

QStringList newProjectMain(const Values &v, bool beginner)
{
    QStringList l = headerBlock(QStringLiteral("main.c"), v);
    // The lambda adds its line only in beginner mode. fromUtf8 is needed because the literals hold
    // non-ASCII letters.
    auto beginnerLine = [&](const char *text) {
        if (beginner)
            l << QString::fromUtf8(text);
    };
    beginnerLine("// dołączanie systemowych plików nagłówkowych");
    l << QStringLiteral("#include <avr/io.h>") << QStringLiteral("#include <util/delay.h>") << QString();
    beginnerLine("// miejsce na dołączanie własnych plików");
    l << QString();
    beginnerLine("// główna funkcja programu - main()");
    l << QStringLiteral("int main( void ) {") << QString();
    beginnerLine("// sekcja inicjalizacji peryferiów");
    l << QString();
    beginnerLine("// główna pętla programu");
    l << QStringLiteral("\twhile(1) {") << QString() << QStringLiteral("\t}") << QString() << QStringLiteral("}");
    return l;
}

QStringList newSource(const QString &fileName, const Values &v, bool mainTemplate, bool twinHeader)
{
    QStringList l = headerBlock(fileName, v);
    // The main() template returns early, so twinHeader has no effect on it.
    if (mainTemplate) {
        l << QStringLiteral("#include <avr/io.h>") << QStringLiteral("#include <util/delay.h>") << QString() << QString()
          << QStringLiteral("int main( void ) {") << QString() << QString() << QStringLiteral("\twhile(1) {") << QString()
          << QStringLiteral("\t}") << QString() << QStringLiteral("}");
        return l;
    }
    l << QStringLiteral("#include <avr/io.h>");
    if (twinHeader)
        l << QString() << QStringLiteral("#include \"") + twinHeaderName(fileName) + QLatin1Char('"');
    return l;
}

QStringList newHeader(const QString &name, const Values &v)
{
    const QString guard = guardFor(name);
    // The name is trimmed for the comment line; guardFor trims it again itself.
    return headerBlock(name.trimmed(), v) << QString() << QStringLiteral("#ifndef ") + guard << QStringLiteral("#define ") + guard
                                    << QString() << QString() << QString()
                                    << QStringLiteral("#endif  /* ") + guard + QStringLiteral(" */");
}

static QString withExtension(const QString &typed, const QString &ext)
{
    const QString t = typed.trimmed();
    const int dot = t.lastIndexOf(QLatin1Char('.'));
    // The comparison is case-sensitive: "uart" and " uart " give "uart.c", "uart.c" stays as it
    // is, and "uart.C" gives "uart.C.c".
    return dot >= 0 && t.mid(dot) == ext ? t : t + ext;
}

QString sourceFileName(const QString &typed)
{
    return withExtension(typed, QStringLiteral(".c"));
}

QString headerFileName(const QString &typed)
{
    return withExtension(typed, QStringLiteral(".h"));
}

QString twinHeaderName(const QString &sourceFileName)
{
    const int dot = sourceFileName.indexOf(QLatin1Char('.'));
    // The first dot is used, so "spi.drv.c" gives "spi.h".
    return (dot < 0 ? sourceFileName : sourceFileName.left(dot)) + QStringLiteral(".h");
}

QString guardFor(const QString &name)
{
    // The guard is a macro name, so a C identifier: "spi-drv" gives SPI_DRV_, and "74hc595.h",
    // which would start with a digit, gives H_74HC595_H_.
    QString guard = name.trimmed().toUpper() + QLatin1Char('_');
    // Upper-casing comes first, so a letter is kept only if it becomes A to Z. Any other
    // character, including a non-ASCII letter, becomes "_": "spi-drv.h" gives "SPI-DRV.H_", then
    // "SPI_DRV_H_".
    for (QChar &c : guard) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
        if (!ok)
            c = QLatin1Char('_');
    }
    // front() is safe because the appended "_" means the guard is never empty.
    if (guard.front().isDigit())
        guard.prepend(QLatin1String("H_"));
    return guard;
}

bool writeNew(const QString &path, const QStringList &lines, bool replace, QString *error)
{
    if (!replace && QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 exists already").arg(QDir::toNativeSeparators(path));
        return false;
    }
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += l.toUtf8() + "\r\n";
    QSaveFile f(path);
    // The size check catches a short write. Without commit, QSaveFile discards its temporary file,
    // so an existing file stays untouched on any failure.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(QDir::toNativeSeparators(path), f.errorString());
        return false;
    }
    return true;
}

} // namespace Templates
