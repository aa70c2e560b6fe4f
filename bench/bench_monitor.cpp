// Bytes per second the serial monitor delivers from a flooded pseudo-terminal (a socat pair at a
// nominal 1,000,000 baud; the kernel does not pace it), against `cat` reading the same terminal,
// in the same run. Both read until the same 16 MiB have arrived; the monitor also with its log.
#include "MonitorSession.h"
#include "SocatPair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// Used both as the length of the payload and as the byte count each reader must reach before its
// time counts.
constexpr qint64 Size = 16 * 1024 * 1024;

// Writes in chunks of at most 64 KiB and loops over partial writes. It stops at the first error or
// zero return, and the reader then falls short of Size and its run reports -1.
void writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(qMin<qsizetype>(data.size() - done, 65536)));
        if (n <= 0)
            return;
        done += n;
    }
}

// The reading end made raw for cat, as the monitor's port makes it for itself.
void makeRaw(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    ::close(fd);
}

// The first exec waits for the session to report Open; only then is the writer started and the
// clock running. The second exec ends when Size bytes have arrived or after 120 s.
double monitorRun(SocatPair &pair, const QByteArray &data, const QString &locks, const QString &log)
{
    MonitorSession session(locks);
    session.setScrollbackLines(10000);
    if (!log.isEmpty())
        session.startLog(log);
    QEventLoop loop;
    qint64 got = 0;
    // Counts every delivered chunk and quits the loop once the total reaches Size.
    QObject::connect(&session, &MonitorSession::received, [&](const QByteArray &b) {
        got += b.size();
        if (got >= Size)
            loop.quit();
    });
    QObject::connect(&session, &MonitorSession::stateChanged, [&](Monitor::State s) {
        if (s == Monitor::State::Open)
            loop.quit();
    });
    QString error;
    session.open(pair.b(), 1000000, &error);
    loop.exec();
    QElapsedTimer t;
    t.start();
    // The writer runs on its own thread, so the event loop keeps serving the session's reads while
    // writes block.
    std::thread writer([&] { writeAll(pair.writeEnd(), data); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = t.nsecsElapsed() / 1e6;
    // Joined before returning, because the thread holds references to pair and data.
    writer.join();
    return got >= Size ? ms : -1;
}

double catRun(SocatPair &pair, const QByteArray &data)
{
    makeRaw(pair.b());
    QProcess cat;
    cat.start(QStringLiteral("cat"), {pair.b()});
    cat.waitForStarted();
    ::usleep(100000); // cat has the terminal open before the first byte
    QElapsedTimer t;
    t.start();
    std::thread writer([&] { writeAll(pair.writeEnd(), data); });
    qint64 got = 0;
    // Polls cat's output in waits of up to 100 ms until Size bytes or 120 s.
    while (got < Size && t.elapsed() < 120000) {
        cat.waitForReadyRead(100);
        got += cat.readAllStandardOutput().size();
    }
    const double ms = t.nsecsElapsed() / 1e6;
    writer.join();
    // cat keeps reading the open terminal and does not exit by itself, so it is killed.
    cat.kill();
    cat.waitForFinished();
    return got >= Size ? ms : -1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    QByteArray data(Size, 0);
    QRandomGenerator rng(7);
    for (char &c : data)
        c = char(rng.bounded(256));
    constexpr int Rounds = 3;
    double bestMonitor = 1e12, bestLogged = 1e12, bestCat = 1e12;
    for (int r = 0; r < Rounds; ++r) {
        // Each kind in each round gets a new socat pair, so no bytes left over from one reader
        // reach the next.
        for (int kind = 0; kind < 3; ++kind) {
            SocatPair pair;
            if (!pair.start(dir.path()) || pair.writeEnd() < 0) {
                std::fprintf(stderr, "socat: %s\n", qPrintable(pair.error()));
                return 1;
            }
            const double ms = kind == 0 ? monitorRun(pair, data, dir.path(), QString())
                              : kind == 1 ? monitorRun(pair, data, dir.path(), dir.filePath(QStringLiteral("flood.log")))
                                          : catRun(pair, data);
            if (ms < 0) {
                std::fprintf(stderr, "the %s did not receive all bytes\n", kind == 2 ? "cat" : "monitor");
                return 1;
            }
            double &best = kind == 0 ? bestMonitor : kind == 1 ? bestLogged : bestCat;
            best = qMin(best, ms);
        }
    }
    // Megabytes (10^6 bytes) per second. For example, 16,777,216 bytes in 500 ms gives 33.55 MB/s.
    const auto rate = [](double ms) { return Size / (ms / 1000.0) / 1e6; };
    std::printf("16 MiB through a socat pseudo-terminal pair (best of %d)\n", Rounds);
    std::printf("  monitor session          %8.1f ms  %7.2f MB/s\n", bestMonitor, rate(bestMonitor));
    std::printf("  monitor session + log    %8.1f ms  %7.2f MB/s\n", bestLogged, rate(bestLogged));
    std::printf("  cat                      %8.1f ms  %7.2f MB/s\n", bestCat, rate(bestCat));
    // Both readers move the same byte count, so cat's time over the monitor's equals the monitor's
    // rate over cat's. Above 1 means the monitor is faster.
    std::printf("  ratio of bytes per second, monitor / cat: %.3f (with the log: %.3f)\n", bestCat / bestMonitor,
                bestCat / bestLogged);
    return 0;
}
