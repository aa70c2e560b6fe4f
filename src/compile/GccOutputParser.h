#pragma once

#include <QList>
#include <QString>

#include <optional>

// One message of the compiler, assembler or linker.
struct Diagnostic {
    enum class Kind { Error, Warning, Note };
    Kind kind = Kind::Error;
    QString file;    // as the tool wrote it; empty when the message is the tool's own ("collect2: error: ...")
    int line = -1;   // -1 when the message has no line (a linker message against a section)
    int column = -1; // -1 when the tool gave none
    QString text;
    QString function;        // from the heading before it ("In function 'bad'"), empty outside any
    QList<Diagnostic> notes; // the notes the tool printed for this message
    bool operator==(const Diagnostic &o) const
    {
        return kind == o.kind && file == o.file && line == o.line && column == o.column && text == o.text
               && function == o.function && notes == o.notes;
    }
};

// One figure line of avr-size's avr format ("Program:     138 bytes (0.4% Full)").
struct SizeFigures {
    double bytes = 0;
    double percent = 0; // 0 when avr-size does not know the chip and prints none
    bool operator==(const SizeFigures &o) const { return bytes == o.bytes && percent == o.percent; }
};

// Reads the output of avr-gcc, the assembler, ld and avr-size, one line at a time (the caller
// splits lines; see LineSplitter). A message is held until the next message shows that no
// more notes belong to it, so call finish() when a tool's output ends. Source lines and carets
// that gcc prints under a message are skipped. One parser per tool run.
class GccOutputParser
{
public:
    struct Parsed {
        QList<Diagnostic> diagnostics;     // completed by this line, in order
        std::optional<SizeFigures> program; // avr-size's FLASH line
        std::optional<SizeFigures> data;    // avr-size's RAM line (only with a percentage)
    };
    Parsed parseLine(const QString &line);
    QList<Diagnostic> finish();

private:
    QList<Diagnostic> take();
    std::optional<Diagnostic> m_held;
    QString m_function;
};

QString kindName(Diagnostic::Kind kind); // "error", "warning", "note"
