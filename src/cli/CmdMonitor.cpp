// torvane-cli monitor: the port's bytes to stdout, stdin's lines to the port.
#include "Commands.h"

#include "CliProject.h"
#include "HardwareArbiter.h"
#include "MonitorSession.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <utility>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe that turns SIGINT/SIGTERM into an event of the loop.
int g_signalPipe[2] = {-1, -1};

void onStopSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int runMonitor(const QCommandLineParser &p)
{
    const QString port = p.value(QStringLiteral("port"));
    if (port.isEmpty()) {
        err() << "torvane-cli: --port is missing\n";
        return 1;
    }
    bool baudOk = false;
    const qint32 baud = p.value(QStringLiteral("baud")).toInt(&baudOk);
    if (!baudOk) {
        err() << "torvane-cli: --baud is a number of bits per second\n";
        return 1;
    }
    const std::optional<Monitor::LineEnd> eol =
        Monitor::lineEndFromName(p.isSet(QStringLiteral("eol")) ? p.value(QStringLiteral("eol")) : QStringLiteral("lf"));
    if (!eol) {
        err() << "torvane-cli: --eol is none, cr, lf or crlf\n";
        return 1;
    }
    const bool timestamps = p.isSet(QStringLiteral("timestamps"));

    MonitorSession session(HardwareArbiter::defaultLockFolder());
    session.setReconnect(p.isSet(QStringLiteral("reconnect")));
    QEventLoop loop;
    int exitCode = 0;
    bool atLineStart = true;
    QObject::connect(&session, &MonitorSession::received, [&](const QByteArray &bytes, const QString &, qint64 time) {
        if (!timestamps) {
            writeOut(bytes);
            return;
        }
        // The time of the chunk's first byte is the best this side knows of each line in it.
        const QByteArray stamp = QDateTime::fromMSecsSinceEpoch(time).toString(QStringLiteral("[HH:mm:ss.zzz] ")).toLatin1();
        QByteArray outBytes;
        for (const char c : bytes) {
            if (atLineStart)
                outBytes += stamp;
            outBytes += c;
            atLineStart = c == '\n';
        }
        writeOut(outBytes);
    });
    QObject::connect(&session, &MonitorSession::statusLine, [&](const QString &line) {
        // Bytes after a pause or a loss start a line of their own, stamped when they came, not
        // the rest of a line the port left open before.
        if (!atLineStart) {
            writeOut("\n");
            atLineStart = true;
        }
        err() << "torvane-cli: " << line << "\n";
        err().flush();
    });
    QObject::connect(&session, &MonitorSession::sendRefused, [](const QString &why) {
        err() << "torvane-cli: " << why << "\n";
        err().flush();
    });
    // Closed without being asked: the port could not be opened or went away.
    QObject::connect(&session, &MonitorSession::stateChanged, [&](Monitor::State s) {
        if (s == Monitor::State::Closed) {
            exitCode = 1;
            loop.quit();
        }
    });

    // stdin's lines go to the port; at its end the monitor goes on showing the port.
    QByteArray typed;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            input.setEnabled(false);
            if (!typed.isEmpty())
                session.sendBytes(std::exchange(typed, QByteArray()) + Monitor::lineEndBytes(*eol));
            return;
        }
        typed.append(buf, n);
        for (qsizetype lf = typed.indexOf('\n'); lf >= 0; lf = typed.indexOf('\n')) {
            QByteArray line = typed.left(lf);
            typed.remove(0, lf + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            session.sendBytes(line + Monitor::lineEndBytes(*eol));
        }
    });

    if (::pipe(g_signalPipe) != 0) {
        err() << "torvane-cli: cannot set up the stop signal\n";
        return 1;
    }
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    QSocketNotifier stop(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    QString error;
    if (!session.open(port, baud, &error)) {
        err() << "torvane-cli: " << error << "\n";
        return 1;
    }
    loop.exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return exitCode;
}

