#include "RegisterHelp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfSearchModel>
#include <QPdfSelection>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

namespace RegisterHelp {

namespace {

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll());
}

// Only plain header names below the avr folder: a header's text never picks a path elsewhere.
const QRegularExpression &headerInclude()
{
    static const QRegularExpression re(QStringLiteral("^\\s*#\\s*include\\s*<avr/([A-Za-z0-9_]+\\.h)>"));
    return re;
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

} // namespace

QString IoHeaderFor(const QString &includeDir, const QString &chip)
{
    const QString wanted = chip.trimmed().toLower();
    if (wanted.isEmpty() || includeDir.isEmpty())
        return QString();
    static const QRegularExpression macro(QStringLiteral("__AVR_([A-Za-z0-9_]+?)__"));
    const QStringList lines = readText(QDir(includeDir).filePath(QStringLiteral("avr/io.h"))).split(QLatin1Char('\n'));
    bool selected = false;
    for (const QString &line : lines) {
        const QString t = line.trimmed();
        if (t.startsWith(QLatin1String("#if")) || t.startsWith(QLatin1String("#elif"))) {
            selected = false;
            auto it = macro.globalMatch(t);
            while (it.hasNext())
                if (it.next().captured(1).toLower() == wanted)
                    selected = true;
            continue;
        }
        if (!selected)
            continue;
        const QRegularExpressionMatch m = headerInclude().match(line);
        if (m.hasMatch()) {
            const QString path = QDir(includeDir).filePath(QStringLiteral("avr/") + m.captured(1));
            return QFileInfo::exists(path) ? path : QString();
        }
    }
    return QString();
}

QStringList Names(const QString &includeDir, const QString &chip)
{
    const QString first = IoHeaderFor(includeDir, chip);
    if (first.isEmpty())
        return {};
    // Registers are memory or I/O locations; bits are small numbers defined beside them, some in
    // parentheses ("#define SREG_I (7)").
    static const QRegularExpression def(QStringLiteral(
        "^\\s*#\\s*define\\s+([A-Z][A-Z0-9_]*)\\s+(?:_SFR_(?:IO|MEM)(?:8|16)\\s*\\(|\\(?\\s*[0-7]\\s*\\)?\\s*(?:/\\*.*|//.*)?$)"));
    static const QRegularExpression directive(QStringLiteral("^\\s*#\\s*(if|ifdef|ifndef|elif|else|endif)\\b(.*)$"));
    // A block that only the C library's own build compiles names registers the chip may lack.
    static const QRegularExpression libraryOnly(
        QStringLiteral("^\\s*(?:defined\\s*\\(?\\s*__COMPILING_AVR_LIBC__\\s*\\)?|__COMPILING_AVR_LIBC__)\\s*(?:/\\*.*)?$"));
    QSet<QString> names;
    QSet<QString> seen;
    // avr/io.h adds avr/common.h after the chip's own header: the core registers every chip has
    // (SREG, SP, SPL, SPH) and the bits of SREG are defined only there.
    QStringList todo{first};
    const QString common = QDir(includeDir).filePath(QStringLiteral("avr/common.h"));
    if (QFileInfo::exists(common))
        todo << common;
    while (!todo.isEmpty()) {
        const QString path = todo.takeFirst();
        if (seen.contains(path))
            continue;
        seen.insert(path);
        int skipDepth = 0; // > 0 inside a block for the library's own build, counting nested #if
        for (const QString &line : readText(path).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch d = directive.match(line);
            if (d.hasMatch()) {
                const QString kind = d.captured(1);
                if (kind.startsWith(QLatin1String("if"))) {
                    if (skipDepth > 0)
                        ++skipDepth;
                    else if (kind != QLatin1String("ifndef") && libraryOnly.match(d.captured(2)).hasMatch())
                        skipDepth = 1;
                } else if (kind == QLatin1String("endif")) {
                    if (skipDepth > 0)
                        --skipDepth;
                } else if (skipDepth == 1) { // #else or #elif of the library's block
                    skipDepth = 0;
                }
                continue;
            }
            if (skipDepth > 0)
                continue;
            const QRegularExpressionMatch inc = headerInclude().match(line);
            if (inc.hasMatch() && inc.captured(1) != QLatin1String("io.h")) {
                const QString next = QDir(includeDir).filePath(QStringLiteral("avr/") + inc.captured(1));
                if (QFileInfo::exists(next))
                    todo << next;
                continue;
            }
            const QRegularExpressionMatch m = def.match(line);
            if (m.hasMatch())
                names.insert(m.captured(1));
        }
    }
    QStringList out(names.begin(), names.end());
    out.sort();
    return out;
}

