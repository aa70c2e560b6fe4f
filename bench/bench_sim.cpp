// The simulated chip at 16 MHz, unpaced: the simulated MHz Torvane's session achieves against the
// chip's own clock (the real-time ratio, above 1: faster than the chip), and against simavr's
// bare run loop on the same program in the same process (Torvane's overhead).
#include "ElfImage.h"
#include "SimSession.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>

extern "C" {
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
}

namespace {

constexpr quint32 Clock = 16000000;
constexpr double Seconds = 10.0; // of simulated time per round

QString compile(const QTemporaryDir &dir, const QString &source, const QString &name)
{
    const QString elf = dir.filePath(name + QStringLiteral(".elf"));
    QProcess gcc;
    gcc.setProcessChannelMode(QProcess::ForwardedChannels);
    gcc.start(QStringLiteral("avr-gcc"), {QStringLiteral("-mmcu=atmega328p"), QStringLiteral("-DF_CPU=16000000UL"), QStringLiteral("-Os"),
                                          QStringLiteral("-o"), elf, source});
    return gcc.waitForFinished(60000) && gcc.exitCode() == 0 ? elf : QString();
}

// Seconds of wall time for Seconds of simulated time through SimSession, as the window runs it.
double throughSession(const SimProgram &program)
{
    SimSession session;
    SimSession::Options o;
    o.program = program;
    o.paced = false;
    o.stopAfterSeconds = Seconds;
    QEventLoop loop;
    QObject::connect(&session, &SimSession::ended, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    QString error;
    if (!session.start(o, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return -1;
    }
    loop.exec();
    return t.nsecsElapsed() / 1e9;
}

// The same with simavr alone: its run loop and nothing else.
double bareSimavr(const SimProgram &program)
{
    avr_t *avr = avr_make_mcu_by_name("atmega328p");
    avr_init(avr);
    avr->frequency = Clock;
    avr->log = LOG_NONE;
    std::memcpy(avr->flash, program.flash.constData(), size_t(program.flash.size()));
    // The same chip as Torvane runs: a UART that really executes every poll of the program
    // (simavr's default skips time on each poll) and prints nothing.
    uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~uint32_t(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    const avr_cycle_count_t until = avr_cycle_count_t(Seconds * Clock);
    QElapsedTimer t;
    t.start();
    while (avr->cycle < until)
        avr_run(avr);
    const double s = t.nsecsElapsed() / 1e9;
    avr_terminate(avr);
    std::free(avr);
    return s;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const struct {
        const char *name;
        QString source;
    } programs[] = {
        {"blink (busy delay loop)", QStringLiteral(BENCH_EXAMPLES "/blink/main.c")},
        {"hello (polls its UART)", QStringLiteral(BENCH_FIXTURES "/hello/main.c")},
    };
    std::printf("simulated ATmega328P at 16 MHz, unpaced, %.0f s of simulated time per round, best of 3\n", Seconds);
    double worst = 1e9;
    for (const auto &p : programs) {
        const QString elf = compile(dir, p.source, QString::number(&p - programs));
        SimProgram program;
        QString error;
        program.mcu = QStringLiteral("atmega328p");
        program.frequency = Clock;
        if (elf.isEmpty() || !program.loadFile(elf, &error)) {
            std::fprintf(stderr, "cannot build %s: %s\n", p.name, qPrintable(error));
            return 1;
        }
        double session = 1e9, bare = 1e9;
        for (int r = 0; r < 3; ++r) {
            session = qMin(session, throughSession(program));
            bare = qMin(bare, bareSimavr(program));
        }
        if (session <= 0)
            return 1;
        const double mhz = Seconds * Clock / session / 1e6;
        const double bareMhz = Seconds * Clock / bare / 1e6;
        worst = qMin(worst, mhz / 16.0);
        std::printf("%-26s Torvane %6.1f MHz  real-time ratio %5.2f   simavr alone %6.1f MHz  Torvane/simavr %4.2f\n", p.name, mhz,
                    mhz / 16.0, bareMhz, mhz / bareMhz);
    }
    std::printf("lowest real-time ratio %.2f (target >= 1.0)\n", worst);
    return worst >= 1.0 ? 0 : 1;
}
