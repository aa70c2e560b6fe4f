#include "SourceScan.h"

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r';
}

bool isIdentChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

SourceScan::Facts SourceScan::scan(const QByteArray &text)
{
    Facts facts;
    facts.timeMacro = text.contains("__TIME__") || text.contains("__TIMESTAMP__");
    facts.dateMacro = text.contains("__DATE__");
    // __has_include looks for files the dependency file never names.
    facts.unknownInclude = text.contains("__has_include");
    // The assembler's own includes, in a .S file or in inline assembly anywhere; gas takes its
    // directives in any case. A mention in a comment only costs the cache.
    const QByteArray lower = text.toLower();
    facts.asmInclude = lower.contains(".incbin") || lower.contains(".include");
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        qsizetype end = text.indexOf('\n', i);
        if (end < 0)
            end = n;
        qsizetype p = i;
        while (p < end && isSpace(text[p]))
            ++p;
        if (p + 1 < end && text[p] == '%' && text[p + 1] == ':') {
            // "%:" is "#": a directive this reading does not follow.
            facts.unknownInclude = true;
        } else if (p < end && text[p] == '#') {
            ++p;
            while (p < end && isSpace(text[p]))
                ++p;
            if (p < end && (text[p] == '/' || text[p] == '\\')) {
                // A comment or a line splice before the directive's name could hide an #include.
                facts.unknownInclude = true;
            } else {
                qsizetype w = p;
                while (w < end && isIdentChar(text[w]))
                    ++w;
                const QByteArray word = text.mid(p, w - p);
                if (w < end && text[w] == '\\') {
                    facts.unknownInclude = true;
                } else if (word == "include_next" || word == "import") {
                    facts.unknownInclude = true;
                } else if (word == "include") {
                    while (w < end && isSpace(text[w]))
                        ++w;
                    if (w < end && text[w] == '"') {
                        const qsizetype close = text.indexOf('"', w + 1);
                        if (close < 0 || close > end || close == w + 1)
                            facts.unknownInclude = true;
                        else
                            facts.quoted << QString::fromUtf8(text.mid(w + 1, close - w - 1));
                    } else if (w >= end || text[w] != '<') {
                        // A macro, a comment or a splice: the file cannot be told from here.
                        facts.unknownInclude = true;
                    }
                }
            }
        }
        i = end + 1;
    }
    facts.quoted.removeDuplicates();
    return facts;
}
