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
//   job    -> holder  "TVY1 DONE"                      the job has released the lock
//
// One message per line (LF); a closed connection counts as DONE, so a job that dies still gives
// the port back. Both ends read the other's bytes as outside input: a line longer than MaxLine
// or one that does not parse ends the conversation.
namespace PortYield {

constexpr int MaxLine = 256;
// How long a job waits for the holder's answer before it gives up with a clear message.
constexpr int AnswerTimeoutMs = 2000;

enum class Kind { Invalid, Yield, Yielded, Refused, Done };

struct Message {
    Kind kind = Kind::Invalid;
    qint64 pid = 0;  // Yield: the asking process
    QString text;    // Yield: the job's name; Refused: the reason
};

// One line without its LF (a CR before it is allowed).
Message parse(const QByteArray &line);

QByteArray yield(qint64 pid, const QString &job);
QByteArray yielded();
QByteArray refused(const QString &reason);
QByteArray done();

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
