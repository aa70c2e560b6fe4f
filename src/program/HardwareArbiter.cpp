#include "HardwareArbiter.h"

#include "PortLoan.h"
#include "PortYield.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

HardwareArbiter::HardwareArbiter(QObject *parent)
    : QObject(parent), m_lockFolder(defaultLockFolder()), m_loan(std::make_unique<PortLoan>())
{
}

HardwareArbiter::~HardwareArbiter() = default;

QString HardwareArbiter::defaultLockFolder()
{
    // The runtime folder is the user's own and emptied at log-out, so a lock never outlives
    // the session; the temporary folder serves where there is none.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime;
    return QDir::tempPath();
}

QString HardwareArbiter::lockFileIn(const QString &folder, const QString &port)
{
    QString name;
    for (const QChar c : port)
        name += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return QDir(folder).filePath(QStringLiteral("torvane-port-") + name + QStringLiteral(".lock"));
}

QString HardwareArbiter::jobName(Job kind)
{
    switch (kind) {
    case Job::Upload:
        return QStringLiteral("upload");
    case Job::ChipCheck:
        return QStringLiteral("chip check");
    case Job::Reset:
        return QStringLiteral("reset");
    case Job::TerminalHandOver:
        return QStringLiteral("terminal");
    case Job::Monitor:
        return QStringLiteral("serial monitor");
    case Job::Simulator:
        return QStringLiteral("simulator");
    }
    return QString();
}

QString HardwareArbiter::refusalFor(Job kind) const
{
    if (!busy())
        return QString();
    return QStringLiteral("Busy: the %1%2 is still running - the %3 was not started")
        .arg(jobName(m_job), m_port.isEmpty() ? QString() : QStringLiteral(" on ") + m_port, jobName(kind));
}

HardwareArbiter::Grant HardwareArbiter::acquire(Job kind, const QString &port)
{
    Grant g;
    if (busy()) {
        g.refusal = refusalFor(kind);
        return g;
    }
    std::unique_ptr<QLockFile> lock;
    if (!port.isEmpty()) {
        QDir().mkpath(m_lockFolder);
        lock = std::make_unique<QLockFile>(lockFileOf(port));
        // Held as long as the job runs, however long: only a lock whose program has died is
        // stale (QLockFile looks for its process), never one that is merely old.
        lock->setStaleLockTime(0);
        QString why;
        bool locked = lock->tryLock(0);
        if (!locked && lock->error() == QLockFile::LockFailedError && m_loan->borrow(lockFileOf(port), jobName(kind), &why)) {
            // The holder unlocked before it answered; a moment more covers a file system that
            // shows the removal late.
            locked = lock->tryLock(PortYield::AnswerTimeoutMs);
            if (!locked) {
                why = QStringLiteral("gave it up but its lock stayed taken");
                m_loan->giveBack();
            }
        }
        if (!locked) {
            qint64 pid = 0;
            QString host, app;
            lock->getLockInfo(&pid, &host, &app);
            if (lock->error() != QLockFile::LockFailedError)
                g.refusal = QStringLiteral("Cannot lock %1 in %2 - the %3 was not started")
                                .arg(port, QDir::toNativeSeparators(m_lockFolder), jobName(kind));
            else if (!why.isEmpty())
                g.refusal = QStringLiteral("Busy: %1 is in use by a Torvane serial monitor (process %2), which %3 - the %4 was not started")
                                .arg(port)
                                .arg(pid)
                                .arg(why, jobName(kind));
            else
                g.refusal = QStringLiteral("Busy: %1 is in use by another Torvane program (process %2) - the %3 was not started")
                                .arg(port)
                                .arg(pid)
                                .arg(jobName(kind));
            return g;
        }
    }
    m_lock = std::move(lock);
    m_job = kind;
    m_port = port;
    m_token = ++m_lastToken;
    g.token = m_token;
    emit busyChanged(true);
    return g;
}

void HardwareArbiter::release(quint64 token)
{
    if (token == 0 || token != m_token)
        return;
    m_token = 0;
    m_port.clear();
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
    // After the unlock: the monitor that hears it takes the lock again at once.
    m_loan->giveBack();
    emit busyChanged(false);
    emit freed();
}

