/*
 * Drives the three avrdude jobs (the flash upload, the two-bus chip check and the USBasp reset)
 * and reports each as signals. An upload goes through the runner: the session composes the
 * command, fills the runner's fields, starts it, and learns the result from its action-end and
 * finished signals. A check or reset runs its own QProcess, or the injected probe runner,
 * collecting merged output until the process exits or falls silent; probeAnswered() then reads it.
 * With an arbiter set, each job first takes a token, which its end paths hand back; m_probeJob not
 * being None is what makes probing() true.
 */
#include "AvrDudeSession.h"

#include "AvrDudeOutput.h"
#include "ChipLists.h"
#include "ChipSignatures.h"
#include "HardwareArbiter.h"
#include "Paths.h"
#include "ProgrammerTable.h"
#include "ProcessGroup.h"
#include "TAvrDudeThread.h"
#include "TTvAvrDude.h"
#include "ToolsStore.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <utility>

AvrDudeSession::AvrDudeSession(TTvAvrDude *runner, QObject *parent) : QObject(parent), m_runner(runner)
{
    connect(m_runner, &TTvAvrDude::OnConsole, this, &AvrDudeSession::onConsole);
    // The upload's hold on the programmer ends with its worker, after its last report.
    connect(m_runner, &TTvAvrDude::finished, this, &AvrDudeSession::endUploadJob);
    // Only upload progress is passed on, and only while this session's upload runs, so a report
    // arriving after the action end (m_uploading already false) is dropped.
    connect(m_runner, &TTvAvrDude::OnProgress, this, [this](int act, int p) {
        if (act == adUpload && m_uploading)
            emit progress(p);
    });
    connect(m_runner, &TTvAvrDude::OnActionEnd, this, &AvrDudeSession::onActionEnd);
}

AvrDudeSession::~AvrDudeSession()
{
    // A probe still running goes with its whole group: no avrdude is left holding the programmer.
    if (m_probeProcess && m_probeProcess->state() != QProcess::NotRunning) {
        // Disconnected first, so the finished or error signal raised while the process is ended
        // cannot reach probeProcessEnded() on a session being destroyed.
        disconnect(m_probeProcess, nullptr, this, nullptr);
        ProcessGroup::end(*m_probeProcess, 3000);
    }
}

QString AvrDudeSession::msText(qint64 ms)
{
    QString digits = QString::number(qAbs(ms));
    // Commas go in from the right every three digits: 1234567 gives "1234,567", then "1,234,567";
    // -1500 gives "-1,500"; 0 stays "0".
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return (ms < 0 ? QStringLiteral("-") : QString()) + digits;
}

bool AvrDudeSession::upload(const Target &target, const QString &hexFile)
{
    // Asked before anything is shown: a refused upload leaves the running job's console alone.
    if (m_arbiter) {
        // The token is kept for the whole upload; every refusal below goes through endUploadJob(),
        // which gives it back.
        const HardwareArbiter::Grant g = m_arbiter->acquire(HardwareArbiter::Job::Upload, portKey(target.programmer));
        if (!g) {
            emit consoleAdd(g.refusal);
            emit uploadEnded(false, g.refusal);
            return false;
        }
        m_uploadToken = g.token;
    }
    emit consoleClear();
    m_console.clear();
    const AvrDudeCommands::Command c =
        AvrDudeCommands::upload(target.programmer, target.speedRow, target.mcuName, ShortPathOf(hexFile), target.toolDir,
                                target.verify);
    // Only the no-programmer error becomes a message box; any other error goes to the console, and
    // one that mentions the HEX file gets the full path appended, since the command holds only the
    // short path.
    if (!c.ok) {
        if (c.error == QLatin1String(AvrDudeCommands::NoProgrammerText))
            emit messageBox(c.error, QString::fromLatin1(AvrDudeCommands::NoProgrammerCaption));
        else
            emit consoleAdd(c.error + (c.error.contains(QLatin1String("HEX")) ? QStringLiteral(": ") + hexFile : QString()));
        endUploadJob();
        emit uploadEnded(false, c.error);
        return false;
    }
    // The launcher and Torvane's programmer names come from the tools store.
    if (!QFileInfo::exists(c.program)) {
        QString why;
        // Extraction is tried once, and its success is judged again by whether the program now
        // exists, so a silent extraction that left no program still refuses.
        if (!ToolsStore::ExtractAvrdudePackage(target.toolDir, &why) || !QFileInfo::exists(c.program)) {
            const QString text = QStringLiteral("ERROR - avrdude is not installed in ") + target.toolDir
                                 + (why.isEmpty() ? QString() : QStringLiteral(": ") + why);
            emit consoleAdd(text);
            endUploadJob();
            emit uploadEnded(false, text);
            return false;
        }
        emit progress(0);
    }
    if (m_runner->busy()) {
        emit consoleAdd(QStringLiteral("ERROR - avrdude is still running"));
        endUploadJob();
        emit uploadEnded(false, QStringLiteral("ERROR - avrdude is still running"));
        return false;
    }
    // The stopwatch starts here; the total-time line in onActionEnd() or endUploadJob() reads it.
    sw.start();
    emit consoleAdd(QStringLiteral("[") + c.display + QStringLiteral("]") + QStringLiteral("\r\n\r\n"));
    emit progressStart(QStringLiteral("Upload to µC:  "));
    // Both flags are set before the runner starts, so its first console text and action end are
    // taken as this upload's.
    AvrdudeErrorSeen = false;
    m_uploading = true;
    m_runner->AvrDudePathName = c.program;
    m_runner->AvrDudeParams = c.args;
    m_runner->Procesor = target.mcuName.toLower();
    const ProgrammerTable::Row *row = ProgrammerTable::find(target.programmer);
    // A programmer missing from the table gets no reset pulse.
    m_runner->PulseResetLine = row && row->resetByPulse;
    m_runner->AVRDUDE_START();
    if (!m_runner->busy()) { // nothing to run after all: no worker will end the job
        m_uploading = false;
        endUploadJob();
        emit uploadEnded(false, QStringLiteral("ERROR - avrdude was not started"));
        return false;
    }
    return true;
}

