#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Monitor {

// What a sent line ends with.
enum class LineEnd { None, CR, LF, CRLF };

QByteArray lineEndBytes(LineEnd eol);
// "none", "cr", "lf", "crlf" (any case); nothing for another word.
std::optional<LineEnd> lineEndFromName(const QString &name);
QString lineEndName(LineEnd eol);

enum class State {
    Closed,  // no port
    Waiting, // the port is held by a job or another program: opens when it is free
    Open,
    Paused,  // given up to a job; comes back when the job ends
};

// The baud rates a port is opened at: what a serial adapter can be asked for.
constexpr qint32 MinBaud = 50;
constexpr qint32 MaxBaud = 4000000;

} // namespace Monitor
