#include "TAvrDudeThread.h"

#include "AvrDudeOutput.h"
#include "Paths.h"
#include "ProcessGroup.h"

#include <QElapsedTimer>
#include <QProcess>

namespace {

constexpr int ChunkBytes = 2400;

bool blank(const QStringList &args)
{
    for (const QString &a : args) {
        if (!a.trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace

TAvrDudeThread::TAvrDudeThread(QObject *parent) : QThread(parent) {}

void TAvrDudeThread::pause(int ms)
{
    // The pauses give an FT232R time to settle after its reset pulse; a stop cuts them short.
    QElapsedTimer t;
    t.start();
    while (!FbStopConsole && t.elapsed() < ms)
        msleep(10);
}

void TAvrDudeThread::run()
{
    setPriority(QThread::TimeCriticalPriority);
    bool goOn = true;
    try {
        if (PulseResetLine && !blank(AvrFuseBits)) {
            emit needFt232Reset();
            pause(950);
        }
        if (!blank(AvrFuseBits)) {
            goOn = runOne(AvrDudeOutput::Fuses, AvrFuseBits);
            emit actionEnd(goOn ? AvrDudeOutput::Fuses : -1, goOn ? 2 : -1, goOn ? QStringLiteral("fuses") : FErrorDesc);
            pause(950);
        }
        if (PulseResetLine && !blank(AvrFuseBits)) {
            emit needFt232Reset();
            pause(950);
        }
        if (goOn && !FbStopConsole && !blank(AvrDudeParams)) {
            goOn = runOne(AvrDudeOutput::Upload, AvrDudeParams);
            emit actionEnd(goOn ? AvrDudeOutput::Upload : -1, goOn ? 1 : -1, goOn ? QStringLiteral("upload") : FErrorDesc);
        }
        if (goOn && !FbStopConsole && !blank(AvrLockBits)) {
            goOn = runOne(AvrDudeOutput::LockBits, AvrLockBits);
            emit actionEnd(goOn ? AvrDudeOutput::LockBits : -1, goOn ? 3 : -1, goOn ? QStringLiteral("lock") : FErrorDesc);
        }
        if (PulseResetLine && !blank(AvrLockBits) && !FbStopConsole) {
            msleep(50);
            emit needFt232Reset();
            pause(950);
        }
    } catch (...) {
        // Nothing may leave the thread; the owner still learns that the run ended.
    }
}

bool TAvrDudeThread::runOne(int action, const QStringList &args)
{
    FErrorDesc.clear();
    AvrDudeOutput reader;
    reader.begin(action, TargetMCU);

    QProcess proc;
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setWorkingDirectory(TempPath());
    // avrdude comes through a launcher: what the launcher starts must end with it.
    ProcessGroup::adopt(proc);
    proc.start(AvrDudePathName, args, QIODevice::ReadOnly);
    if (!proc.waitForStarted(10000)) {
        FErrorDesc = QStringLiteral("Error: avrdude could not be started (%1): %2").arg(AvrDudePathName, proc.errorString());
        return false;
    }

    bool stopped = false; // the reader saw an error line
    bool silent = false;  // no output for SilenceLimitMs
    QElapsedTimer quiet;
    quiet.start();
    auto drain = [&]() {
        while (!stopped && proc.bytesAvailable() > 0) {
            // The reader decodes: a read that ends inside a character ("ł" in a path) keeps its
            // first bytes back until the rest arrives.
            const AvrDudeOutput::Step step = reader.feed(proc.read(ChunkBytes - reader.heldBytes()));
            quiet.restart();
            if (!step.text.isEmpty())
                emit consoleChunk(step.text);
            if (step.percent >= 0 && action == AvrDudeOutput::Upload)
                emit progress(action, step.percent);
            stopped = step.stop;
        }
    };
    while (!stopped && !FbStopConsole) {
        const bool more = proc.waitForReadyRead(100);
        drain();
        if (!more && proc.state() == QProcess::NotRunning)
            break;
        if (quiet.elapsed() >= SilenceLimitMs) {
            silent = true;
            break;
        }
    }
    if (stopped || FbStopConsole || silent) {
        ProcessGroup::end(proc);
    } else {
        proc.waitForFinished(5000);
        drain();
        if (!stopped) {
            const AvrDudeOutput::Step last = reader.finish();
            if (!last.text.isEmpty())
                emit consoleChunk(last.text);
            stopped = last.stop;
        }
    }

    // The end is judged in order: an error line avrdude printed, a stop request, a crash or a
    // kill, the exit status. Only a clean exit without an error line counts as done.
    if (stopped) {
        FErrorDesc = reader.errorDesc();
        return false;
    }
    if (silent) {
        FErrorDesc = QString::fromLatin1(SilentText);
        return false;
    }
    if (FbStopConsole) {
        FErrorDesc = QStringLiteral("Error: stopped before avrdude finished - the chip may hold an incomplete program");
        return false;
    }
    if (proc.exitStatus() != QProcess::NormalExit) {
        FErrorDesc = QStringLiteral("Error: avrdude ended abnormally before it finished - the chip may hold an incomplete program");
        return false;
    }
    if (proc.exitCode() != 0) {
        FErrorDesc = QStringLiteral("Error while programming: avrdude ended with exit code %1").arg(proc.exitCode());
        return false;
    }
    // avrdude said the write is done: the bar shows the end even when its last marks were
    // printed in a way the count missed.
    if (action == AvrDudeOutput::Upload)
        emit progress(action, 100);
    return true;
}