void AvrDudeSession::onConsole(const QString &chunk)
{
    QString text = chunk;
    // The runner's "-?" dummy word is removed from the text before it is kept or shown.
    text.remove(QStringLiteral("-?: "));
    text.remove(QStringLiteral("-? "));
    m_console += text;
    emit consoleAdd(text);
    // The whole upload's text is searched rather than the chunk, so "rc=-1" cut across two chunks
    // is still seen; upload() clears it each time.
    if (m_console.contains(QLatin1String("rc=-1")))
        AvrdudeErrorSeen = true;
}

void AvrDudeSession::onActionEnd(int act, int status, const QString &desc)
{
    Q_UNUSED(act);
    // Action ends with no upload running are ignored, and the flag is cleared first so the same
    // upload is never reported twice.
    if (!m_uploading)
        return;
    m_uploading = false;
    const bool ok = status > 0;
    if (!ok)
        emit consoleAdd(QStringLiteral("\r\n") + desc + QStringLiteral("\r\n"));
    emit consoleAdd(QStringLiteral("**** [Total upload time: ") + msText(sw.elapsed()) + QStringLiteral(" ms ] ****"));
    // The bar drops back to 0 on failure, and also when "rc=-1" was seen even though the status
    // reported success.
    if (AvrdudeErrorSeen || !ok)
        emit progress(0);
    emit uploadEnded(ok, ok ? QString() : desc);
}

QString AvrDudeSession::portKey(const QString &programmer)
{
    return QStringLiteral("usb:") + programmer;
}

void AvrDudeSession::setSilenceLimit(int ms)
{
    // The probe reads m_silenceMs at each start; the runner gets the same limit for uploads.
    m_silenceMs = ms;
    m_runner->SilenceLimitMs = ms;
}

void AvrDudeSession::stop()
{
    if (m_runner->busy())
        m_runner->avrdude_break();
    if (m_probeProcess) {
        // Marks the check as stopped so an ISP probe that ends without a chip does not go on to
        // the TPI bus.
        m_probeStopped = true;
        // The whole group: the launcher's avrdude must not live on holding the programmer. Its
        // end comes back as the probe's answer, which ends the job.
        ProcessGroup::endGroup(m_probeProcess->processId());
        m_probeProcess->kill();
    }
}

