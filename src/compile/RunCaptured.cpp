/*
 * Starts one program, reads its output through an OutputDecoder in chunks and hands each decoded
 * chunk to the callback. When the callback asks to stop, or the time limit passes, it ends the
 * program's process group. It then waits for the end, reads what is left and fills a RunResult
 * whose error text tells how the run ended. CommandText only builds the text shown for a command.
 */
#include "RunCaptured.h"

#include "OutputLines.h"
#include "ProcessGroup.h"

#include <QDeadlineTimer>
#include <QProcess>

RunResult RunCaptured(const QString &program, const QStringList &arguments, const OutputCallback &callback,
                      const RunOptions &options)
{
    RunResult result;
    QProcess proc;
    proc.setProcessChannelMode(options.standardOutputFile.isEmpty() ? QProcess::MergedChannels
                                                                    : QProcess::SeparateChannels);
    if (!options.standardOutputFile.isEmpty()) {
        proc.setStandardOutputFile(options.standardOutputFile, QIODevice::Truncate);
        // Standard output now goes to the file, so every proc.read() below drains standard error.
        proc.setReadChannel(QProcess::StandardError);
    }
    if (!options.workingDirectory.isEmpty())
        proc.setWorkingDirectory(options.workingDirectory);
    if (options.environment)
        proc.setProcessEnvironment(*options.environment);

    bool stop = false;
    OutputDecoder decoder;
    // The read channel is the one left to read (standard error when standard output goes to a
    // file); everything waiting is read, chunk by chunk.
    auto deliver = [&](const QString &text) {
        if (!text.isEmpty() && callback && callback(text))
            stop = true;
    };
    auto drain = [&] {
        while (!stop) {
            // Asks for fewer bytes by what the decoder still holds, so held and new bytes together
            // stay within OutputChunkBytes: with 2 bytes held, at most 2398 are read.
            const QByteArray chunk = proc.read(OutputChunkBytes - decoder.heldBytes());
            if (chunk.isEmpty())
                break;
            deliver(decoder.decode(chunk));
        }
    };

    ProcessGroup::adopt(proc);
    proc.start(program, arguments);
    // On failure `started` stays false and the error is Qt's reason.
    if (!proc.waitForStarted(10000)) {
        result.error = proc.errorString();
        return result;
    }
    result.started = true;
    // A limit of 0 or less never expires.
    const QDeadlineTimer limit = options.timeLimitMs > 0 ? QDeadlineTimer(options.timeLimitMs) : QDeadlineTimer(QDeadlineTimer::Forever);
    while (!stop && proc.state() != QProcess::NotRunning && !limit.hasExpired()) {
        // The 100 ms wait lets stop, exit and the deadline be checked about ten times a second.
        proc.waitForReadyRead(100);
        drain();
    }
    // Counts as timed out only when the deadline, not the callback, ended the loop while the
    // program still ran.
    result.timedOut = !stop && proc.state() != QProcess::NotRunning && limit.hasExpired();
    if ((stop || result.timedOut) && proc.state() != QProcess::NotRunning)
        ProcessGroup::end(proc, 0);
    // What arrived with the end is still read, so no output is lost.
    proc.waitForFinished(-1);
    drain();
    // The decoder's held bytes are flushed only when the callback never asked to stop.
    if (!stop)
        deliver(decoder.finish());
    result.stopped = stop;
    // An end that this code caused by stopping or timing out is not a crash.
    result.crashed = proc.exitStatus() == QProcess::CrashExit && !stop && !result.timedOut;
    result.exitCode = proc.exitCode();
    // Timeout comes before crash, and crash before exit code; a stopped run gets no error. With
    // timeLimitMs 10000 the text says "10 s".
    if (result.timedOut)
        result.error = QStringLiteral("%1 did not end within %2 s and was ended").arg(program).arg(options.timeLimitMs / 1000);
    else if (result.crashed)
        result.error = QStringLiteral("%1 crashed").arg(program);
    else if (!stop && result.exitCode != 0)
        result.error = QStringLiteral("%1 exited with code %2").arg(program).arg(result.exitCode);
    return result;
}

// For "avr-gcc" with {"-o", "my file.o"} this gives "avr-gcc" -o "my file.o", with the program
// also in quotes.
QString CommandText(const QString &program, const QStringList &arguments)
{
    QString text = QLatin1Char('"') + program + QLatin1Char('"');
    for (const QString &a : arguments) {
        text += QLatin1Char(' ');
        text += a.contains(QLatin1Char(' ')) ? QLatin1Char('"') + a + QLatin1Char('"') : a;
    }
    return text;
}
