#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// How a job asks the holder of a serial port (a serial monitor, in this program or another) to
// give the port up, and tells it when the job is over. The holder keeps the port's lock file
// while it has the port open and listens on a local socket beside it; a job that finds the lock
// taken connects there:
//
//   job    -> holder  "TVY1 YIELD <pid> <job name>"   give the port up for this job
//   holder -> job     "TVY1 YIELDED"                   closed and unlocked: take the lock now
//   holder -> job     "TVY1 REFUSED <reason>"          keeps the port
//   job    -> holder  "TVY1 DATA <ms> <hex>"           bytes the job read from the target but did
//                                                       not use (the started program's), and when
//   job    -> holder  "TVY1 DONE"                      the job has released the lock
//   holder -> job     "TVY1 BACK"                      the port is open here again
//
// One message per line (LF); a closed connection counts as DONE, so a job that dies still gives
// the port back. A job that keeps the device open after DONE (PortHandOver.h) lets go of it at
// BACK, at the end of the connection or after HandOverLimitMs, whichever comes first, so the
// device is never without an opener and nothing the target sends in between is lost. Both ends read the other's bytes as outside input: a line longer than MaxLine
// or one that does not parse ends the conversation.
namespace PortYield {

constexpr int MaxLine = 256;
// How long a job waits for the holder's answer before it gives up with a clear message.
constexpr int AnswerTimeoutMs = 2000;
// How long a job keeps the device open for a holder that does not say BACK.
constexpr int HandOverLimitMs = 3000;
// Bytes per DATA line, so that each stays well inside MaxLine.
constexpr int DataChunk = 100;

enum class Kind { Invalid, Yield, Yielded, Refused, Done, Data, Back };

struct Message {
    Kind kind = Kind::Invalid;
    qint64 pid = 0;  // Yield: the asking process
    QString text;    // Yield: the job's name; Refused: the reason
    QByteArray bytes; // Data: the bytes
    qint64 time = 0;  // Data: when they arrived, milliseconds since the epoch
};

// One line without its LF (a CR before it is allowed).
Message parse(const QByteArray &line);

QByteArray yield(qint64 pid, const QString &job);
QByteArray yielded();
QByteArray refused(const QString &reason);
QByteArray done();
// As many DATA lines as `bytes` needs (none for no bytes).
QByteArray data(const QByteArray &bytes, qint64 time);
QByteArray back();

// The socket a holder of `port` listens on, beside the port's lock file.
QString socketPathFor(const QString &lockFile);

// Bytes of a connection to whole lines. A line that grows past MaxLine without its end makes the
// reader overflow(): the peer is not speaking this protocol and the caller hangs up.
class LineReader
{
public:
    QList<QByteArray> feed(const QByteArray &bytes);
    bool overflow() const { return m_overflow; }

private:
    QByteArray m_partial;
    bool m_overflow = false;
};

} // namespace PortYield
