#include "ProcessGroup.h"

#include <QObject>
#include <QProcess>

#include <atomic>
#include <memory>
#include <utility>

#ifndef Q_OS_WIN
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace ProcessGroup {

#ifndef Q_OS_WIN
namespace {

// A fixed table, because the signal handler may neither lock nor allocate. More tools than this
// at once never run (one avrdude, a few build steps); one beyond it is still ended by end().
constexpr int Slots = 64;
std::atomic<pid_t> g_groups[Slots];

void remember(pid_t pgid)
{
    for (auto &slot : g_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pgid))
            return;
    }
}

void forget(pid_t pgid)
{
    for (auto &slot : g_groups) {
        pid_t mine = pgid;
        if (slot.compare_exchange_strong(mine, 0))
            return;
    }
}

void onInterrupt(int sig)
{
    endAllOnSignal();
    // The program ends as the signal would have ended it, so its parent sees the same status.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace
#endif

void adopt(QProcess &proc)
{
#ifndef Q_OS_WIN
    proc.setChildProcessModifier([] { ::setpgid(0, 0); });
    auto pgid = std::make_shared<pid_t>(0);
    QObject::connect(&proc, &QProcess::started, &proc, [&proc, pgid] {
        *pgid = pid_t(proc.processId());
        // Set from here as well: whichever of parent and child runs first, the group exists
        // before anyone may need to end it.
        ::setpgid(*pgid, *pgid);
        remember(*pgid);
    }, Qt::DirectConnection);
    auto drop = [pgid] {
        if (*pgid > 0)
            forget(std::exchange(*pgid, 0));
    };
    QObject::connect(&proc, &QProcess::finished, &proc, drop, Qt::DirectConnection);
    QObject::connect(&proc, &QObject::destroyed, drop);
#else
    Q_UNUSED(proc);
#endif
}

void endGroup(qint64 pid)
{
#ifndef Q_OS_WIN
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
#else
    Q_UNUSED(pid);
#endif
}

void end(QProcess &proc, int waitMs)
{
    const qint64 pid = proc.processId();
    if (pid <= 0)
        return;
    endGroup(pid);
    // The leader too, should it have left the group by itself.
    proc.kill();
    if (waitMs > 0)
        proc.waitForFinished(waitMs);
}

void endAllOnSignal()
{
#ifndef Q_OS_WIN
    for (auto &slot : g_groups) {
        const pid_t pgid = slot.load();
        if (pgid > 0)
            ::kill(-pgid, SIGKILL);
    }
#endif
}

void endChildrenOnInterrupt()
{
#ifndef Q_OS_WIN
    struct sigaction sa = {};
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
#endif
}

} // namespace ProcessGroup
