#include "HardwareArbiter.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

HardwareArbiter::HardwareArbiter(QObject *parent) : QObject(parent), m_lockFolder(defaultLockFolder()) {}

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

QString HardwareArbiter::lockFileOf(const QString &port) const
{
    QString name;
    for (const QChar c : port)
        name += c.isLetterOrNumber() && c.unicode() < 128 ? c : QLatin1Char('_');
    return QDir(m_lockFolder).filePath(QStringLiteral("torvane-port-") + name + QStringLiteral(".lock"));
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
        if (!lock->tryLock(0)) {
            qint64 pid = 0;
            QString host, app;
            lock->getLockInfo(&pid, &host, &app);
            g.refusal = lock->error() == QLockFile::LockFailedError
                            ? QStringLiteral("Busy: %1 is in use by another Torvane program (process %2) - the %3 was not started")
                                  .arg(port)
                                  .arg(pid)
                                  .arg(jobName(kind))
                            : QStringLiteral("Cannot lock %1 in %2 - the %3 was not started")
                                  .arg(port, QDir::toNativeSeparators(m_lockFolder), jobName(kind));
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
    emit busyChanged(false);
    emit freed();
}
