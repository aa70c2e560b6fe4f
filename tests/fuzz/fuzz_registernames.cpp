// What register help reads from outside: a chip header of the C library (the names it defines,
// following its includes) and the lines of a datasheet's page text.
#include "FuzzCheck.h"
#include "RegisterHelp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {
bool write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    static const bool ready = QDir(dir.path()).mkpath(QStringLiteral("avr"))
                              && write(dir.path() + QStringLiteral("/avr/io.h"),
                                       "#if defined (__AVR_ATmega328P__)\n#  include <avr/iom328p.h>\n#endif\n");
    if (!ready)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    // The same text serves as the chip's header, the pin names' header and the core registers' header.
    if (!write(dir.path() + QStringLiteral("/avr/iom328p.h"), bytes) || !write(dir.path() + QStringLiteral("/avr/common.h"), bytes)
        || !write(dir.path() + QStringLiteral("/avr/portpins.h"), bytes))
        return 0;
    // Every name is an identifier; a bit's register is one of the registers found; a name's other
    // name is a name found too.
    const QHash<QString, RegisterHelp::Symbol> symbols = RegisterHelp::Symbols(dir.path(), QStringLiteral("atmega328p"));
    for (auto it = symbols.cbegin(); it != symbols.cend(); ++it) {
        const QString &n = it.key();
        FUZZ_CHECK(!n.isEmpty() && n.at(0).isUpper());
        for (QChar c : n)
            FUZZ_CHECK((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                       || c == QLatin1Char('_'));
        if (!it->owner.isEmpty())
            FUZZ_CHECK(symbols.value(it->owner).kind == RegisterHelp::Symbol::Register);
        if (!it->aliasOf.isEmpty())
            FUZZ_CHECK(symbols.contains(it->aliasOf));
        if (it->kind == RegisterHelp::Symbol::Bit)
            FUZZ_CHECK(it->bit >= 0 && it->bit <= 7 && RegisterHelp::Describe(n, *it).startsWith(n));
    }
    FUZZ_CHECK(RegisterHelp::Names(dir.path(), QStringLiteral("atmega328p")).size() == symbols.size());

    // Page text: every line against the first word of the text.
    const QString text = QString::fromUtf8(bytes);
    const QString word = text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty).left(32);
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const RegisterHelp::LineKind kind = RegisterHelp::Classify(line, word);
        FUZZ_CHECK(RegisterHelp::DescribesOnLine(line, word) == (kind != RegisterHelp::LineKind::None));
        if (kind != RegisterHelp::LineKind::None)
            FUZZ_CHECK(line.simplified().contains(word));
    }
    return 0;
}
