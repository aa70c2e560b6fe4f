#include "CMemoStyler.h"

#include <Qsci/qsciscintilla.h>

#include <QFont>

#include <cctype>
#include <cstring>
#include <utility>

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
const char SymbolChars[] = ",;:.()[]=-*/^%&^<>|!~";

// Byte classes of the scanner; bytes from 0x80 up are runs of their own.
enum CharClass : unsigned char { Other = 0, Word = 1, Symbol = 2, Digit = 4 };
struct CharTable {
    unsigned char cls[256] = {};
    CharTable()
    {
        for (int c = 'a'; c <= 'z'; ++c)
            cls[c] = Word;
        for (int c = 'A'; c <= 'Z'; ++c)
            cls[c] = Word;
        for (int c = '0'; c <= '9'; ++c)
            cls[c] = Word | Digit;
        cls[uchar('_')] = Word;
        cls[uchar('#')] = Word;
        for (const char *s = SymbolChars; *s; ++s)
            cls[uchar(*s)] |= Symbol;
    }
};
const CharTable Chars;

// The line state kept in Scintilla for each line: whether a block comment is open at its end
// (bit 0) and how deep the braces are there (the rest). Styling may start at any line from the
// state of the line above it.
constexpr int InBlock = 1;
// Fold level numbers stop at 0xFFF, above the base of 0x400.
constexpr int MaxDepth = 0xFFF - QsciScintilla::SC_FOLDLEVELBASE;

int foldLevelOf(int stateBefore, int stateAfter)
{
    const int depthBefore = stateBefore >> 1, depthAfter = stateAfter >> 1;
    return (QsciScintilla::SC_FOLDLEVELBASE + depthBefore)
           | (depthAfter > depthBefore ? int(QsciScintilla::SC_FOLDLEVELHEADERFLAG) : 0);
}

// The words to colour, looked up by their bytes in the text without copying them.
struct WordTable {
    const QHash<QByteArray, int> *styles;
    int longest;
    int styleOf(const char *p, int len) const
    {
        if (len > longest)
            return CMemoStyler::Default;
        return styles->value(QByteArray::fromRawData(p, len), CMemoStyler::Default);
    }
};

// Scans one line: textLength bytes of text, then its line break up to fullLength. Takes the
// state at the line's start, returns the state at its end. With styles (and words), writes
// one style per byte; without, it only follows comments, literals and braces.
int scanLine(const char *p, int n, int full, int state, char *styles, const WordTable *words)
{
    bool inBlock = state & InBlock;
    int depth = state >> 1;
    auto put = [styles](int from, int len, int style) {
        if (styles && len > 0)
            memset(styles + from, style, size_t(len));
    };
    int i = 0;
    while (i < n) {
        const char c = p[i];
        if (inBlock) {
            int stop = n;
            for (int k = i; k + 1 < n; ++k) {
                if (p[k] == '*' && p[k + 1] == '/') {
                    stop = k + 2;
                    inBlock = false;
                    break;
                }
            }
            put(i, stop - i, CMemoStyler::Comment);
            i = stop;
            continue;
        }
        if (c == '/' && i + 1 < n && p[i + 1] == '/') {
            put(i, n - i, CMemoStyler::Comment);
            i = n;
            continue;
        }
        if (c == '/' && i + 1 < n && p[i + 1] == '*') {
            inBlock = true;
            put(i, 2, CMemoStyler::Comment);
            i += 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            int j = i + 1;
            while (j < n && p[j] != c) {
                if (p[j] == '\\' && j + 1 < n)
                    ++j;
                ++j;
            }
            if (j < n)
                ++j;
            put(i, j - i, c == '"' ? CMemoStyler::StringLiteral : CMemoStyler::CharLiteral);
            i = j;
            continue;
        }
        const unsigned char cls = Chars.cls[uchar(c)];
        if (cls & Digit) {
            int j = i + 1;
            while (j < n && (isalnum(uchar(p[j])) || p[j] == '.'))
                ++j;
            put(i, j - i, CMemoStyler::Number);
            i = j;
            continue;
        }
        if (uchar(c) >= 0x80) {
            int j = i + 1;
            while (j < n && uchar(p[j]) >= 0x80)
                ++j;
            put(i, j - i, CMemoStyler::Default);
            i = j;
            continue;
        }
        if (cls & Word) {
            // "#" starts a word ("#include") but does not continue one.
            int j = i + 1;
            while (j < n && (Chars.cls[uchar(p[j])] & Word) && p[j] != '#')
                ++j;
            if (styles)
                put(i, j - i, words->styleOf(p + i, j - i));
            i = j;
            continue;
        }
        if (c == '{')
            depth = qMin(depth + 1, MaxDepth);
        else if (c == '}')
            depth = qMax(depth - 1, 0);
        put(i, 1, (cls & Symbol) ? CMemoStyler::Symbols : CMemoStyler::Default);
        ++i;
    }
    // The line break itself counts among the symbols.
    put(n, full - n, inBlock ? CMemoStyler::Comment : CMemoStyler::Symbols);
    return (depth << 1) | (inBlock ? InBlock : 0);
}

