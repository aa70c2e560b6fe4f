#pragma once

#include <QByteArray>
#include <QStringList>

namespace SourceScan {
// What one source or header says that decides whether and how a compile can be reused.
struct Facts {
    bool timeMacro = false;      // __TIME__ or __TIMESTAMP__
    bool dateMacro = false;      // __DATE__
    bool unknownInclude = false; // an #include whose file cannot be told from the text
    bool asmInclude = false;     // an assembler .incbin or .include, which reads a file
    QStringList quoted;          // the names of its #include "..." lines
};
Facts scan(const QByteArray &text);
} // namespace SourceScan
