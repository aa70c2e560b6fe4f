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

#include <utility>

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

QHash<QString, Symbol> Symbols(const QString &includeDir, const QString &chip)
{
    QHash<QString, Symbol> symbols;
    const QString first = IoHeaderFor(includeDir, chip);
    if (first.isEmpty())
        return symbols;
    // Registers are memory or I/O locations; bits are small numbers defined beside them, some in
    // parentheses ("#define SREG_I (7)").
    static const QRegularExpression reg(QStringLiteral(
        "^\\s*#\\s*define\\s+([A-Z][A-Z0-9_]*)\\s+_SFR_(?:IO|MEM)(?:8|16)\\s*\\("));
    static const QRegularExpression bit(QStringLiteral(
        "^\\s*#\\s*define\\s+([A-Z][A-Z0-9_]*)\\s+\\(?\\s*([0-7])\\s*\\)?\\s*(?:/\\*.*|//.*)?$"));
    // One name standing for another, as avr/portpins.h pairs the two names of a port bit.
    static const QRegularExpression alias(QStringLiteral(
        "^\\s*#\\s*define\\s+([A-Z][A-Z0-9_]*)\\s+([A-Z][A-Z0-9_]*)\\s*(?:/\\*.*|//.*)?$"));
    // The older headers list a register's bits under a comment that names it: "/* PORTB */".
    static const QRegularExpression ownerComment(QStringLiteral("^\\s*/\\*\\s*([A-Z][A-Z0-9_]*)\\s*\\*/\\s*$"));
    static const QRegularExpression directive(QStringLiteral("^\\s*#\\s*(if|ifdef|ifndef|elif|else|endif)\\b(.*)$"));
    // A block that only the C library's own build compiles names registers the chip may lack.
    static const QRegularExpression libraryOnly(
        QStringLiteral("^\\s*(?:defined\\s*\\(?\\s*__COMPILING_AVR_LIBC__\\s*\\)?|__COMPILING_AVR_LIBC__)\\s*(?:/\\*.*)?$"));
    QSet<QString> seen;
    QList<QPair<QString, QString>> aliases;
    // avr/io.h adds avr/portpins.h and avr/common.h after the chip's own header: the second names
    // of the port bits, and the core registers every chip has (SREG, SP, SPL, SPH) with the bits of
    // SREG, are defined only there.
    QStringList todo{first};
    for (const char *more : {"avr/portpins.h", "avr/common.h"}) {
        const QString path = QDir(includeDir).filePath(QLatin1String(more));
        if (QFileInfo::exists(path))
            todo << path;
    }
    while (!todo.isEmpty()) {
        const QString path = todo.takeFirst();
        if (seen.contains(path))
            continue;
        seen.insert(path);
        int skipDepth = 0; // > 0 inside a block for the library's own build, counting nested #if
        QString owner;     // the register the bits that follow belong to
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
            if (const QRegularExpressionMatch c = ownerComment.match(line); c.hasMatch()) {
                owner = c.captured(1);
                continue;
            }
            if (const QRegularExpressionMatch m = reg.match(line); m.hasMatch()) {
                owner = m.captured(1);
                symbols.insert(owner, Symbol{});
                continue;
            }
            if (const QRegularExpressionMatch m = bit.match(line); m.hasMatch()) {
                Symbol s;
                s.kind = Symbol::Bit;
                s.owner = owner;
                s.bit = m.captured(2).toInt();
                if (!symbols.contains(m.captured(1)))
                    symbols.insert(m.captured(1), s);
                continue;
            }
            if (const QRegularExpressionMatch m = alias.match(line); m.hasMatch() && m.captured(1) != m.captured(2))
                aliases.append({m.captured(1), m.captured(2)});
        }
    }
    // A bit listed under a comment that names no register of the chip has no known register.
    for (auto it = symbols.begin(); it != symbols.end(); ++it) {
        if (it->kind == Symbol::Bit && !it->owner.isEmpty()) {
            const auto o = symbols.constFind(it->owner);
            if (o == symbols.constEnd() || o->kind != Symbol::Register)
                it->owner.clear();
        }
    }
    // The second names, whatever order the headers came in; a chain resolves over the rounds.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto &[name, target] : std::as_const(aliases)) {
            if (symbols.contains(name) || !symbols.contains(target))
                continue;
            Symbol s = symbols.value(target);
            s.aliasOf = target;
            symbols.insert(name, s);
            Symbol &t = symbols[target];
            if (t.aliasOf.isEmpty())
                t.aliasOf = name;
            grew = true;
        }
    }
    return symbols;
}

