#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

class QPdfDocument;

// Help on a register or bit name: which chip knows the name (from the C library's io*.h headers),
// what it is, and the first datasheet page that describes it.
namespace RegisterHelp {

// The chip's own header below `includeDir` (the folder holding avr/io.h), as avr/io.h selects it
// for the compiler's __AVR_<chip>__ macro; empty when the chip has none.
QString IoHeaderFor(const QString &includeDir, const QString &chip);

// One name the chip's headers define.
struct Symbol {
    enum Kind { Register, Bit };
    Kind kind = Register;
    QString owner;   // a bit's register, as the header lists it; empty when the header does not say
    int bit = -1;    // a bit's number
    QString aliasOf; // the other name of the same bit or register (avr/portpins.h pairs PB5 and PORTB5)
};

// The register and bit names of the chip: its own header with the headers it includes,
// avr/portpins.h (the PB5 / PORTB5 pairs) and avr/common.h (SREG, SP and the status bits).
QHash<QString, Symbol> Symbols(const QString &includeDir, const QString &chip);
// Their names, sorted.
QStringList Names(const QString &includeDir, const QString &chip);
// What a name is, for the status line ("PB5 is bit 5 of PORTB (PORTB5)"); empty for a register.
QString Describe(const QString &name, const Symbol &symbol);

// How a line of page text speaks of `word`.
enum class LineKind {
    None,     // not at all, or only in prose
    Heading,  // "TCCR1A – Timer/Counter1 Control Register A", "14.4.2 PORTB – The Port B Data
              // Register", "Port B Data Register – PORTB", or the name alone on its line
    NameLine, // "Name: PORTB", as the register descriptions of newer datasheets begin
    TableRow, // a row of a register summary or bit table: names, numbers and dashes only
};
LineKind Classify(const QString &line, const QString &word);
bool DescribesOnLine(const QString &line, const QString &word);

// The first page (from 1) where a heading or "Name:" line describes `word`, else the first page
// with a table row that names it; 0 when none does.
int FindPage(QPdfDocument &doc, const QString &word);

// Empty when `word` is one of the chip's register or bit names, otherwise the status line that
// says it is not (asked before a missing datasheet is fetched for it).
QString CheckName(const QString &includeDir, const QString &chip, const QString &word);

struct Answer {
    int page = 0;   // from 1; 0 when there is nothing to show
    QString status; // for the status line when page is 0
    QString mark;   // the name to mark on the page: the word, or the name the page gives it
    QString info;   // what the word is, for the status line when a page is shown
};

// The whole lookup, with the page remembered per chip and word in `cacheFile` (for as long as the
// datasheet file keeps its size). A bit the datasheet never names (PB5) is shown where its other
// name (PORTB5) or its register (PORTB) is described.
Answer Lookup(const QString &includeDir, const QString &chip, const QString &pdfPath,
              const QString &word, const QString &cacheFile);

} // namespace RegisterHelp
