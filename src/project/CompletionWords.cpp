#include "CompletionWords.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // A source of several megabytes is read once; its lines are what the scan looks at.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
}

// A taken line gives its function: the name and what follows it up to the semicolon.
void takeFunction(const QString &line, CompletionWords &words, QStringList &names)
{
    QString head = line.left(line.indexOf(QLatin1Char(';')));
    head = head.left(head.indexOf(QLatin1Char('(')));
    const QStringList parts = head.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return;
    const QString name = parts.last().trimmed();
    const int at = line.indexOf(name);
    if (name.isEmpty() || at < 0)
        return;
    QString entry = line.mid(at);
    entry = entry.left(entry.indexOf(QLatin1Char(';'))).trimmed();
    words.add(entry, Word);
    if (!names.contains(name))
        names << name;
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
    for (const QString &h : project.headerFiles) {
        for (QString line : fileLines(JoinProjectPath(project.projectDir, h))) {
            line.remove(QLatin1Char('\r'));
            const QString t = withoutSpaces(line, false);
            if (t.contains(QLatin1String(");")) && !t.startsWith(QLatin1String("//")) && !t.startsWith(QLatin1String("/*"))
                && !t.contains(QLatin1Char('=')) && !t.contains(QLatin1String("()")))
                takeFunction(line, words, names);
        }
    }
    QString known = words.joined();
    for (const QString &s : project.sourceFiles) {
        for (QString line : fileLines(JoinProjectPath(project.projectDir, s))) {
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
            if (known.contains(t.left(t.indexOf(QLatin1Char('(')))))
                continue;
            takeFunction(line, words, names);
            known = words.joined();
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

} // namespace Completion