QStringList Names(const QString &includeDir, const QString &chip)
{
    const QHash<QString, Symbol> symbols = Symbols(includeDir, chip);
    QStringList out(symbols.keyBegin(), symbols.keyEnd());
    out.sort();
    return out;
}

QString Describe(const QString &name, const Symbol &symbol)
{
    if (symbol.kind == Symbol::Register)
        return QString();
    QString text = symbol.owner.isEmpty() ? QObject::tr("%1 is bit number %2").arg(name).arg(symbol.bit)
                                          : QObject::tr("%1 is bit %2 of %3").arg(name).arg(symbol.bit).arg(symbol.owner);
    if (!symbol.aliasOf.isEmpty())
        text += QStringLiteral(" (%1)").arg(symbol.aliasOf);
    return text;
}

namespace {

bool isDash(QChar c)
{
    return c == QChar(0x2013) || c == QChar(0x2014) || c == QLatin1Char('-');
}

// "14.4.2 " before a heading.
const QRegularExpression &sectionNumber()
{
    static const QRegularExpression re(QStringLiteral("^\\d+(?:\\.\\d+)*\\.?\\s+"));
    return re;
}

// The long name in front of "– PORTB" reads as a title: capitalised words (a few small joining
// words aside) that name a register, no sentence around it.
bool isRegisterTitle(const QString &text)
{
    static const QSet<QString> joining{QStringLiteral("and"), QStringLiteral("of"), QStringLiteral("for"),
                                       QStringLiteral("the"), QStringLiteral("to"), QStringLiteral("in"),
                                       QStringLiteral("with"), QStringLiteral("or"), QStringLiteral("and/or")};
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 12 || !text.contains(QLatin1String("Register")))
        return false;
    for (const QString &w : words) {
        if (joining.contains(w))
            continue;
        const QChar c = w.at(0);
        if (!(c.isUpper() || c.isDigit() || c == QLatin1Char('(')))
            return false;
        if (w.endsWith(QLatin1Char('.')) || w.endsWith(QLatin1Char(',')) || w.endsWith(QLatin1Char(';')))
            return false;
    }
    return true;
}

} // namespace

LineKind Classify(const QString &line, const QString &word)
{
    QString t = line.simplified();
    if (word.isEmpty() || !t.contains(word))
        return LineKind::None;
    // A line of the table of contents ("14.4.2 PORTB – The Port B Data Register ..... 100") only
    // points at the description.
    static const QRegularExpression contents(QStringLiteral("(?:\\.\\s?){4,}\\s*\\d+$"));
    if (contents.match(t).hasMatch())
        return LineKind::None;
    // "Name: PORTB" opens a register's description in the newer datasheets.
    static const QRegularExpression name(QStringLiteral("^Name\\s*:\\s*(\\S+)(?:\\s|$)"));
    if (const QRegularExpressionMatch m = name.match(t); m.hasMatch())
        return m.captured(1) == word ? LineKind::NameLine : LineKind::None;

    const QString heading = t.mid(sectionNumber().match(t).capturedLength());
    // The name first, then a dash or colon and the register's long name (or nothing).
    if (heading.startsWith(word)) {
        const QString rest = heading.mid(word.size());
        if (rest.isEmpty())
            return LineKind::Heading;
        if (!isWordChar(rest.at(0))) {
            const QString after = rest.trimmed();
            if (after.isEmpty() || isDash(after.at(0)) || after.startsWith(QLatin1Char(':')))
                return LineKind::Heading;
        }
    }
    // The older datasheets: the long name first, then a dash and the name.
    if (heading.endsWith(word) && heading.size() > word.size()) {
        QString before = heading.left(heading.size() - word.size());
        if (!before.isEmpty() && !isWordChar(before.back())) {
            before = before.trimmed();
            if (!before.isEmpty() && isDash(before.back()) && isRegisterTitle(before.chopped(1).trimmed()))
                return LineKind::Heading;
        }
    }
    // A register table row: only names, numbers, bit ranges and dashes, the word among them.
    const QStringList cells = t.split(QLatin1Char(' '));
    if (cells.size() < 2 || !cells.contains(word))
        return LineKind::None;
    static const QRegularExpression cell(QStringLiteral(
        "^(?:[A-Z0-9_]+(?:\\[\\d+(?::\\d+)?\\])?|0x[0-9A-Fa-f]+|\\([A-Z0-9_x]+\\)|\\d+:\\d+|[-\\x{2013}\\x{2014}])$"));
    for (const QString &c : cells)
        if (!cell.match(c).hasMatch())
            return LineKind::None;
    return LineKind::TableRow;
}