void AvrDudeSession::endUploadJob()
{
    // Reached from the worker's finished signal and from upload()'s failure paths. Those paths run
    // before m_uploading is set, or clear it first, so they only release the token; the first
    // branch is left for a worker that ended while an upload was still expected, that is, without
    // an action end.
    if (m_uploading && !m_runner->busy()) {
        // Stopped before avrdude ran: the worker ended without an action end to report.
        m_uploading = false;
        const QString text = QStringLiteral("Error: stopped before avrdude started - nothing was written");
        emit consoleAdd(QStringLiteral("\r\n") + text + QStringLiteral("\r\n"));
        emit consoleAdd(QStringLiteral("**** [Total upload time: ") + msText(sw.elapsed()) + QStringLiteral(" ms ] ****"));
        emit progress(0);
        if (m_arbiter && m_uploadToken)
            m_arbiter->release(std::exchange(m_uploadToken, 0));
        emit uploadEnded(false, text);
        return;
    }
    if (m_arbiter && m_uploadToken)
        m_arbiter->release(std::exchange(m_uploadToken, 0));
}

quint32 AvrDudeSession::probeSignature(const QByteArray &output)
{
    // The first line with a signature wins; later ones are not looked at.
    for (const QByteArray &line : output.split('\n')) {
        const QString sig = AvrDudeOutput::signatureIn(QString::fromLocal8Bit(line));
        if (!sig.isEmpty())
            return ChipSignatures::parseSignature(sig);
    }
    return 0;
}

bool AvrDudeSession::probeBus(bool isp)
{
    const AvrDudeCommands::Command c = AvrDudeCommands::probe(m_probeTarget.programmer, m_probeTarget.speedRow, isp, m_probeTarget.toolDir);
    if (!c.ok) {
        emit messageBox(c.error, QString::fromLatin1(AvrDudeCommands::NoProgrammerCaption));
        return false;
    }
    m_probeJob = isp ? ProbeJob::Isp : ProbeJob::Tpi;
    runProbe(c);
    return true;
}

void AvrDudeSession::runProbe(const AvrDudeCommands::Command &c)
{
    if (m_probe) {
        probeAnswered(m_probe(c));
        return;
    }
    m_probeOutput.clear();
    m_probeSilent = false;
    auto *proc = new QProcess(this);
    m_probeProcess = proc;
    proc->setProcessChannelMode(QProcess::MergedChannels);
    proc->setWorkingDirectory(TempPath());
    if (!m_probeQuiet) {
        // Ended after a silence, not after a fixed time: a slow probe that keeps talking may finish.
        m_probeQuiet = new QTimer(this);
        m_probeQuiet->setSingleShot(true);
        connect(m_probeQuiet, &QTimer::timeout, this, [this] {
            if (!m_probeProcess)
                return;
            m_probeSilent = true;
            ProcessGroup::endGroup(m_probeProcess->processId());
            m_probeProcess->kill();
        });
    }
    m_probeQuiet->setInterval(m_silenceMs);
    connect(proc, &QProcess::readyRead, this, [this, proc] {
        m_probeOutput += proc->readAll();
        // Each read restarts the silence timer, so only a stretch with no output at all ends the
        // probe.
        m_probeQuiet->start();
    });
    connect(proc, &QProcess::finished, this, [this, proc] {
        // Signals of an earlier process that was already replaced or cleared are ignored by
        // comparing it with m_probeProcess.
        if (proc == m_probeProcess)
            probeProcessEnded();
    });
    connect(proc, &QProcess::errorOccurred, this, [this, proc](QProcess::ProcessError e) {
        // Only a failed start is handled here; the process's other errors are left to its finished
        // signal, so the end is not handled twice.
        if (e == QProcess::FailedToStart && proc == m_probeProcess)
            probeProcessEnded();
    });
    // Adopted before it starts, so the group that stop() and the silence timer end covers the
    // launcher's children.
    ProcessGroup::adopt(*proc);
    proc->start(c.program, c.args, QIODevice::ReadOnly);
    // Started right after launch, so a probe that never prints anything is ended too.
    m_probeQuiet->start();
}

void AvrDudeSession::probeProcessEnded()
{
    QProcess *proc = m_probeProcess;
    // Cleared first, so the silence timer and stop() find no process while this end is handled.
    m_probeProcess = nullptr;
    m_probeQuiet->stop();
    const QByteArray out = m_probeOutput + proc->readAll();
    m_probeOutput.clear();
    // Deleted later because this runs inside the process's own signal.
    proc->deleteLater();
    if (m_probeSilent)
        emit consoleAdd(QString::fromLatin1(TAvrDudeThread::SilentText));
    probeAnswered(out);
}

