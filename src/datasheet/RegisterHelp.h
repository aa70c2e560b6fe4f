#pragma once

#include <QString>
#include <QStringList>

class QPdfDocument;

// Help on a register or bit name: which chip knows the name (from the C library's io*.h headers)
// and the first datasheet page that describes it.
namespace RegisterHelp {

// The chip's own header below `includeDir` (the folder holding avr/io.h), as avr/io.h selects it
// for the compiler's __AVR_<chip>__ macro; empty when the chip has none.
QString IoHeaderFor(const QString &includeDir, const QString &chip);

// The register and bit names the chip's header defines (with the headers it includes), sorted.
QStringList Names(const QString &includeDir, const QString &chip);

// Whether one line of page text describes `word`: a heading that starts with it
// ("TCCR1A – Timer/Counter1 Control Register A") or a register table row of names and numbers.
bool DescribesOnLine(const QString &line, const QString &word);

// The first page (from 1) where a line describes `word`; 0 when none does.
int FindPage(QPdfDocument &doc, const QString &word);

// Empty when `word` is one of the chip's register or bit names, otherwise the status line that
// says it is not (asked before a missing datasheet is fetched for it).
QString CheckName(const QString &includeDir, const QString &chip, const QString &word);

struct Answer {
    int page = 0;   // from 1; 0 when there is nothing to show
    QString status; // for the status line when page is 0
};

// The whole lookup, with the page remembered per chip and word in `cacheFile` (for as long as the
// datasheet file keeps its size).
Answer Lookup(const QString &includeDir, const QString &chip, const QString &pdfPath,
              const QString &word, const QString &cacheFile);

} // namespace RegisterHelp