bool DescribesOnLine(const QString &line, const QString &word)
{
    const QString t = line.simplified();
    if (word.isEmpty() || !t.contains(word))
        return false;
    // A heading: the name first, then a dash or colon and the register's long name.
    if (t.startsWith(word)) {
        const QString rest = t.mid(word.size());
        if (rest.isEmpty())
            return true;
        if (!isWordChar(rest.at(0))) {
            const QString after = rest.trimmed();
            if (after.isEmpty() || after.startsWith(QChar(0x2013)) || after.startsWith(QChar(0x2014))
                || after.startsWith(QLatin1Char('-')) || after.startsWith(QLatin1Char(':')))
                return true;
        }
    }
    // A register table row: only names, numbers and dashes, the word among them.
    const QStringList cells = t.split(QLatin1Char(' '));
    if (cells.size() < 2 || !cells.contains(word))
        return false;
    static const QRegularExpression cell(QStringLiteral("^(?:[A-Z0-9_]+|0x[0-9A-Fa-f]+|\\([A-Z0-9_x]+\\)|[-\\x{2013}\\x{2014}])$"));
    for (const QString &c : cells)
        if (!cell.match(c).hasMatch())
            return false;
    return true;
}

int FindPage(QPdfDocument &doc, const QString &word)
{
    if (word.isEmpty() || doc.pageCount() < 1)
        return 0;
    // The search model finds the pages that contain the text at all; only those are read line by
    // line, so a long datasheet is not turned into text page by page.
    QPdfSearchModel search;
    search.setDocument(&doc);
    search.setSearchString(word);
    for (int page = 0; page < doc.pageCount(); ++page) {
        if (search.resultsOnPage(page).isEmpty())
            continue;
        const QStringList lines = doc.getAllText(page).text().split(QRegularExpression(QStringLiteral("[\\r\\n]+")));
        for (const QString &line : lines)
            if (DescribesOnLine(line, word))
                return page + 1;
    }
    return 0;
}

QString CheckName(const QString &includeDir, const QString &chip, const QString &word)
{
    const QString name = word.trimmed();
    if (!name.isEmpty() && Names(includeDir, chip).contains(name))
        return QString();
    return QObject::tr("%1 is not a register or bit name of %2").arg(name, chip);
}

Answer Lookup(const QString &includeDir, const QString &chip, const QString &pdfPath, const QString &word,
              const QString &cacheFile)
{
    Answer a;
    const QString name = word.trimmed();
    a.status = CheckName(includeDir, chip, name);
    if (!a.status.isEmpty())
        return a;
    const QFileInfo pdf(pdfPath);
    const QString key = chip.toLower() + QLatin1Char('/') + name;
    const QString stamp = QString::number(pdf.size());
    QSettings cache(cacheFile, QSettings::IniFormat);
    const QStringList known = cache.value(key).toString().split(QLatin1Char('@'));
    if (known.size() == 2 && known.at(1) == stamp && known.at(0).toInt() > 0) {
        a.page = known.at(0).toInt();
        return a;
    }
    QPdfDocument doc;
    if (doc.load(pdfPath) != QPdfDocument::Error::None) {
        a.status = QObject::tr("The datasheet %1 cannot be opened").arg(pdf.fileName());
        return a;
    }
    a.page = FindPage(doc, name);
    if (a.page == 0) {
        a.status = QObject::tr("%1 is not described in the datasheet of %2").arg(name, chip);
        return a;
    }
    cache.setValue(key, QString::number(a.page) + QLatin1Char('@') + stamp);
    return a;
}

} // namespace RegisterHelp
