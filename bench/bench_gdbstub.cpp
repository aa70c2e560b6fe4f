// The simulated chip under the debugger: gdb attached through the private socket, a breakpoint
// set where the program never goes, and `continue`. Printed against a plain run of the same
// program in the same process: the real-time ratio of a paced run (both should keep the chip's
// own clock, 1.00) and the simulated MHz of an unpaced one (the cost of the breakpoint table and
// of listening for gdb).
#include "SimSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr quint32 Clock = 16000000;

QByteArray frame(const QByteArray &payload)
{
    quint8 sum = 0;
    for (const char c : payload)
        sum = quint8(sum + quint8(c));
    return '$' + payload + '#' + QByteArray::number(sum, 16).rightJustified(2, '0');
}

// Seconds of wall time for `seconds` of simulated time; with `debugged`, gdb's part is played by
// a socket that sets the breakpoint and continues.
double run(const SimProgram &program, bool paced, double seconds, bool debugged)
{
    SimSession session;
    SimSession::Options o;
    o.program = program;
    o.paced = paced;
    o.stopAfterSeconds = seconds;
    o.debug = debugged;
    QEventLoop loop;
    QObject::connect(&session, &SimSession::ended, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QString error;
    if (!session.start(o, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    int fd = -1;
    QElapsedTimer t;
    if (debugged) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(session.gdbSocket());
        std::memcpy(a.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "cannot reach the debugger's socket\n");
            return -1;
        }
        // The last word of the flash: never reached, but looked up after every instruction.
        const QByteArray talk = frame("Z0,7ffe,2") + frame("c");
        t.start();
        if (::send(fd, talk.constData(), size_t(talk.size()), MSG_NOSIGNAL) != talk.size())
            return -1;
    } else {
        t.start();
    }
    loop.exec();
    const double wall = t.nsecsElapsed() / 1e9;
    if (fd >= 0)
        ::close(fd);
    return wall;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString elf = dir.filePath(QStringLiteral("blink.elf"));
    QProcess gcc;
    gcc.setProcessChannelMode(QProcess::ForwardedChannels);
    gcc.start(QStringLiteral("avr-gcc"), {QStringLiteral("-mmcu=atmega328p"), QStringLiteral("-DF_CPU=16000000UL"), QStringLiteral("-Os"),
                                          QStringLiteral("-o"), elf, QStringLiteral(BENCH_EXAMPLES "/blink/main.c")});
    SimProgram program;
    program.mcu = QStringLiteral("atmega328p");
    program.frequency = Clock;
    QString error;
    if (!gcc.waitForFinished(60000) || gcc.exitCode() != 0 || !program.loadFile(elf, &error)) {
        std::fprintf(stderr, "cannot build the blink example: %s\n", qPrintable(error));
        return 1;
    }
    constexpr double Paced = 2.0, Unpaced = 10.0;
    double plainPaced = 1e9, gdbPaced = 1e9, plainFast = 1e9, gdbFast = 1e9;
    for (int r = 0; r < 2; ++r) {
        plainPaced = qMin(plainPaced, run(program, true, Paced, false));
        gdbPaced = qMin(gdbPaced, run(program, true, Paced, true));
        plainFast = qMin(plainFast, run(program, false, Unpaced, false));
        gdbFast = qMin(gdbFast, run(program, false, Unpaced, true));
    }
    if (plainPaced <= 0 || gdbPaced <= 0 || plainFast <= 0 || gdbFast <= 0)
        return 1;
    std::printf("blink on a simulated ATmega328P at 16 MHz, best of 2\n");
    std::printf("paced, %.0f s simulated:    plain run real-time ratio %.3f   under gdb %.3f   gdb/plain %.3f\n", Paced, Paced / plainPaced,
                Paced / gdbPaced, plainPaced / gdbPaced);
    std::printf("unpaced, %.0f s simulated: plain run %6.1f MHz   under gdb %6.1f MHz   gdb/plain %.3f\n", Unpaced,
                Unpaced * Clock / plainFast / 1e6, Unpaced * Clock / gdbFast / 1e6, plainFast / gdbFast);
    return 0;
}
