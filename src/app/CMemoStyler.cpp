#include "CMemoStyler.h"

#include <Qsci/qsciscintilla.h>

#include <QFont>

namespace {
const char *const KeywordList[] = {
    "PSTR", "_delay_ms", "_delay_us", "sei", "cli", "strupr", "strlwr", "strstr", "strstr_P", "strtok", "strtok_r",
    "strncasecmp", "strncasecmp_P", "sprintf", "sprintf_P", "strlen", "strlen_P", "memcpy", "memcpy_P", "memset",
    "strcat", "strcat_P", "bool", "break", "case", "char", "const", "continue", "default", "do", "double", "else",
    "enum", "extern", "false", "finally", "float", "goto", "if", "inline", "int", "long", "null", "return", "short",
    "static", "struct", "switch", "true", "try", "type", "uint8_t", "int8_t", "uint16_t", "int16_t", "uint32_t",
    "int32_t", "uint64_t", "int64_t", "ushort", "void", "volatile"};
const char *const PreprocessorList[] = {"#if", "#define", "#elif", "#else", "#end", "#endif", "#ifdef", "#ifndef", "#include"};
const char *const ConditionalList[] = {"#define", "#else", "#endif", "#error", "#if", "#line", "#undef", "#warning"};
const char *const LoopList[] = {"for", "while"};
const QString SymbolChars = QStringLiteral(",;:.()[]=-*/^%&^<>|!~");

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#');
}
} // namespace

CMemoStyler::CMemoStyler(QObject *parent) : QsciLexerCustom(parent)
{
    for (const char *w : KeywordList)
        m_groups[0].insert(QString::fromLatin1(w));
    for (const char *w : PreprocessorList)
        m_groups[1].insert(QString::fromLatin1(w));
    for (const char *w : ConditionalList)
        m_groups[2].insert(QString::fromLatin1(w));
    for (const char *port : {"A", "B", "C", "D", "E", "F", "G", "H"}) {
        for (const char *reg : {"DDR", "PIN", "PORT"})
            m_groups[6].insert(QString::fromLatin1(reg) + QString::fromLatin1(port));
    }
    for (const char *w : LoopList)
        m_groups[7].insert(QString::fromLatin1(w));

    QFont base(QStringLiteral("Courier New"), 10);
    base.setStyleHint(QFont::TypeWriter);
    base.setFixedPitch(true);
    setDefaultFont(base);
    for (int s = 0; s < StyleCount; ++s) {
        QFont f = base;
        // Elements 0-2 and 5-8 and numbers are bold.
        f.setBold(s == Number || s == Keywords || s == Preprocessor || s == ConditionalDefines || s == Symbols
                  || s == Registers || s == Loops || s == OwnFunctions);
        setFont(f, s);
    }
    applyColours();
}

QString CMemoStyler::description(int style) const
{
    static const char *const names[] = {"Default", "Comment", "Number", "Keywords", "Preprocessor words",
                                        "Conditional defines", "Character literal", "String literal", "Symbols",
                                        "AVR registers", "Loop keywords", "Own functions"};
    return style >= 0 && style < StyleCount ? QString::fromLatin1(names[style]) : QString();
}

QColor CMemoStyler::elementColour(int group, bool dark)
{
    switch (group) {
    case 0:
    case 1:
    case 2:
        return dark ? QColor(0xEA, 0x00, 0xEA) : QColor(0xA6, 0x00, 0xA6);
    case 3:
    case 4:
        return dark ? QColor(0x9D, 0xCE, 0xFF) : QColor(0x00, 0x00, 0xFF);
    case 5:
        return dark ? QColor(0x80, 0xFF, 0x80) : QColor(0x00, 0x00, 0xFF);
    default:
        return QColor();
    }
}

void CMemoStyler::setDark(bool dark)
{
    m_dark = dark;
    applyColours();
}

