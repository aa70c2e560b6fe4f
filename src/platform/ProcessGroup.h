#pragma once

#include <QtGlobal>

class QProcess;

// External tools (avrdude through its launcher, a terminal, a build step) may start children of
// their own. Ending only the direct child leaves those running as orphans that hold the port,
// so each tool runs as the leader of a group of its own and is ended with the whole group.
// On Windows there is no group here: the direct child is ended as before.
namespace ProcessGroup {

// Makes `proc` start in a group of its own and remembers the group while it runs, so that
// endAllOnSignal() can end it. Call before start().
void adopt(QProcess &proc);
// Ends every process of `proc`'s group; waits up to `waitMs` (0: not at all, for a caller inside
// the process's own signal handlers) for the leader to be gone. Nothing happens when the leader
// has not started.
void end(QProcess &proc, int waitMs = 5000);
// Ends the group led by `pid` (a process started through adopt() or detached in its own group).
void endGroup(qint64 pid);

// Async-signal-safe: ends every group that adopt() remembers and that still runs. For the
// command line's SIGINT/SIGTERM handler.
void endAllOnSignal();
// Installs handlers for SIGINT and SIGTERM that end every remembered group and then let the
// signal end this program as it would have without the handler.
void endChildrenOnInterrupt();

} // namespace ProcessGroup
