/*
 * Adapts AvrDudeSession to the ChipTarget interface. Each job is refused while one runs; otherwise
 * it is accepted, announced with aboutToStart() and handed to the session, whose end signals come
 * back as finished() with the action. An upload is tracked here by m_uploading, while checks and
 * USBasp resets are tracked by the session's probing(). A reset on a programmer that resets by
 * pulse bypasses the session and finishes at once.
 */
#include "AvrDudeTarget.h"

#include "AvrDudeSession.h"
#include "HardwareArbiter.h"
#include "ProgrammerTable.h"

AvrDudeTarget::AvrDudeTarget(AvrDudeSession *session, HardwareArbiter *hardware, QObject *parent)
    : ChipTarget(parent), m_session(session), m_hardware(hardware)
{
    connect(m_session, &AvrDudeSession::uploadEnded, this, [this](bool ok, const QString &description) {
        // Exchanged so that only an upload started through this target is reported, and only once.
        if (std::exchange(m_uploading, false))
            Q_EMIT finished(Action::Upload, ok, description);
    });
    connect(m_session, &AvrDudeSession::checkEnded, this,
            [this](const QString &chip) { Q_EMIT finished(Action::Check, !chip.isEmpty(), chip); });
    connect(m_session, &AvrDudeSession::resetEnded, this, [this](bool ok) { Q_EMIT finished(Action::Reset, ok, QString()); });
}

namespace {
AvrDudeSession::Target sessionTarget(const ChipTarget::Job &job)
{
    AvrDudeSession::Target t;
    t.programmer = job.row;
    t.speedRow = job.speedRow;
    t.mcuName = job.mcuName;
    t.toolDir = job.toolDir;
    t.verify = job.verify;
    return t;
}
} // namespace

bool AvrDudeTarget::busy() const
{
    return m_uploading || m_session->probing();
}

void AvrDudeTarget::upload(const Job &job)
{
    if (busy())
        return refuse(Action::Upload, Refusal::Busy, QString());
    accepted();
    // Set before the session call, because the session may emit uploadEnded() before returning,
    // for example when refused, and the handler above reports only while this is true.
    m_uploading = true;
    Q_EMIT aboutToStart(Action::Upload, AvrDudeSession::portKey(job.row));
    // The session asks for the programmer itself and ends with uploadEnded, also when refused.
    if (m_session->upload(sessionTarget(job), job.hexFile))
        Q_EMIT started(Action::Upload);
}

void AvrDudeTarget::check(const Job &job)
{
    if (busy())
        return refuse(Action::Check, Refusal::Busy, QString());
    accepted();
    Q_EMIT aboutToStart(Action::Check, AvrDudeSession::portKey(job.row));
    m_session->check(sessionTarget(job));
}

void AvrDudeTarget::reset(const Job &job)
{
    const ProgrammerTable::Row *row = ProgrammerTable::find(job.row);
    // The pulse path checks not busy() but the arbiter alone, and the guard frees the grant before
    // the result is reported; with no resetPulse set, no pulse counts as sent.
    if (row && row->resetByPulse) {
        const HardwareArbiter::Grant g = m_hardware->acquire(HardwareArbiter::Job::Reset, AvrDudeSession::portKey(job.row));
        if (!g)
            return refuse(Action::Reset, Refusal::HardwareInUse, QStringLiteral("# ") + g.refusal);
        accepted();
        bool pulsed = false;
        {
            const HardwareGrantGuard hold(m_hardware, g.token);
            pulsed = resetPulse && resetPulse();
        }
        Q_EMIT line(pulsed ? QStringLiteral("RESET: a pulse was sent on RI of the FT232R")
                           : QStringLiteral("RESET: no pulse was sent - no FT232R programmer could be opened"));
        Q_EMIT finished(Action::Reset, pulsed, QString());
        return;
    }
    if (busy())
        return refuse(Action::Reset, Refusal::Busy, QString());
    accepted();
    Q_EMIT aboutToStart(Action::Reset, AvrDudeSession::portKey(job.row));
    m_session->resetUsbasp(job.toolDir);
}

void AvrDudeTarget::stop()
{
    m_session->stop();
}
