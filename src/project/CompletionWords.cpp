#include "CompletionWords.h"

#include "FileRead.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace Completion {

bool CompletionWords::add(const QString &text, int kind)
{
    // Binary search by case-insensitive order; an equal text is a duplicate.
    int lo = 0, hi = int(m_entries.size());
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        const int c = m_entries[mid].text.compare(text, Qt::CaseInsensitive);
        if (c < 0 || (c == 0 && m_entries[mid].text < text))
            lo = mid + 1;
        else
            hi = mid;
    }
    for (int i = lo; i < m_entries.size() && m_entries[i].text.compare(text, Qt::CaseInsensitive) == 0; ++i) {
        if (m_entries[i].text == text)
            return false;
    }
    m_entries.insert(lo, {text, kind});
    return true;
}

int CompletionWords::kindOf(const QString &text) const
{
    for (const Entry &e : m_entries) {
        if (e.text == text)
            return e.kind;
    }
    return -1;
}

QString CompletionWords::joined() const
{
    QStringList all;
    all.reserve(m_entries.size());
    for (const Entry &e : m_entries)
        all << e.text;
    return all.join(QLatin1Char('\n'));
}

QList<Entry> CompletionWords::matches(const QString &word, bool includeLine) const
{
    QList<Entry> out;
    if (word.trimmed().isEmpty())
        return out;
    for (const Entry &e : m_entries) {
        if ((e.kind == Header) != includeLine)
            continue;
        if (e.text.startsWith(word, Qt::CaseInsensitive))
            out << e;
    }
    return out;
}

void LoadBaseCompletionWords(CompletionWords &words, const QString &includeFolder)
{
    static const char *const base[] = {
        "PSTR()", "_delay_ms();", "_delay_us();", "sei();", "cli();", "strupr()", "strlwr()", "strstr()", "strstr_P()",
        "strtok()", "strtok_r()", "strncasecmp()", "strncasecmp_P()", "sprintf()", "sprintf_P()", "strlen()", "strlen_P()",
        "memcpy()", "memcpy_P()", "memset()", "strcat()", "strcat_P()", "bool", "break", "case", "char", "const", "continue",
        "default", "do", "double", "else", "enum", "extern", "false", "finally", "float", "goto", "if", "inline", "int", "long",
        "null", "return", "short", "static", "struct", "switch()", "true", "try", "type", "uint8_t", "int8_t", "uint16_t",
        "int16_t", "uint32_t", "int32_t", "uint64_t", "int64_t", "ushort", "void", "volatile"};
    static const char *const preprocessor[] = {"#if", "#define", "#elif", "#else", "#end", "#endif", "#ifdef", "#ifndef", "#include"};
    words.clear();
    for (const char *w : base)
        words.add(QString::fromLatin1(w), Word);
    for (const char *w : preprocessor)
        words.add(QString::fromLatin1(w), Word);
    for (const char *port : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
        for (const char *reg : {"DDR", "PIN", "PORT"})
            words.add(QString::fromLatin1(reg) + QString::fromLatin1(port), Register);
    }
    words.add(QStringLiteral("for"), Snippet);
    words.add(QStringLiteral("while"), Snippet);
    if (!includeFolder.isEmpty()) {
        for (const QString &folder : {includeFolder, includeFolder + QStringLiteral("/avr")}) {
            for (const QString &name : QDir(folder).entryList({QStringLiteral("*.h")}, QDir::Files))
                words.add(name, Header);
        }
    }
    words.add(QStringLiteral("avr/"), Header);
    words.add(QStringLiteral("util/"), Header);
}