// Where the text of the line starting at pos ends, and where the next line starts (as Scintilla
// splits lines: at CR LF, CR or LF).
void lineBounds(const char *text, qsizetype length, qsizetype pos, qsizetype *textEnd, qsizetype *next)
{
    qsizetype e = pos;
    while (e < length && text[e] != '\r' && text[e] != '\n')
        ++e;
    *textEnd = e;
    if (e < length)
        e += (text[e] == '\r' && e + 1 < length && text[e + 1] == '\n') ? 2 : 1;
    *next = e;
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
    rebuildWordStyles();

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
    case 8:
        // The project's own functions keep their blue in both themes: the themes set the
        // colours of the other groups only.
        return QColor(0x00, 0x80, 0xFF);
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
    const QColor paper = paperColour(m_dark);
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
    rebuildWordStyles();
    // Everything styled so far may hold these words: mark the whole text unstyled, and the
    // views restyle what they show when they next paint.
    if (QsciScintilla *ed = editor()) {
        ed->SendScintilla(QsciScintilla::SCI_STARTSTYLING, 0UL);
        ed->viewport()->update();
    }
}

void CMemoStyler::rebuildWordStyles()
{
    m_wordStyles.clear();
    m_longestWord = 0;
    // Lower groups win, as in styleOfWord ("#define" is a preprocessor word first).
    for (int g = 8; g >= 0; --g) {
        for (const QString &w : std::as_const(m_groups[g])) {
            const QByteArray bytes = w.toUtf8();
            m_wordStyles.insert(bytes, Keywords + g);
            m_longestWord = qMax(m_longestWord, int(bytes.size()));
        }
    }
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
    const long docLength = ed->SendScintilla(QsciScintilla::SCI_GETLENGTH);
    const long lineCount = ed->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
    end = int(qMin(long(end), docLength));
    const long first = ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, long(start));
    // At the end of the text the last line counts even when it is empty, so it gets its state.
    const long last = end >= docLength ? lineCount - 1 : ed->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, long(end - 1));
    const long from = ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, first);
    const long to = last + 1 < lineCount ? ed->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, last + 1) : docLength;
    if (to < from)
        return;

    // One read of the text and one style run for the whole range: Scintilla then reports one
    // change instead of one per token.
    QByteArray text(int(to - from) + 1, Qt::Uninitialized);
    ed->SendScintilla(QsciScintilla::SCI_GETTEXTRANGE, from, to, text.data());
    QByteArray styles(int(to - from), char(Default));
    const WordTable words{&m_wordStyles, m_longestWord};
    const qsizetype length = to - from;
    int state = first > 0 ? int(ed->SendScintilla(QsciScintilla::SCI_GETLINESTATE, first - 1)) : 0;
    QVector<int> levels;
    levels.reserve(int(last - first + 1));
    qsizetype pos = 0;
    for (long line = first; line <= last; ++line) {
        qsizetype textEnd, next;
        lineBounds(text.constData(), length, pos, &textEnd, &next);
        const int after = scanLine(text.constData() + pos, int(textEnd - pos), int(next - pos), state, styles.data() + pos, &words);
        ed->SendScintilla(QsciScintilla::SCI_SETLINESTATE, line, long(after));
        levels.append(foldLevelOf(state, after));
        state = after;
        pos = next;
    }
    startStyling(int(from));
    ed->SendScintilla(QsciScintilla::SCI_SETSTYLINGEX, uintptr_t(length), styles.constData());
    // Fold levels last: a header that disappears from a folded line makes the editor unfold it,
    // which may ask for styling again, and by now the range is styled and its states are set.
    for (long line = first; line <= last; ++line)
        ed->SendScintilla(QsciScintilla::SCI_SETFOLDLEVEL, line, long(levels[int(line - first)]));
}

QVector<int> CMemoStyler::foldLevels(const char *text, qsizetype length)
{
    QVector<int> levels;
    int state = 0;
    qsizetype pos = 0;
    for (;;) {
        qsizetype textEnd, next;
        lineBounds(text, length, pos, &textEnd, &next);
        const int after = scanLine(text + pos, int(textEnd - pos), int(next - pos), state, nullptr, nullptr);
        levels.append(foldLevelOf(state, after));
        state = after;
        if (textEnd >= length)
            break;
        pos = next;
    }
    return levels;
}
