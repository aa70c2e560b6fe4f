#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The Windows 8-bit code pages that text files from Windows installations arrive in. Every byte
// value has a character (the undefined ones map to the C1 control of the same value), so decoding
// and encoding again gives the same bytes.
namespace CodePage {

enum class Name { Windows1250, Windows1252 };

QString decode(const QByteArray &bytes, Name page);
// False, with *out untouched, when a character of the text has no byte in the page.
[[nodiscard]] bool encode(const QString &text, Name page, QByteArray *out);

// "Windows-1250" or "cp1250" (any case), and the same for 1252; nothing for other names.
std::optional<Name> fromName(const QString &name);
QString nameOf(Name page);

} // namespace CodePage
