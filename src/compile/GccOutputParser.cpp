#include "GccOutputParser.h"

#include <QRegularExpression>

namespace {

// Compiled once per thread: the compile threads parse their own output.
struct Patterns {
    static QRegularExpression make(const char *pattern) { return QRegularExpression(QString::fromUtf8(pattern)); }
    // gcc quotes names with ‘ ’ in a UTF-8 locale and with ' ' otherwise; ld uses ` '.
    const QRegularExpression functionHeading = make("^(.+?): In function [\\x{2018}'`](.+)[\\x{2019}']:$");
    const QRegularExpression otherHeading = make("^(.+?): (At top level|Assembler messages):$|^In file included from .+[:,]$");
    // file:line[:column]: kind: text; the assembler writes its kinds capitalised.
    const QRegularExpression located = make("^(.+?):(\\d+):(?:(\\d+):)? (?i)(error|warning|note|fatal error): (.*)$");
    // A program's own message: "avr-gcc: error: ...", "collect2: error: ...", ".../ld: warning: ...".
    const QRegularExpression toolMessage = make("^((?:[A-Za-z]:)?[^:]+): (error|warning|note|fatal error): (.*)$");
    // ld against a section ("main.c:(.text.main+0x4): ...") or, with debug lines, against a line.
    const QRegularExpression linkerSection = make("^(.+?):\\(([^)]*)\\): (.*)$");
    const QRegularExpression linkerLine = make("^(.+?):(\\d+): (.*)$");
    // A binutils program's message without a kind ("avr-size: 'x.elf': No such file",
    // ".../bin/ld: region `text' overflowed by 10 bytes").
    const QRegularExpression binutils = make("^(?:(?:[A-Za-z]:)?[^:]*[/\\\\])?(?:avr-)?(?:ld|size|objcopy|objdump|as|ar|nm)(?:\\.exe)?: (.*)$");
    // avr-size's avr format: "Program:     138 bytes (0.4% Full)", no percentage for an unknown chip.
    const QRegularExpression sizeLine = make("^(?:Program|Data):\\s*(\\S*)\\s*bytes\\s*(?:\\(\\s*([^%]*)%)?");
};

const Patterns &patterns()
{
    static thread_local const Patterns p;
    return p;
}

Diagnostic::Kind kindOf(const QString &word)
{
    const QString w = word.toLower();
    if (w == QLatin1String("warning"))
        return Diagnostic::Kind::Warning;
    if (w == QLatin1String("note"))
        return Diagnostic::Kind::Note;
    return Diagnostic::Kind::Error; // error, fatal error
}

// ld's continuation lines that point back at the message before them.
bool isLinkerNote(const QString &text)
{
    return text.startsWith(QLatin1String("first defined here")) || text.startsWith(QLatin1String("first set here"));
}

std::optional<SizeFigures> sizeFigures(const QString &line, bool needPercent)
{
    const QRegularExpressionMatch m = patterns().sizeLine.match(line);
    if (!m.hasMatch() || (needPercent && !line.contains(QLatin1String("Full)"))))
        return std::nullopt;
    SizeFigures f;
    bool ok = false;
    f.bytes = m.captured(1).toDouble(&ok);
    if (!ok)
        f.bytes = 0;
    f.percent = m.captured(2).trimmed().toDouble(&ok);
    if (!ok)
        f.percent = 0;
    return f;
}

} // namespace

QString kindName(Diagnostic::Kind kind)
{
    switch (kind) {
    case Diagnostic::Kind::Error: return QStringLiteral("error");
    case Diagnostic::Kind::Warning: return QStringLiteral("warning");
    case Diagnostic::Kind::Note: return QStringLiteral("note");
    }
    return QString();
}

QList<Diagnostic> GccOutputParser::take()
{
    QList<Diagnostic> out;
    if (m_held)
        out << *m_held;
    m_held.reset();
    return out;
}

QList<Diagnostic> GccOutputParser::finish()
{
    m_function.clear();
    return take();
}

GccOutputParser::Parsed GccOutputParser::parseLine(const QString &line)
{
    Parsed p;
    // Blank lines, and the source line and caret gcc prints under a message (always indented).
    if (line.trimmed().isEmpty() || line.at(0).isSpace() || line == QLatin1String("compilation terminated."))
        return p;
    if (line.startsWith(QLatin1String("Program:"))) {
        p.program = sizeFigures(line, false);
        if (p.program)
            return p;
    }
    if (line.startsWith(QLatin1String("Data:"))) {
        p.data = sizeFigures(line, true);
        if (p.data)
            return p;
    }

    const Patterns &rx = patterns();
    if (const auto m = rx.functionHeading.match(line); m.hasMatch()) {
        p.diagnostics = take();
        m_function = m.captured(2);
        return p;
    }
    if (rx.otherHeading.match(line).hasMatch()) {
        p.diagnostics = take();
        m_function.clear();
        return p;
    }

    Diagnostic d;
    if (const auto m = rx.located.match(line); m.hasMatch()) {
        d.file = m.captured(1);
        d.line = m.captured(2).toInt();
        d.column = m.captured(3).isEmpty() ? -1 : m.captured(3).toInt();
        d.kind = kindOf(m.captured(4));
        d.text = m.captured(5);
    } else if (const auto t = rx.toolMessage.match(line); t.hasMatch()) {
        d.kind = kindOf(t.captured(2));
        d.text = t.captured(3);
    } else if (const auto s = rx.linkerSection.match(line); s.hasMatch()) {
        d.file = s.captured(1);
        d.text = s.captured(3);
        if (isLinkerNote(d.text))
            d.kind = Diagnostic::Kind::Note;
    } else if (const auto b = rx.binutils.match(line); b.hasMatch()) {
        d.text = b.captured(1);
    } else if (const auto l = rx.linkerLine.match(line); l.hasMatch()) {
        d.file = l.captured(1);
        d.line = l.captured(2).toInt();
        d.text = l.captured(3);
        if (isLinkerNote(d.text))
            d.kind = Diagnostic::Kind::Note;
    } else {
        return p; // not a message: the caller shows the line, nothing more
    }
    // The build hands gcc its sources as "./name", so that no name reads as an option; the
    // messages name them as the project's tree does.
    while (d.file.startsWith(QLatin1String("./")))
        d.file.remove(0, 2);
    // A heading names the function of the messages after it; a program's own message has none.
    if (!d.file.isEmpty())
        d.function = m_function;

    if (d.kind == Diagnostic::Kind::Note && m_held) {
        m_held->notes << d;
        return p;
    }
    p.diagnostics = take();
    if (d.kind == Diagnostic::Kind::Note)
        p.diagnostics << d; // a note of its own (#pragma message): nothing to attach it to
    else
        m_held = d;
    return p;
}