namespace {
QString withoutSpaces(const QString &s, bool tabsToo)
{
    QString t = s;
    t.remove(QLatin1Char(' '));
    if (tabsToo)
        t.remove(QLatin1Char('\t'));
    return t;
}

QStringList fileLines(const QString &path)
{
    // A source of several megabytes is read once; its lines are what the scan looks at. A
    // header that is a FIFO or a device is skipped, not waited for.
    const FileRead::Result r = FileRead::readWhole(path, FileRead::SourceLimit);
    if (!r.ok())
        return {};
    return QString::fromUtf8(r.data).split(QLatin1Char('\n'));
}

// Both scans take only lines holding ");" once blanks are gone: a line without ")" or ";"
// is passed over before it is copied.
bool mayDeclare(const QString &line)
{
    return line.contains(QLatin1Char(';')) && line.contains(QLatin1Char(')'));
}

// A taken line gives its function: the name and what follows it up to the semicolon. Returns
// the entry added, or an empty text when the line names no function.
QString takeFunction(const QString &line, CompletionWords &words, QStringList &names, QSet<QString> &seen)
{
    QString head = line.left(line.indexOf(QLatin1Char(';')));
    const int paren = head.indexOf(QLatin1Char('('));
    // The tail of a prototype split over lines ("   uint8_t parity);") has no name before a
    // parenthesis: its last word would be offered as a function called "parity)".
    if (paren < 0)
        return QString();
    head = head.left(paren);
    // Aligned headers separate the type from the name with tabs as often as with spaces.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = head.split(blanks, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    // "char *uart_gets(...)": the star belongs to the type, the name is what the user types.
    QString name = parts.last().trimmed();
    while (name.startsWith(QLatin1Char('*')) || name.startsWith(QLatin1Char('&')))
        name.remove(0, 1);
    // Where the name stands, not where its letters first occur ("int8_t int8(...)").
    const int at = head.lastIndexOf(name);
    if (name.isEmpty() || at < 0)
        return QString();
    QString entry = line.mid(at);
    entry = entry.left(entry.indexOf(QLatin1Char(';'))).trimmed();
    words.add(entry, Word);
    if (!seen.contains(name)) {
        seen.insert(name);
        names << name;
    }
    return entry;
}
} // namespace

QStringList RefreshCompletionWords(CompletionWords &words, const QString &includeFolder, const ProjectFiles &project)
{
    LoadBaseCompletionWords(words, includeFolder);
    QStringList names;
    for (const QString &h : project.headerFiles)
        words.add(h.mid(h.lastIndexOf(QLatin1Char('\\')) + 1), Header);
    for (const QString &folder : project.folders) {
        for (const QString &part : folder.split(QLatin1Char('\\'), Qt::SkipEmptyParts))
            words.add(part, Snippet);
    }
    QSet<QString> seen;
    for (const QString &h : project.headerFiles) {
        for (QString line : fileLines(JoinProjectPath(project.projectDir, h))) {
            if (!mayDeclare(line))
                continue;
            line.remove(QLatin1Char('\r'));
            const QString t = withoutSpaces(line, false);
            if (t.contains(QLatin1String(");")) && !t.startsWith(QLatin1String("//")) && !t.startsWith(QLatin1String("/*"))
                && !t.contains(QLatin1Char('=')) && !t.contains(QLatin1String("()")))
                takeFunction(line, words, names, seen);
        }
    }
    // Grown by each entry taken rather than joined again: a source declaring thousands of
    // functions would otherwise copy the whole list once per function.
    QString known = words.joined();
    // A source calls the same functions on many lines: each name is looked for once, and a
    // name not found is looked for again only in what was added since.
    QHash<QString, qsizetype> notFoundUpTo;
    QSet<QString> found;
    auto isKnown = [&](const QString &name) {
        if (found.contains(name))
            return true;
        const auto it = notFoundUpTo.constFind(name);
        const qsizetype from = it == notFoundUpTo.cend() ? 0 : qMax<qsizetype>(0, *it - name.size() + 1);
        if (known.indexOf(name, from) >= 0) {
            found.insert(name);
            return true;
        }
        notFoundUpTo.insert(name, known.size());
        return false;
    };
    for (const QString &s : project.sourceFiles) {
        for (QString line : fileLines(JoinProjectPath(project.projectDir, s))) {
            if (!mayDeclare(line))
                continue;
            line.remove(QLatin1Char('\r'));
            const QString t = withoutSpaces(line, true);
            if (t.isEmpty() || t.startsWith(QLatin1String("//")) || t.startsWith(QLatin1String("/*")) || t.startsWith(QLatin1Char('}'))
                || t.startsWith(QLatin1Char(')')))
                continue;
            bool bad = false;
            for (const char c : {'=', '<', '>', '?', '!', ':', '#'})
                bad = bad || t.contains(QLatin1Char(c));
            if (bad || !t.contains(QLatin1Char('(')) || !t.contains(QLatin1Char(')')) || !t.contains(QLatin1String(");")))
                continue;
            if (isKnown(t.left(t.indexOf(QLatin1Char('(')))))
                continue;
            const QString entry = takeFunction(line, words, names, seen);
            if (!entry.isEmpty())
                known += QLatin1Char('\n') + entry;
        }
    }
    return names;
}