void CMemoStyler::applyColours()
{
    const QColor text = m_dark ? QColor(0xE0, 0xE0, 0xE0) : QColor(Qt::black);
    const QColor paper = m_dark ? QColor(0x23, 0x27, 0x2A) : QColor(Qt::white);
    setDefaultColor(text);
    setDefaultPaper(paper);
    for (int s = 0; s < StyleCount; ++s) {
        setPaper(paper, s);
        QColor c = text;
        if (s == Comment)
            c = commentColour(m_dark);
        else if (s == Number)
            c = numberColour(m_dark);
        else if (s >= Keywords) {
            const QColor g = elementColour(s - Keywords, m_dark);
            if (g.isValid())
                c = g;
        }
        setColor(c, s);
    }
}

void CMemoStyler::setOwnFunctions(const QStringList &names)
{
    m_groups[8] = QSet<QString>(names.begin(), names.end());
    if (editor())
        styleText(0, editor()->length());
}

int CMemoStyler::styleOfWord(const QString &word) const
{
    for (int g = 0; g < 9; ++g) {
        if (g == 3 || g == 4 || g == 5)
            continue;
        if (m_groups[g].contains(word))
            return Keywords + g;
    }
    return Default;
}

void CMemoStyler::styleText(int start, int end)
{
    QsciScintilla *ed = editor();
    if (!ed || start >= end)
        return;
    // Style whole lines. Each line's state records whether a block comment is still open at its
    // end, so styling can start at any line.
    long line = ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, long(start));
    const long lines = ed->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
    bool inBlock = line > 0 && ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, line - 1) == 1;
    start = int(ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line));
    startStyling(start);
    for (; line < lines; ++line) {
        const long from = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
        const long to = ed->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line);
        const long next = line + 1 < lines ? ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line + 1) : to;
        QByteArray raw(int(next - from) + 1, 0);
        if (next > from)
            ed->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, from, next, raw.data());
        raw.resize(int(next - from));
        inBlock = styleLine(raw, int(to - from), inBlock);
        const long before = ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, line);
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, line, long(inBlock ? 1 : 0));
        // Past the range, stop as soon as the lines below still start as they did.
        if (next >= end && before == (inBlock ? 1 : 0))
            break;
    }
}

bool CMemoStyler::styleLine(const QByteArray &raw, int textLength, bool inBlock)
{
    const int n = textLength;
    int i = 0;
    auto put = [this](int len, int style) {
        if (len > 0)
            setStyling(len, style);
    };
    while (i < n) {
        const char c = raw[i];
        if (inBlock) {
            const int close = raw.indexOf("*/", i);
            const int stop = close < 0 || close >= n ? n : close + 2;
            put(stop - i, Comment);
            inBlock = close < 0 || close >= n;
            i = stop;
            continue;
        }
        if (c == '/' && i + 1 < n && raw[i + 1] == '/') {
            put(n - i, Comment);
            i = n;
            continue;
        }
        if (c == '/' && i + 1 < n && raw[i + 1] == '*') {
            inBlock = true;
            put(2, Comment);
            i += 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < n && raw[j] != c) {
                if (raw[j] == '\\' && j + 1 < n)
                    ++j;
                ++j;
            }
            if (j < n)
                ++j;
            put(j - i, c == '"' ? StringLiteral : CharLiteral);
            i = j;
            continue;
        }
        if (c >= '0' && c <= '9') {
            int j = i + 1;
            while (j < n && (isalnum(uchar(raw[j])) || raw[j] == '.'))
                ++j;
            put(j - i, Number);
            i = j;
            continue;
        }
        if (uchar(c) >= 0x80) {
            int j = i + 1;
            while (j < n && uchar(raw[j]) >= 0x80)
                ++j;
            put(j - i, Default);
            i = j;
            continue;
        }
        if (isWordChar(QLatin1Char(c))) {
            int j = i + 1;
            while (j < n && isWordChar(QLatin1Char(raw[j])) && raw[j] != '#')
                ++j;
            put(j - i, styleOfWord(QString::fromLatin1(raw.constData() + i, j - i)));
            i = j;
            continue;
        }
        put(1, SymbolChars.contains(QLatin1Char(c)) ? Symbols : Default);
        ++i;
    }
    // The line break itself counts among the symbols.
    put(raw.size() - n, inBlock ? Comment : Symbols);
    return inBlock;
}
