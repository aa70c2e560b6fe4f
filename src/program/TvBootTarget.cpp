/*
 * Runs bootloader upload, check and reset jobs through a TTvBootload client, over a serial port or
 * WiFi. A job passes its steps in order: a busy test, the image load for an upload, then acquire,
 * which takes a token from HardwareArbiter, then start, which sets the client's worker going.
 * While m_token is non-zero a job holds the hardware. The workerEnded handler releases it together
 * with the client's hand-over and emits finished. When the client does not start, start releases
 * the token itself and refuses with NotStarted.
 */
#include "TvBootTarget.h"

#include "HardwareArbiter.h"
#include "TTvBootload.h"

#include <QDir>

#include <utility>

namespace {
// Stands in as the port name for WiFi jobs, both to the arbiter and in aboutToStart.
const QString WiFiPort = QStringLiteral("wifi");
}

TvBootTarget::TvBootTarget(TTvBootload *client, HardwareArbiter *hardware, QObject *parent)
    : ChipTarget(parent), m_client(client), m_hardware(hardware)
{
    // The hold on the hardware ends with the worker, after its last report.
    connect(m_client, &TTvBootload::workerEnded, this, [this] {
        // With no token, nothing was acquired here, so there is nothing to release or finish.
        if (!m_token)
            return;
        // The port goes straight back to a monitor that lent it, still open: the program just
        // started prints its first line at once.
        m_hardware->release(std::exchange(m_token, 0), m_client->takeHandOver());
        // The result is always reported as success; what the worker actually did reaches the front
        // end through the client's callbacks.
        Q_EMIT finished(m_action, true, QString());
    });
}

bool TvBootTarget::busy() const
{
    return m_client->busy();
}

void TvBootTarget::stop()
{
    // The worker ends at its next wait; its end releases the hardware.
    if (m_token)
        m_client->Stop();
}

bool TvBootTarget::loadImage(Action action, const QString &hex)
{
    // Cleared on every attempt, so loadError describes only the latest refused load.
    m_loadError.clear();
    if (!m_client->ReadHexFromFile(hex)) {
        refuse(action, Refusal::NoImage,
               QStringLiteral("# Cannot read the HEX file ") + QDir::toNativeSeparators(hex) + QStringLiteral(", build the project first"));
        return false;
    }
    // The file was read, but the client recorded an error. Refusing here keeps an image left by an
    // earlier upload from being sent.
    if (!m_client->LastLoadError.isEmpty()) {
        m_loadError = m_client->LastLoadError;
        refuse(action, Refusal::BadImage, QStringLiteral("# ") + QDir::toNativeSeparators(hex) + QStringLiteral(": ") + m_loadError);
        return false;
    }
    return true;
}

bool TvBootTarget::acquire(Action action, const QString &port)
{
    // Upload maps to Upload, Check to ChipCheck, and every other action to Reset.
    const HardwareArbiter::Job job = action == Action::Upload  ? HardwareArbiter::Job::Upload
                                     : action == Action::Check ? HardwareArbiter::Job::ChipCheck
                                                               : HardwareArbiter::Job::Reset;
    const HardwareArbiter::Grant g = m_hardware->acquire(job, port);
    if (!g) {
        refuse(action, Refusal::HardwareInUse, QStringLiteral("# ") + g.refusal);
        return false;
    }
    // The token and the action are kept for the workerEnded handler.
    m_token = g.token;
    m_action = action;
    accepted();
    return true;
}

void TvBootTarget::start(Action action, const QString &port)
{
    Q_EMIT aboutToStart(action, port);
    if (action == Action::Upload)
        m_client->UploadHEX();
    else
        m_client->CheckBLS();
    // The client refused to start (its own "Thread is Active" rule, no port ...): nothing runs.
    if (m_token && !m_client->busy()) {
        // Released without a hand-over; started followed by the refusal lets listeners see the job
        // both begin and end.
        m_hardware->release(std::exchange(m_token, 0));
        Q_EMIT started(action);
        ChipTarget::refuse(action, Refusal::NotStarted, QString());
        return;
    }
    Q_EMIT started(action);
}

void TvBootSerialTarget::upload(const Job &job)
{
    if (busy())
        return refuse(Action::Upload, Refusal::Busy, QString());
    if (!loadImage(Action::Upload, job.hexFile))
        return;
    const QString port = job.portNow();
    if (!acquire(Action::Upload, port))
        return;
    // The client's settings change only after the grant, so a refused job leaves its port and
    // speed as they were.
    m_client->ComPort = port;
    m_client->Baudrate = job.baud;
    if (job.dtrReset) {
        // Only a DTR reset changes the reset settings; otherwise the client keeps the ones it
        // already has.
        m_client->UseSoftRST = false;
        m_client->HwRstDTR = true;
    }
    start(Action::Upload, port);
}

void TvBootSerialTarget::check(const Job &job)
{
    if (job.baud.isEmpty()) {
        // A check with no baud rate is refused before the hardware is asked for.
        Q_EMIT say(QStringLiteral("Gościu no weź nie świruj i porządnie ustaw port com i baudrejt dla botloudera"));
        return refuse(Action::Check, Refusal::NotReady, QString());
    }
    // No port given: the one the client was set to when the row was chosen.
    const QString port = job.portNow();
    // When the job names no port, the check uses the client's current ComPort.
    askBootloader(Action::Check, port.isEmpty() ? m_client->ComPort : port, job.baud);
}

void TvBootSerialTarget::reset(const Job &job)
{
    // The bootloader's info request restarts the chip into its program.
    askBootloader(Action::Reset, job.portNow(), job.baud);
}

void TvBootSerialTarget::askBootloader(Action action, const QString &port, const QString &baud)
{
    if (busy())
        return refuse(action, Refusal::Busy, QString());
    if (!acquire(action, port))
        return;
    m_client->ComPort = port;
    m_client->Baudrate = baud;
    start(action, port);
}

void TvBootWiFiTarget::upload(const Job &job)
{
    if (!m_client->WiFiActive()) {
        // An inactive link refuses the upload before the busy test and before any image is loaded.
        Q_EMIT alert(QStringLiteral("WiFi not active !"), QStringLiteral(" BŁĄD !"), false);
        return refuse(Action::Upload, Refusal::NotReady, QString());
    }
    if (busy())
        return refuse(Action::Upload, Refusal::Busy, QString());
    if (!loadImage(Action::Upload, job.hexFile) || !acquire(Action::Upload, WiFiPort))
        return;
    start(Action::Upload, WiFiPort);
}

void TvBootWiFiTarget::check(const Job &)
{
    // Always refused, matching capabilities() without CanCheck.
    refuse(Action::Check, Refusal::NotReady, QString());
}

void TvBootWiFiTarget::reset(const Job &)
{
    // Here an inactive link only raises the alert; the reset still goes ahead.
    if (!m_client->WiFiActive())
        Q_EMIT alert(QStringLiteral("WiFi not connected !"), QStringLiteral(" OSTRZEŻENIE"), true);
    if (busy())
        return refuse(Action::Reset, Refusal::Busy, QString());
    if (!acquire(Action::Reset, WiFiPort))
        return;
    start(Action::Reset, WiFiPort);
}