void AvrDudeSession::probeAnswered(const QByteArray &output)
{
    // The job is read and cleared at once; probing() stays false until probeBus(false) sets the
    // TPI job for the second probe.
    const ProbeJob job = std::exchange(m_probeJob, ProbeJob::None);
    if (job == ProbeJob::Reset) {
        AvrDudeOutput reader;
        reader.begin(adReset, QString());
        // The reset output is judged as one chunk; when that chunk already stops, finish() is not
        // called.
        const bool failed = reader.feed(output).stop || reader.finish().stop;
        if (failed)
            emit consoleAdd(reader.errorDesc());
        endReset(!failed);
        return;
    }
    const quint32 sig = probeSignature(output);
    // A signature of 0 means none was found, so the value from an earlier probe is kept.
    if (sig > 0)
        ProbeSignature = sig; // a failed second probe keeps what the first one found
    const bool isp = job == ProbeJob::Isp;
    const QString found = ChipSignatures::nameFor(ChipSignatures::checkTable(), ProbeSignature);
    if (!found.isEmpty()) {
        const int row = ChipLists::indexOf(ChipLists::ispTpi(), found);
        // The name is taken in the chip list's spelling when the list has it; otherwise the
        // table's name is used, with row -1.
        const QString name = row >= 0 ? ChipLists::ispTpi().at(row) : found;
        emit chipDiscovered(name, row);
        emit consoleSet(QStringLiteral("Discovered microcontroller: ") + name.toLower());
        emit speak((isp ? QStringLiteral("Magistrala ISP wykryto mikrokontroler : ")
                        : QStringLiteral("Magistrala TPI wykryto mikrokontroler : "))
                   + found);
        endCheck(name);
        return;
    }
    if (isp) {
        if (m_probeStopped) {
            emit consoleAdd(QStringLiteral("Chip check stopped"));
            endCheck(QString());
            return;
        }
        emit consoleAdd(QStringLiteral("Checking microcontroller TPI..."));
        emit speak(QStringLiteral("Sprawdzam magistralę TPI "));
        if (!probeBus(false))
            endCheck(QString());
        return;
    }
    emit consoleSet(QStringLiteral("ERROR - microcontroller not detected (") + m_probeTarget.mcuName + QStringLiteral(")"));
    emit speak(QStringLiteral("Nie wykryto żadnego mikrokontrolera "));
    endCheck(QString());
}

void AvrDudeSession::endCheck(const QString &chip)
{
    m_probeJob = ProbeJob::None;
    if (m_arbiter && m_probeToken)
        m_arbiter->release(std::exchange(m_probeToken, 0));
    emit checkEnded(chip);
}

void AvrDudeSession::endReset(bool ok)
{
    m_probeJob = ProbeJob::None;
    if (m_arbiter && m_probeToken)
        m_arbiter->release(std::exchange(m_probeToken, 0));
    emit resetEnded(ok);
}

void AvrDudeSession::check(const Target &target)
{
    // Cleared even when the check is refused, so a stale signature from an earlier check is never
    // reported.
    ProbeSignature = 0;
    if (probing()) {
        emit checkEnded(QString());
        return;
    }
    if (m_arbiter) {
        const HardwareArbiter::Grant g = m_arbiter->acquire(HardwareArbiter::Job::ChipCheck, portKey(target.programmer));
        if (!g) {
            emit consoleAdd(g.refusal);
            emit checkEnded(QString());
            return;
        }
        m_probeToken = g.token;
    }
    // Kept for the second probe, which runs later from probeAnswered() with the same programmer,
    // speed and tool folder.
    m_probeTarget = target;
    m_probeStopped = false;
    emit consoleClear();
    emit consoleAdd(QStringLiteral("Checking microcontroller ISP..."));
    emit speak(QStringLiteral("Sprawdzam magistralę ISP "));
    if (!probeBus(true))
        endCheck(QString());
}

void AvrDudeSession::resetUsbasp(const QString &toolDir)
{
    if (probing()) {
        emit resetEnded(false);
        return;
    }
    if (m_arbiter) {
        // The reset always claims the USBasp's port key, since it only ever opens that programmer.
        const HardwareArbiter::Grant g = m_arbiter->acquire(HardwareArbiter::Job::Reset, portKey(QString::fromLatin1(AvrDudeCommands::UsbAsp)));
        if (!g) {
            emit consoleAdd(g.refusal);
            emit resetEnded(false);
            return;
        }
        m_probeToken = g.token;
    }
    m_probeStopped = false;
    m_probeJob = ProbeJob::Reset;
    runProbe(AvrDudeCommands::usbaspReset(toolDir));
}