bool DescribesOnLine(const QString &line, const QString &word)
{
    return Classify(line, word) != LineKind::None;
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
    int firstRow = 0;
    for (int page = 0; page < doc.pageCount(); ++page) {
        if (search.resultsOnPage(page).isEmpty())
            continue;
        const QStringList lines = doc.getAllText(page).text().split(QRegularExpression(QStringLiteral("[\\r\\n]+")));
        for (const QString &line : lines) {
            const LineKind kind = Classify(line, word);
            if (kind == LineKind::Heading || kind == LineKind::NameLine)
                return page + 1;
            if (kind == LineKind::TableRow && firstRow == 0)
                firstRow = page + 1;
        }
    }
    // The register summary names every register; its own description, when there is one, wins.
    return firstRow;
}

QString CheckName(const QString &includeDir, const QString &chip, const QString &word)
{
    const QString name = word.trimmed();
    if (!name.isEmpty() && Symbols(includeDir, chip).contains(name))
        return QString();
    return QObject::tr("%1 is not a register or bit name of %2").arg(name, chip);
}

Answer Lookup(const QString &includeDir, const QString &chip, const QString &pdfPath, const QString &word,
              const QString &cacheFile)
{
    Answer a;
    const QString name = word.trimmed();
    const QHash<QString, Symbol> symbols = Symbols(includeDir, chip);
    const auto symbol = symbols.constFind(name);
    if (name.isEmpty() || symbol == symbols.constEnd()) {
        a.status = QObject::tr("%1 is not a register or bit name of %2").arg(name, chip);
        return a;
    }
    a.info = Describe(name, *symbol);
    const QFileInfo pdf(pdfPath);
    const QString key = chip.toLower() + QLatin1Char('/') + name;
    const QString stamp = QString::number(pdf.size());
    QSettings cache(cacheFile, QSettings::IniFormat);
    // "page@size", and "@mark" when the page names the word otherwise.
    const QStringList known = cache.value(key).toString().split(QLatin1Char('@'));
    if (known.size() >= 2 && known.at(1) == stamp && known.at(0).toInt() > 0) {
        a.page = known.at(0).toInt();
        a.mark = known.size() >= 3 && !known.at(2).isEmpty() ? known.at(2) : name;
        return a;
    }
    QPdfDocument doc;
    if (doc.load(pdfPath) != QPdfDocument::Error::None) {
        a.status = QObject::tr("The datasheet %1 cannot be opened").arg(pdf.fileName());
        return a;
    }
    // The name itself, then its other name, then its register.
    QStringList candidates{name};
    if (!symbol->aliasOf.isEmpty())
        candidates << symbol->aliasOf;
    if (!symbol->owner.isEmpty())
        candidates << symbol->owner;
    for (const QString &c : candidates) {
        a.page = FindPage(doc, c);
        if (a.page > 0) {
            a.mark = c;
            break;
        }
    }
    if (a.page == 0) {
        a.status = QObject::tr("%1 is not described in the datasheet of %2").arg(name, chip);
        if (!a.info.isEmpty())
            a.status += QStringLiteral("; ") + a.info;
        return a;
    }
    cache.setValue(key, QString::number(a.page) + QLatin1Char('@') + stamp + QLatin1Char('@') + a.mark);
    return a;
}

} // namespace RegisterHelp
