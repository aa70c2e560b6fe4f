#include "HardwareArbiter.h"

#include "Paths.h"
#include "PortLoan.h"
#include "PortLock.h"
#include "PortYield.h"

#include <QDir>

HardwareArbiter::HardwareArbiter(QObject *parent)
    : QObject(parent), m_lockFolder(defaultLockFolder()), m_loan(std::make_unique<PortLoan>())
{
}

HardwareArbiter::~HardwareArbiter()
{
    // A program that ends right after its job keeps the device open until the monitor has it.
    PortLoan::settleHandOvers(PortYield::HandOverLimitMs);
}

QString HardwareArbiter::defaultLockFolder(QString *why)
{
    // The runtime folder is the user's own and emptied at log-out, so a lock never outlives
    // the session. Without one, a shared folder would let any user plant a link, a FIFO or a
    // file under a lock's fixed name: the locks go to a folder only this user can enter.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && Paths::isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    QString path = Paths::privateTempPath(why);
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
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
    std::unique_ptr<PortLock> lock;
    if (!port.isEmpty()) {
        if (m_lockFolder.isEmpty()) {
            QString why;
            defaultLockFolder(&why);
            g.refusal = QStringLiteral("Cannot lock %1: no private folder for its lock (%2) - the %3 was not started")
                            .arg(port, why, jobName(kind));
            return g;
        }
        QDir().mkpath(m_lockFolder);
        lock = std::make_unique<PortLock>(lockFileOf(port));
        QString why;
        bool locked = lock->tryLock();
        if (!locked && lock->error() == PortLock::Error::Busy && m_loan->borrow(lockFileOf(port), jobName(kind), &why)) {
            // The holder lets go before it answers, and the kernel frees the lock at once: one
            // more try, no waiting.
            locked = lock->tryLock();
            if (!locked) {
                why = QStringLiteral("gave it up but its lock stayed taken");
                m_loan->giveBack();
            }
        }
        if (!locked) {
            const qint64 pid = lock->holderPid();
            const QString process = pid > 0 ? QStringLiteral(" (process %1)").arg(pid) : QString();
            if (lock->error() != PortLock::Error::Busy)
                g.refusal = QStringLiteral("Cannot lock %1: %2 - the %3 was not started").arg(port, lock->errorString(), jobName(kind));
            else if (!why.isEmpty())
                g.refusal = QStringLiteral("Busy: %1 is in use by a Torvane serial monitor%2, which %3 - the %4 was not started")
                                .arg(port, process, why, jobName(kind));
            else
                g.refusal = QStringLiteral("Busy: %1 is in use by another Torvane program%2 - the %3 was not started")
                                .arg(port, process, jobName(kind));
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

void HardwareArbiter::release(quint64 token, PortHandOver handOver)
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
    m_loan->giveBack(std::move(handOver));
    emit busyChanged(false);
    emit freed();
}

