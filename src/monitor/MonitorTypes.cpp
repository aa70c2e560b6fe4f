/*
 * Maps the four line ends to the bytes they send and to lower-case names, and maps a name back.
 * lineEndFromName compares the name with each value's name ignoring case, so "CRLF" and "crlf"
 * both give CRLF and any other word gives nullopt.
 */
#include "MonitorTypes.h"

namespace Monitor {

QByteArray lineEndBytes(LineEnd eol)
{
    switch (eol) {
    case LineEnd::None:
        return QByteArray();
    case LineEnd::CR:
        return QByteArrayLiteral("\r");
    case LineEnd::LF:
        return QByteArrayLiteral("\n");
    case LineEnd::CRLF:
        return QByteArrayLiteral("\r\n");
    }
    // This is reached only for a value outside the four enumerators, which sends nothing.
    return QByteArray();
}

std::optional<LineEnd> lineEndFromName(const QString &name)
{
    for (const LineEnd e : {LineEnd::None, LineEnd::CR, LineEnd::LF, LineEnd::CRLF}) {
        if (name.compare(lineEndName(e), Qt::CaseInsensitive) == 0)
            return e;
    }
    return std::nullopt;
}

QString lineEndName(LineEnd eol)
{
    switch (eol) {
    case LineEnd::None:
        return QStringLiteral("none");
    case LineEnd::CR:
        return QStringLiteral("cr");
    case LineEnd::LF:
        return QStringLiteral("lf");
    case LineEnd::CRLF:
        return QStringLiteral("crlf");
    }
    return QString();
}

} // namespace Monitor
