#pragma once

#include <QString>
#include <QStringList>

// The outside programs the editor hands files to: the formatter, the user's external editor and
// the user buttons. Every one is started directly with the path as one argument: no shell sees
// a file name, so spaces, quotes, "$" or ";" in it open the right file and run nothing else.
namespace ExternalTools {

// The formatter's options: Java braces, padding around operators and inside parentheses, none
// outside them, quiet.
inline constexpr const char *AStyleOptions = "--style=java -pDUq";

struct FormatResult {
    bool ok = false;
    QString text;  // the formatted text (the input when formatting failed)
    QString error; // why it failed
};
// Formats C text with `astyle` (the data folder's launcher, or the system's astyle when that is
// missing). The text goes through a private temporary file, so two windows never swap texts; a
// formatter that is missing or fails leaves the text as it was.
FormatResult Format(const QString &text, const QString &astyle);

// Starts `program` with `file` as its only argument; false with *error when it cannot start.
bool OpenWith(const QString &program, const QString &file, QString *error);

} // namespace ExternalTools