bool isIncludeLine(const QString &line, const QString &word)
{
    const QString c = withoutSpaces(line, false);
    return (c.contains(QLatin1Char('<') + word) || c.contains(QLatin1Char('/') + word)) && !c.contains(QLatin1Char('"') + word);
}

Insertion insertion(const QString &entryText, int kind, const QString &lineText, bool snippets)
{
    Insertion r;
    QString i = entryText;
    const bool semicolon = i.contains(QLatin1String(");"));
    if (i.contains(QLatin1Char('(')))
        i = i.left(i.indexOf(QLatin1Char('('))).trimmed() + QStringLiteral("()");
    if (kind == Header && !i.endsWith(QLatin1Char('/'))) {
        if (lineText.contains(QLatin1Char('<')))
            i += QLatin1Char('>');
        if (lineText.contains(QLatin1Char('"')))
            i += QLatin1Char('"');
    }
    bool forSnippet = false;
    if (snippets) {
        if (i.contains(QLatin1String("for"))) {
            i += QStringLiteral("( uint8_t i = 0; i < ; i++ )");
            forSnippet = true;
        } else if (i.trimmed().contains(QLatin1String("while"))) {
            i += QStringLiteral("(1) {\r\n\r\n\t}");
            r.whileBody = true;
        }
    }
    if (i.contains(QLatin1String("()")))
        i = i.trimmed();
    else if (kind == Word)
        i += QLatin1Char(' ');
    if (i.contains(QLatin1String("if"))) {
        i = i.trimmed() + QStringLiteral("(  )");
    }
    if (semicolon)
        i += QLatin1Char(';');
    r.text = i;
    if (i == QLatin1String("if(  )"))
        r.caretLeft = 2;
    else if (i.contains(QLatin1String("()")))
        r.caretLeft = semicolon ? 2 : 1;
    if (forSnippet)
        r.caretLeft = 7;
    return r;
}

int unclosedBraces(const QString &text)
{
    enum { Code, LineComment, BlockComment, String, Char } state = Code;
    int depth = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const QChar next = i + 1 < text.size() ? text.at(i + 1) : QChar();
        switch (state) {
        case Code:
            if (c == QLatin1Char('/') && next == QLatin1Char('/')) {
                state = LineComment;
                ++i;
            } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
                state = BlockComment;
                ++i;
            } else if (c == QLatin1Char('"')) {
                state = String;
            } else if (c == QLatin1Char('\'')) {
                state = Char;
            } else if (c == QLatin1Char('{')) {
                ++depth;
            } else if (c == QLatin1Char('}')) {
                --depth;
            }
            break;
        case LineComment:
            if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                state = Code;
            break;
        case BlockComment:
            if (c == QLatin1Char('*') && next == QLatin1Char('/')) {
                state = Code;
                ++i;
            }
            break;
        case String:
        case Char:
            if (c == QLatin1Char('\\'))
                ++i; // the escaped character, a quote included
            else if (c == QLatin1Char(state == String ? '"' : '\'') || c == QLatin1Char('\n'))
                state = Code; // a literal never runs past its line
            break;
        }
    }
    return depth;
}

} // namespace Completion
